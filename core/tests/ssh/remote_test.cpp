// run_over_ssh and run_in_ssh_workspace against the real sshd that
// scripts/test starts on 127.0.0.1: key login as the test account,
// password login as a throw-away account through the trelvin helper.
// The "remote" machine is this one, so tests set up remote folders locally.
#include "ssh/remote.hpp"
#include "process/output.hpp"
#include "ssh/askpass_channel.hpp"
#include "ssh/multiplex.hpp"
#include "testing/async_run.hpp"
#include "testing/run_child.hpp"
#include "testing/test_home.hpp"
#include "util/text.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace trelvin::ssh {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::run_io;
using namespace std::chrono_literals;

// An unset variable and an empty one look the same to callers, and getenv's null never reaches
// std::string.
std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A file that cannot be opened reads as empty. Reading to the end instead of asking for the size
// also suits files under /proc, which report a size of zero.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content of an existing file. The stream is closed at the end of its
// statement, before the mode is set.
void write_file(const fs::path& p, const std::string& text, fs::perms perms) {
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, perms);
}

// Gives each test its own ssh config, known_hosts file and ssh wrapper in a temporary home. The
// two host names are aliases for one server and port and differ only in account and kind of login.
class RealSshd : public ::testing::Test {
protected:
    static constexpr const char* kKeyHost = "trelvin-key";
    static constexpr const char* kPasswordHost = "trelvin-pw";

    void SetUp() override {
        host_ = env_or_empty("TRELVIN_TEST_SSH_HOST");
        port_ = env_or_empty("TRELVIN_TEST_SSH_PORT");
        // A skip here keeps the test body from running, but TearDown still runs, with ssh_ left
        // empty.
        if (host_.empty() || port_.empty() || env_or_empty("TRELVIN_TEST_SSH_KEY").empty())
            GTEST_SKIP() << "no test sshd: run through scripts/test (TRELVIN_TEST_SSH_HOST/PORT/KEY unset)";
        pw_user_ = env_or_empty("TRELVIN_TEST_SSH_PW_USER");
        // From a private file: ssh inherits the environment of every test,
        // and the password must reach it only through the helper.
        const std::string pw_file = env_or_empty("TRELVIN_TEST_SSH_PASSWORD_FILE");
        if (!pw_file.empty()) password_ = read_all(pw_file);

        dir_ = home_.root() / "ssh-test";
        fs::create_directories(dir_);
        known_hosts_ = dir_ / "known_hosts";
        // A private copy, because the host key test empties and rewrites this file.
        fs::copy_file(env_or_empty("TRELVIN_TEST_SSH_KNOWN_HOSTS"), known_hosts_);
        // Without the global file only known_hosts_ can vouch for the server. LogLevel ERROR keeps
        // notices such as the one about a newly added key out of the error output, which some
        // tests compare exactly.
        const std::string common = "  HostName " + host_ + "\n  Port " + port_ + "\n  UserKnownHostsFile " +
                                   known_hosts_.string() +
                                   "\n  GlobalKnownHostsFile /dev/null\n  LogLevel ERROR\n";
        // IdentitiesOnly keeps keys from a running agent out of the login, and with passwords off
        // a refused key ends the attempt without a prompt.
        std::string config = std::string("Host ") + kKeyHost + "\n" + common + "  User " +
                             env_or_empty("TRELVIN_TEST_SSH_USER") + "\n  IdentityFile " +
                             env_or_empty("TRELVIN_TEST_SSH_KEY") +
                             "\n  IdentitiesOnly yes\n  PasswordAuthentication no\n";
        // Public keys are off for this alias, so a key that happens to fit cannot log in where the
        // password should.
        if (!pw_user_.empty())
            config += std::string("Host ") + kPasswordHost + "\n" + common + "  User " + pw_user_ +
                      "\n  PubkeyAuthentication no\n  PreferredAuthentications password\n";
        write_file(dir_ / "config", config, fs::perms::owner_read | fs::perms::owner_write);
        // ssh reads ~/.ssh of the account, not $HOME: the wrapper keeps it to
        // this test's config.
        ssh_ = dir_ / "ssh";
        // -F also makes ssh skip the system-wide config. exec puts ssh in the place of the shell,
        // so a signal to the started process reaches ssh itself, and the quoted "$@" keeps
        // arguments with blanks whole.
        write_file(ssh_, "#!/bin/sh\nexec ssh -F '" + (dir_ / "config").string() + "' \"$@\"\n",
                   fs::perms::owner_all);
    }

    // The ssh_ check covers a skipped SetUp, when there is no wrapper to call. Results are
    // ignored, because a host that the test did not use has no master to end.
    void TearDown() override {
        // Masters outlive their runs by ControlPersist; end them now.
        if (auto path = control_path(); path && !ssh_.empty())
            for (const char* h : {kKeyHost, kPasswordHost}) (void)ssh_control(*path, "exit", h);
    }

    bool has_password_account() const { return !pw_user_.empty() && !password_.empty(); }
    static constexpr const char* kNoPasswordAccount =
        "no password account: run through scripts/test as root (TRELVIN_TEST_SSH_PW_USER/PASSWORD_FILE "
        "unset)";

    // Talks to the master behind the given socket instead of logging in: "check" asks whether it
    // runs, "exit" ends it. ssh writes the reply to its error output, so callers look at err.
    testing::ChildResult ssh_control(const std::string& control_path, const std::string& op,
                                     const std::string& h) {
        auto r = testing::run_child(ssh_, {"-o", "ControlPath=" + control_path, "-O", op, h});
        EXPECT_TRUE(r);
        return r ? *r : testing::ChildResult{};
    }

    // The wrapper is the program, so runs made by the code under test use this test's config as
    // well.
    SshWorkspace workspace(const fs::path& root, const char* host = kKeyHost) {
        return SshWorkspace{.host = host, .root = root.string(), .program = ssh_.string()};
    }

    // The lambda captures by reference. That holds because run_io hands back the finished result,
    // so the arguments outlive the run.
    Result<RemoteRun> run_in(const SshWorkspace& ws, std::string command,
                             std::optional<std::string> folder = {}, std::chrono::milliseconds limit = 30s) {
        return run_io<Result<RemoteRun>>([&] { return run_in_ssh_workspace(ws, limit, command, folder); });
    }

    Result<RemoteOutput> run_script(const SshWorkspace& ws, std::string script) {
        return run_io<Result<RemoteOutput>>([&] { return run_over_ssh(30s, ws, script); });
    }

    testing::TestHome home_;
    std::string host_, port_, pw_user_, password_;
    fs::path dir_, known_hosts_, ssh_;
};

TEST_F(RealSshd, CommandRunsInRemoteSubfolder) {
    const fs::path root = home_.root() / "project";
    fs::create_directories(root / "src" / "lib");
    auto ws = workspace(root);
    auto r = run_in(ws, "pwd; printf out; printf err >&2", "src/lib");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->code, 0);
    // The expected path is canonical, since the folder is reported with its symbolic links
    // resolved. Both output streams end up in the one text.
    EXPECT_EQ(r->output, fs::canonical(root / "src" / "lib").string() + "\nout\nerr");

    auto missing = run_in(ws, "pwd", "nope");
    ASSERT_TRUE(missing) << missing.error().message();
    // A missing folder is a finished run with a code and a message, not an error of the
    // connection.
    EXPECT_EQ(missing->code, 1);
    EXPECT_EQ(missing->output, "trelvin: no such directory\n");
}

TEST_F(RealSshd, SymlinkEscapingTheRootIsRefused) {
    const fs::path root = home_.root() / "project";
    fs::create_directories(root);
    fs::create_directories(home_.root() / "secrets");
    fs::create_directory_symlink(home_.root() / "secrets", root / "link");
    auto r = run_in(workspace(root), "echo ran", "link");
    ASSERT_TRUE(r) << r.error().message();
    // The link lies inside the root but leads to a folder beside it. The output holds only the
    // refusal and no "ran", so the command was not started.
    EXPECT_EQ(r->code, 91);
    EXPECT_EQ(r->output, "trelvin: cwd escapes the working directory\n");
}

TEST_F(RealSshd, RootSlashAllowsItsSubfolders) {
    // The root already ends in a slash. A check for the root plus another slash would look for
    // "//" at the start of "/tmp" and refuse it.
    auto r = run_in(workspace("/"), "pwd", "/tmp");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->code, 0);
    EXPECT_EQ(r->output, fs::canonical("/tmp").string() + "\n");
}

TEST_F(RealSshd, TimeOutKillsTheRun) {
    // The remote command tells where it runs, then outlives the limit (a
    // limit that leaves ssh time to start on a loaded machine).
    const fs::path pid_file = home_.root() / "remote-pid";
    // $$ is the shell's process id, and exec lets sleep take over that same process, so the file
    // names the one that must end. The relative file name lands in the workspace root, where the
    // test reads it.
    auto r = run_in(workspace(home_.root()), "echo $$ > remote-pid; exec sleep 20", std::nullopt, 5s);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->output, "");
    EXPECT_EQ(r->code, std::nullopt);

    // Not only our ssh: the command on the remote side ends too.
    const std::string pid = read_all(pid_file);
    ASSERT_FALSE(pid.empty());
    // Cuts the newline that echo wrote. The path can be looked up here because the remote side is
    // the same machine.
    const fs::path proc = "/proc/" + pid.substr(0, pid.find('\n'));
    // Polls for up to 200 times 50 ms, 10 seconds. With the limit of 5 seconds that is about 15
    // seconds after the start, before sleep 20 could end by itself and make the check pass.
    for (int i = 0; i < 200 && fs::exists(proc); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fs::exists(proc)) << "the remote command still runs";
}

TEST_F(RealSshd, InputReachesTheScriptAndEndsIt) {
    auto r = run_io<Result<RemoteOutput>>(
        [&] { return run_over_ssh(30s, workspace(home_.root()), "wc -c", "12345"); });
    ASSERT_TRUE(r) << r.error().message();
    // wc prints only once its input ends, so a count of 5 shows both that the bytes arrived and
    // that the input was closed. Trimming removes the newline and any padding.
    EXPECT_EQ(std::string(util::trim(r->out)), "5");
    // Without input the script reads an empty input, not the held-open one.
    auto empty = run_script(workspace(home_.root()), "cat; echo done");
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(empty->out, "done\n");
}

TEST_F(RealSshd, RemoteExit255IsAResultNotUnreachable) {
    auto ws = workspace(home_.root());
    auto r = run_script(ws, "echo boom >&2; exit 255");
    ASSERT_TRUE(r) << r.error().message();
    // ssh also uses 255 for its own failures, so the code alone cannot tell the two apart. Here
    // the login worked, and the script's code and error output must come back as they are.
    EXPECT_EQ(r->code, 255);
    EXPECT_EQ(r->err, "boom\n");

    auto nobody = ws;
    nobody.host = std::string("nobody@") + kKeyHost;  // no key for nobody, and BatchMode: ssh gives up
    auto refused = run_script(nobody, "true");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with(std::string("config error: could not reach nobody@") +
                                                      kKeyHost + ": "))
        << refused.error().message();
}

TEST_F(RealSshd, MultiplexingMasterIsReused) {
    auto path = control_path();
    ASSERT_TRUE(path);
    auto ws = workspace(home_.root());
    // The first run leaves a master behind; the check that follows fails if none listens on the
    // shared path.
    ASSERT_TRUE(run_script(ws, "true"));
    auto first = ssh_control(*path, "check", kKeyHost);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_NE(first.err.find("Master running"), std::string::npos) << first.err;

    auto again = run_script(ws, "echo again");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->out, "again\n");
    auto second = ssh_control(*path, "check", kKeyHost);
    EXPECT_EQ(second.err, first.err);  // "Master running (pid=N)": the same master
}

TEST_F(RealSshd, LongHomeStillShares) {
    // ~/.ssh/trelvin-%C here is far too long for a socket once ssh expands it.
    const fs::path deep = home_.root() / std::string(40, 'h');
    fs::create_directories(deep);
    ::setenv("HOME", deep.c_str(), 1);
    // Asked for after HOME has changed, since the answer depends on it: below this long home the
    // path moves to the runtime folder. TearDown asks again under the same HOME and so finds the
    // same master.
    auto path = control_path();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->starts_with(home_.runtime().string())) << *path;
    auto r = run_script(workspace(home_.root()), "echo shared");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->out, "shared\n");
    EXPECT_EQ(ssh_control(*path, "check", kKeyHost).exit_code, 0);
}

TEST_F(RealSshd, HostKeysNewAcceptedChangedRefused) {
    // Kept before the file is emptied, because the key found in it is what the first run has to
    // write back.
    const std::string known = read_all(known_hosts_);
    write_file(known_hosts_, "", fs::perms::owner_read | fs::perms::owner_write);
    auto ws = workspace(home_.root());
    auto first = run_script(ws, "echo first");
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->out, "first\n");
    // "[host]:port type key": the server's key was written down.
    const std::string key = known.substr(known.rfind(' ') + 1, 40);
    EXPECT_NE(read_all(known_hosts_).find(key), std::string::npos);
    (void)ssh_control(*control_path(), "exit", kKeyHost);

    // Another key for the same host: a changed key is refused, not accepted.
    auto other = testing::run_script("ssh-keygen -q -t ed25519 -N '' -f '" + (dir_ / "other").string() + "'");
    ASSERT_TRUE(other && other->exit_code == 0);
    const std::string other_pub = read_all(dir_ / "other.pub");
    // A public key file holds type, key and comment; cutting at the last blank drops the comment.
    // The entry names host and port just as ssh looks them up, so ssh finds a key that differs and
    // not an unknown host.
    write_file(known_hosts_,
               "[" + host_ + "]:" + port_ + " " + other_pub.substr(0, other_pub.rfind(' ')) + "\n",
               fs::perms::owner_read | fs::perms::owner_write);
    // This run has to open a new connection. Through a live master the host key would not be
    // checked again, which is why the master was told to exit above.
    auto changed = run_script(ws, "echo should-not-run");
    ASSERT_FALSE(changed);
    // ssh prints a long warning about a changed key; the error carries just its closing line.
    EXPECT_EQ(changed.error().message(),
              "config error: could not reach trelvin-key: Host key verification failed.");
}

TEST_F(RealSshd, PasswordLoginThroughHelperNeverInAnEnvironment) {
    if (!has_password_account()) GTEST_SKIP() << kNoPasswordAccount;
    // The helper is trelvin, behind a wrapper that first records the
    // environment of every ssh process and of itself, during the login.
    const fs::path of_ssh = dir_ / "ssh-environ", of_helper = dir_ / "helper-environ";
    const fs::path helper = dir_ / "helper";
    // The script goes through /proc for processes named ssh and appends their environments, with
    // zero bytes turned into newlines. It then writes its own and becomes trelvin by exec, so the
    // recorded environment is the one trelvin answers with.
    write_file(helper,
               "#!/bin/sh\nfor p in /proc/[0-9]*; do [ \"$(cat $p/comm 2>/dev/null)\" = ssh ] && "
               "tr '\\0' '\\n' < $p/environ >> '" +
                   of_ssh.string() + "' 2>/dev/null; done\ntr '\\0' '\\n' < /proc/$$/environ > '" +
                   of_helper.string() + "'\nexec '" + testing::bin_path("trelvin").string() + "' \"$@\"\n",
               fs::perms::owner_all);
    auto server = AskpassServer::start({.helper_program = helper.string()});
    ASSERT_TRUE(server) << server.error().message();

    auto ws = workspace(home_.root(), kPasswordHost);
    ws.password = password_;
    ws.askpass = *server;
    auto r = run_script(ws, "id -un");
    ASSERT_TRUE(r) << r.error().message();
    // The name shows that the login used the password account and not the key account.
    EXPECT_EQ(r->out, pw_user_ + "\n");

    for (const auto& seen : {of_ssh, of_helper}) {
        const std::string during = read_all(seen);
        // Checked first, because a recording that is missing or empty would also contain no
        // password.
        EXPECT_NE(during.find("TRELVIN_ASKPASS_TOKEN="), std::string::npos)
            << seen << " not recorded during login";
        EXPECT_NE(during.find("SSH_ASKPASS=" + helper.string()), std::string::npos) << seen;
        EXPECT_EQ(during.find(password_), std::string::npos) << seen;
    }
    // Nor in the master that stays behind.
    for (const auto& p : fs::directory_iterator("/proc")) {
        // comm ends in a newline, hence the "\n". A process that has ended meanwhile reads as
        // empty and is passed over.
        if (read_all(p.path() / "comm") != "ssh\n") continue;
        EXPECT_EQ(read_all(p.path() / "environ").find(password_), std::string::npos) << p.path();
    }
}

// Depends on there being no live master for this host: a run over a shared connection is not asked
// for a password. TearDown ends the masters after each test for that reason too.
TEST_F(RealSshd, WrongPasswordIsRefusedNotAccepted) {
    if (!has_password_account()) GTEST_SKIP() << kNoPasswordAccount;
    auto server = AskpassServer::start({.helper_program = testing::bin_path("trelvin").string()});
    ASSERT_TRUE(server);
    auto ws = workspace(home_.root(), kPasswordHost);
    // Derived from the real password, so it differs from it whatever the account was given.
    ws.password = password_ + "-wrong";
    ws.askpass = *server;
    auto r = run_script(ws, "true");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("config error: could not reach trelvin-pw: "))
        << r.error().message();
    // The text comes from ssh and shows that the login was refused, where an unreachable server
    // would also give the opening checked above.
    EXPECT_NE(r.error().message().find("Permission denied"), std::string::npos) << r.error().message();
}

}  // namespace
}  // namespace trelvin::ssh
