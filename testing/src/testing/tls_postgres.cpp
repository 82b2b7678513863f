/*
 * Creates a fresh PostgreSQL cluster in a scratch folder, starts it with TLS on a loopback port,
 * and stops it on destruction. start() runs initdb, writes the certificate files, then calls
 * pg_ctl; a step that fails ends it with an error text. Runner settles which account runs the
 * programs and owns the files, so both must go through it. started_ is set only after pg_ctl
 * succeeds, and tells the destructor whether there is a server to stop.
 */
#include "testing/tls_postgres.hpp"

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "testing/run_child.hpp"
#include "testing/test_tls.hpp"

namespace trelvin::testing {
namespace {

namespace fs = std::filesystem;

// A port nothing listens on now; the server takes it a moment later.
std::uint16_t unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // sin_port stays 0, which makes the kernel choose a free port at bind; getsockname then reads
    // which one it was.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// PostgreSQL refuses to run as root: as root, its programs run as the
// postgres account, which then owns the folder.
struct Runner {
    // Null also when running as root without a postgres account; programs then run directly and
    // files keep their owner.
    const passwd* account = ::geteuid() == 0 ? ::getpwnam("postgres") : nullptr;

    Result<ChildResult> run(const std::string& program, std::vector<std::string> args) const {
        if (!account) return run_child(program, args);
        // For initdb the arguments become "-u postgres -- <bin>/initdb -D ...". The "--" ends
        // runuser's own options, so that "-D" reaches the program.
        args.insert(args.begin(), {"-u", "postgres", "--", program});
        return run_child("/usr/sbin/runuser", args);
    }
    void own(const fs::path& path) const {
        if (account) (void)::chown(path.c_str(), account->pw_uid, account->pw_gid);
    }
};

void write_private(const fs::path& path, const std::string& text, const Runner& runner) {
    std::ofstream(path, std::ios::binary) << text;
    // PostgreSQL refuses a private key file that group or others can access, hence owner-only
    // access and the change of owner after it.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    runner.own(path);
}

std::string failed_step(const std::string& step, const Result<ChildResult>& ran) {
    if (!ran) return step + ": " + ran.error().message();
    return step + " failed: " + ran->err + ran->out;
}

}  // namespace

std::optional<std::expected<std::unique_ptr<TlsPostgres>, std::string>> TlsPostgres::start() {
    const char* bin = std::getenv("TRELVIN_TEST_PG_BIN");
    if (!bin || !*bin) return std::nullopt;
    std::unique_ptr<TlsPostgres> pg(new TlsPostgres);
    const Runner runner;
    const fs::path dir = pg->dir_.path();
    if (dir.empty()) return std::unexpected(std::string("no scratch folder"));
    // mkdtemp makes the folder accessible to its creator alone, so it must change hands before
    // initdb works in it as another account.
    runner.own(dir);
    pg->bin_ = bin;
    pg->server_ = {sql::Driver::postgres, "127.0.0.1", unused_port(), "postgres", "tls-pg-password"};

    write_private(dir / "pw", pg->server_.password + "\n", runner);
    // The password file gives the superuser's password. TCP connections must prove it by SCRAM,
    // while the Unix socket needs none.
    auto init = runner.run(pg->bin_ + "/initdb", {"-D", (dir / "data").string(), "-U", "postgres", "--pwfile",
                                                  (dir / "pw").string(), "--auth-local=trust",
                                                  "--auth-host=scram-sha-256", "--no-sync"});
    if (!init || init->exit_code != 0) return std::unexpected(failed_step("initdb", init));

    const TestTls tls = make_test_tls();
    write_private(dir / "server.crt", tls.cert_pem, runner);
    write_private(dir / "server.key", tls.key_pem, runner);
    // pg_ctl hands this on to the server as one string. "-k" puts the Unix socket in the scratch
    // folder, so the server needs no write access to a system one.
    const std::string options = "-p " + std::to_string(pg->server_.port) + " -k " + dir.string() +
                                " -c listen_addresses=127.0.0.1 -c fsync=off -c ssl=on -c ssl_cert_file=" +
                                (dir / "server.crt").string() +
                                " -c ssl_key_file=" + (dir / "server.key").string();
    // "-w" waits for startup to finish, so a server that is returned already takes connections.
    auto started = runner.run(
        pg->bin_ + "/pg_ctl",
        {"-D", (dir / "data").string(), "-l", (dir / "server.log").string(), "-w", "-o", options, "start"});
    if (!started || started->exit_code != 0) {
        // The reason for a failed start is often only in the server's log, so its text joins the
        // error before the folder is removed.
        std::ifstream log(dir / "server.log");
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        return std::unexpected(failed_step("pg_ctl start", started) + text);
    }
    pg->started_ = true;
    return pg;
}

// Members are destroyed after this body, so the server stops before dir_ deletes its data. An
// immediate stop skips the clean shutdown, which data about to be deleted does not need.
TlsPostgres::~TlsPostgres() {
    if (!started_) return;
    const Runner runner;
    (void)runner.run(bin_ + "/pg_ctl", {"-D", (dir_.path() / "data").string(), "-m", "immediate", "stop"});
}

}  // namespace trelvin::testing
