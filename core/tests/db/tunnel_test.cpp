// The SSH tunnel: its checks and texts, fake ssh programs for the failure
// table and the exit clean-up, and PostgreSQL reached through the real
// sshd that scripts/test starts.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "async/runtime.hpp"
#include "db/open_database.hpp"
#include "db/tunnel.hpp"
#include "testing/db_servers.hpp"
#include "testing/test_sshd.hpp"

namespace trelvin::db {
namespace {

namespace fs = std::filesystem;

using trelvin::testing::SshOnPath;

// Signal 0 delivers nothing and only asks whether the process exists. A killed child that has not
// been waited for still exists, so true means it was reaped as well. Any error other than ESRCH,
// such as a lack of permission, counts as still there.
bool process_gone(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

TEST(DbTunnelText, SshWordsAreChecked) {
    struct Case {
        const char* label;
        std::string value;
        const char* error;  // nullptr: accepted
    };
    // A leading dash is refused because ssh would read the word as an option. Refused values are
    // shown escaped, so a line break or an invisible character can be seen in the message. The
    // value with a zero byte needs its length of 3, as a plain C string would end after the a, and
    // the literal after \xA0 is split so that the b is not read as a hex digit.
    for (const auto& c : std::vector<Case>{
             {"host", "db.example.com", nullptr},
             {"user", "deploy", nullptr},
             {"host", "", "SSH host \"\" is not valid"},
             {"user", "-oProxyCommand=x", "SSH user \"-oProxyCommand=x\" is not valid"},
             {"host", "db\n", "SSH host \"db\\n\" is not valid"},
             {"host", "a b", "SSH host \"a b\" is not valid"},
             {"database host", "a\tb\"\\", "SSH database host \"a\\tb\\\"\\\\\" is not valid"},
             {"host",
              "a\xC2\xA0"
              "b",
              "SSH host \"a\\u{a0}b\" is not valid"},
             {"host", std::string("a\0b", 3), "SSH host \"a\\0b\" is not valid"},
             {"host", "h\x7f", "SSH host \"h\\u{7f}\" is not valid"},
         }) {
        // The label is used only in the message; the same rules apply to the host, the user and
        // the database host.
        auto r = check_ssh_word(c.label, c.value);
        if (!c.error) {
            EXPECT_TRUE(r) << c.value;
        } else {
            ASSERT_FALSE(r) << c.value;
            EXPECT_EQ(r.error().kind(), CoreError::Kind::Config);
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
}

TEST(DbTunnelText, ArgumentsInOrder) {
    config::SshConfig ssh{"bastion", std::nullopt, std::nullopt};
    // The "--" ends the options, so what follows can only be the destination. ExitOnForwardFailure
    // makes ssh exit when it cannot listen on the local port, instead of staying up without a
    // forward, and BatchMode keeps it from waiting at a prompt nobody can answer.
    EXPECT_EQ(
        ssh_tunnel_args(ssh, 40000, "db.internal", 5432),
        (std::vector<std::string>{"-N", "-L", "127.0.0.1:40000:db.internal:5432", "-o",
                                  "ExitOnForwardFailure=yes", "-o", "BatchMode=yes", "-o",
                                  "ServerAliveInterval=30", "-o", "ServerAliveCountMax=3", "--", "bastion"}));
    ssh.user = "me";
    ssh.port = 2222;
    auto args = ssh_tunnel_args(ssh, 1, "::1", 3306);
    // An IPv6 address is put in brackets because colons also separate the fields of -L.
    EXPECT_EQ(args[2], "127.0.0.1:1:[::1]:3306");
    // The port option appears only when a port is set, and the user is joined to the host in the
    // last argument.
    EXPECT_EQ(std::vector<std::string>(args.end() - 4, args.end()),
              (std::vector<std::string>{"-p", "2222", "--", "me@bastion"}));
}

TEST(DbTunnelText, FailuresAreClassified) {
    struct Case {
        const char* stderr_text;
        std::string want;
    };
    // The order of the checks matters: the first text also holds "Permission denied", but the
    // changed host key must win. Text that matches no known failure is cut down to its last line
    // that is not blank, trimmed of spaces and carriage returns. With no such line the message
    // says "ssh exited".
    for (const auto& c : std::vector<Case>{
             {"@@@\nWARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!\nPermission denied\n",
              "SSH: the host key for u@h has changed since it was saved in ~/.ssh/known_hosts. Check with "
              "whoever runs the server before trusting it."},
             {"Host key verification failed.\r\n",
              "SSH: u@h is not in ~/.ssh/known_hosts. Run `ssh u@h` once in Terminal, check the fingerprint, "
              "and accept it."},
             {"No ED25519 host key is known for h and you have requested strict checking.",
              "SSH: u@h is not in ~/.ssh/known_hosts. Run `ssh u@h` once in Terminal, check the fingerprint, "
              "and accept it."},
             {"u@h: Permission denied (publickey).\n",
              "SSH: authentication to u@h failed. Trelvin uses your ssh keys and agent and never asks for a "
              "password: add your key with `ssh-add`, or set IdentityFile in ~/.ssh/config."},
             {"first\n  ssh: connect to host h port 22: Connection refused  \r\n\n  \n",
              "SSH to u@h failed: ssh: connect to host h port 22: Connection refused"},
             {"\n\n   \n", "SSH to u@h failed: ssh exited"},
             {"", "SSH to u@h failed: ssh exited"},
         }) {
        EXPECT_EQ(classify_ssh_failure(c.stderr_text, "u@h"), c.want) << c.stderr_text;
    }
}

TEST(DbTunnelText, TunnelledConfigKeepsTheRemoteTlsMode) {
    config::ConnectionConfig c;
    c.driver = sql::Driver::postgres;
    c.database = "app";
    c.ssh = config::SshConfig{"bastion", std::nullopt, std::nullopt};
    struct Case {
        std::optional<std::string> host;
        std::optional<config::SslMode> ssl;
        config::SslMode want;
    };
    for (const auto& k :
         std::vector<Case>{{"db.internal", std::nullopt, config::SslMode::Require},
                           {"localhost", std::nullopt, config::SslMode::Prefer},
                           {std::nullopt, std::nullopt, config::SslMode::Prefer},
                           {"db.internal", config::SslMode::Verify, config::SslMode::VerifyCa},
                           {"db.internal", config::SslMode::Disable, config::SslMode::Disable}}) {
        c.host = k.host;
        c.ssl = k.ssl;
        auto t = tunnelled_config(c, 4321);
        EXPECT_EQ(t.host, "127.0.0.1");
        EXPECT_EQ(t.port, 4321);
        // The hop is cleared from the result, so routing this config again would not start a
        // second tunnel.
        EXPECT_FALSE(t.ssh);
        EXPECT_EQ(t.ssl, k.want) << k.host.value_or("(none)");
        EXPECT_EQ(t.database, "app");
    }
}

// Runs tunnels against a shell script named ssh that each test writes through path_. No server is
// needed, because these scripts never open a port.
class DbTunnelFake : public ::testing::Test {
protected:
    // Blocks until the tunnel is up or has failed, so a test that must act during the start needs
    // a second thread.
    Result<std::shared_ptr<SshTunnel>> start(config::SshConfig ssh, TunnelTiming timing = {}) {
        return rt_.block_on(start_ssh_tunnel(std::move(ssh), "localhost", 5432, timing));
    }
    SshOnPath path_;
    async::Runtime rt_;
};

TEST_F(DbTunnelFake, AnSshThatExitsGivesThePartsText) {
    struct Case {
        const char* printed;
        std::string want;
    };
    for (const auto& c : std::vector<Case>{
             {"u@bastion: Permission denied (publickey).",
              "SSH: authentication to u@bastion failed. Trelvin uses your ssh keys and agent and never asks "
              "for "
              "a password: add your key with `ssh-add`, or set IdentityFile in ~/.ssh/config."},
             {"\\n\\n", "SSH to u@bastion failed: ssh exited"},
             {"kex_exchange_identification: read: Connection reset by peer",
              "SSH to u@bastion failed: kex_exchange_identification: read: Connection reset by peer"},
         }) {
        // The script prints the text to stderr and exits with 255, the status ssh uses for its own
        // errors. The text is the shell printf's format inside single quotes, so it must hold no
        // single quote or percent sign; "\\n" reaches the shell as \n and is expanded there.
        path_.ssh(std::string("printf '") + c.printed + "\\n' >&2\nexit 255\n");
        auto r = start({"bastion", std::nullopt, "u"});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), CoreError::Kind::Database);
        EXPECT_EQ(r.error().text(), c.want);
        // A failed start must also take its child off the list that the exit clean-up works from.
        EXPECT_TRUE(tunnel_child_pids().empty());
    }
}

TEST_F(DbTunnelFake, RefusedWordsStartNothing) {
    // Leaves a file behind if it is ever run. The check at the end finds none, which shows that
    // the words are checked before any process starts.
    path_.ssh("touch '" + (path_.dir() / "ran").string() + "'\nexit 0\n");
    auto r = start({"bastion", std::nullopt, "-x"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "SSH user \"-x\" is not valid");
    r = start({"", std::nullopt, std::nullopt});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "SSH host \"\" is not valid");
    EXPECT_FALSE(fs::exists(path_.dir() / "ran"));
}

TEST_F(DbTunnelFake, MissingSshCannotStart) {
    ::setenv("PATH", path_.dir().c_str(), 1);  // holds no ssh
    auto r = start({"bastion", std::nullopt, std::nullopt});
    ASSERT_FALSE(r);
    // An ssh that cannot be started is a Config error, whereas one that runs and then fails is a
    // Database error.
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Config);
    EXPECT_EQ(r.error().text(), "could not start ssh: No such file or directory (os error 2)");
}

TEST_F(DbTunnelFake, APortThatNeverOpensTimesOutAndTheChildGoes) {
    // The shell writes its own pid, then exec replaces it with sleep under the same pid. Without
    // exec, killing the shell would leave the sleep running and the file would name the wrong
    // process.
    path_.ssh("echo $$ > '" + (path_.dir() / "pid").string() + "'\nexec sleep 600\n");
    // The first figure is the time allowed for the port to open, and it appears in the message as
    // "within 1s".
    auto r = start({"bastion", std::nullopt, std::nullopt},
                   {std::chrono::seconds(1), std::chrono::milliseconds(20)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Database);
    EXPECT_EQ(r.error().text(), "SSH to bastion did not open the tunnel within 1s");
    EXPECT_TRUE(tunnel_child_pids().empty());
    std::uint32_t pid = 0;
    std::ifstream(path_.dir() / "pid") >> pid;
    // The pid is written before the exec, so zero means the script never got that far. It must not
    // reach kill either, where 0 stands for the caller's own process group.
    ASSERT_NE(pid, 0u);
    EXPECT_TRUE(process_gone(pid));
}

TEST_F(DbTunnelFake, ExitStopsATunnelStillStarting) {
    path_.ssh("exec sleep 600\n");
    // The main thread is blocked in start, so the kill has to come from here. It waits up to 2000
    // * 5 ms = 10 s for the child to be listed; killing any earlier would find nothing to stop.
    std::thread killer([] {
        for (int i = 0; i < 2000 && tunnel_child_pids().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The pids are copied first because the list is empty after the kill. They are checked
        // right after it, so kill_tunnel_children may return only once the children have been
        // reaped.
        auto pids = tunnel_child_pids();
        kill_tunnel_children();
        for (auto pid : pids) EXPECT_TRUE(process_gone(pid));
    });
    auto r = start({"bastion", std::nullopt, std::nullopt});
    // Joined before the first ASSERT, which may return from the test: destroying a thread that is
    // still joinable ends the whole program.
    killer.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Config);
    EXPECT_EQ(r.error().text(), "ssh tunnel was stopped");
    EXPECT_TRUE(tunnel_child_pids().empty());
}

TEST_F(DbTunnelFake, RouteFillsTheDefaultsAndRefusesLocalFiles) {
    // Records its arguments and fails, so the forward it was asked for shows.
    path_.ssh("printf '%s\\n' \"$@\" > '" + (path_.dir() / "args").string() + "'\necho nope >&2\nexit 1\n");
    config::ConnectionConfig c;
    c.database = "app";
    c.ssh = config::SshConfig{"bastion", std::nullopt, std::nullopt};
    // Neither host nor port is set, so the forward must point to localhost and to the driver's
    // usual port, 5432 or 3306.
    for (auto [driver, port] : {std::pair{sql::Driver::postgres, ":localhost:5432"},
                                std::pair{sql::Driver::mysql, ":localhost:3306"}}) {
        c.driver = driver;
        auto r = rt_.block_on(route_through_tunnel(c));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "SSH to bastion failed: nope");
        std::ifstream in(path_.dir() / "args");
        // The arguments start with -N, -L and the forward, one to a line, so the third word is the
        // one to check. Only its end is compared, as the local port in front is not fixed.
        std::string first, second, forward;
        in >> first >> second >> forward;
        EXPECT_TRUE(forward.ends_with(port)) << forward;
    }
    // The hop is still set here, and a file database refuses it with its own text instead of
    // ignoring it.
    c.driver = sql::Driver::sqlite;
    EXPECT_EQ(rt_.block_on(route_through_tunnel(c)).error().text(),
              "SQLite is a local file; it has no SSH hop.");
    c.driver = sql::Driver::duckdb;
    EXPECT_EQ(rt_.block_on(route_through_tunnel(c)).error().text(),
              "DuckDB reads local files; it has no SSH hop.");
    // Without a hop the same DuckDB config passes through unchanged and no tunnel is made, so
    // callers can route any connection.
    c.ssh.reset();
    auto direct = rt_.block_on(route_through_tunnel(c));
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->config, c);
    EXPECT_FALSE(direct->tunnel);
}

TEST_F(DbTunnelFake, TheDefaultSettingsRouteThroughTheTunnel) {
    path_.ssh("echo nope >&2\nexit 1\n");
    config::ConnectionConfig c;
    c.driver = sql::Driver::postgres;
    c.database = "app";
    c.ssh = config::SshConfig{"bastion", std::nullopt, std::nullopt};
    // Opening and probing are separate ways in, and the fake's own message coming back from both
    // shows that each one starts ssh. No password is supplied to either, yet the tunnel's error is
    // the one reported.
    auto opened = rt_.block_on(open_connection(rt_, "far", c, nullptr));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text(), "SSH to bastion failed: nope");
    auto probed = rt_.block_on(probe_connection(rt_, c, std::nullopt));
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().text(), "SSH to bastion failed: nope");
}

TEST(DbTunnelReal, PostgresThroughTheRealSshd) {
    auto pg = testing::pg_server();
    if (!pg)
        GTEST_SKIP() << "PostgreSQL is not running here (scripts/test starts it; TRELVIN_TEST_PG_* unset)";
    // Declared before the runtime and the database, so it outlives both.
    SshOnPath path;
    auto hop = trelvin::testing::use_test_sshd(path);
    if (!hop) GTEST_SKIP() << "no test sshd: run through scripts/test (TRELVIN_TEST_SSH_HOST/PORT/KEY unset)";
    config::ConnectionConfig c = testing::server_config(*pg, "postgres");
    c.ssh = hop;
    async::Runtime rt;
    auto secrets =
        std::make_shared<testing::MapSecrets>(std::map<std::string, std::string>{{"far", pg->password}});
    // The name "far" is also the key of the password in secrets; the two must match for the login
    // to work.
    auto db = rt.block_on(open_connection(rt, "far", c, secrets));
    ASSERT_TRUE(db) << db.error().message();
    auto pids = tunnel_child_pids();
    // Exactly one child means that opening the database started a single ssh. The pid is kept for
    // the check after the kill, when the list is empty.
    ASSERT_EQ(pids.size(), 1u);
    // Asks the server which port it accepted this session on. That is PostgreSQL's own port and
    // not the tunnel's local one, so a match shows where the forward ends. The cast to text lets
    // it be compared as a string.
    auto rows = rt.block_on((*db)->query("SELECT inet_server_port()::text", 10));
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(rows->rows.at(0).at(0), std::to_string(pg->port));
    rt.block_on((*db)->close());

    // Kills the child while db still holds its tunnel, as the exit clean-up may do, so the release
    // that follows must cope with a process that is already gone.
    kill_tunnel_children();
    EXPECT_TRUE(tunnel_child_pids().empty());
    EXPECT_TRUE(process_gone(pids[0]));
    db->reset();  // the tunnel's own release finds nothing left to do
}

}  // namespace
}  // namespace trelvin::db
