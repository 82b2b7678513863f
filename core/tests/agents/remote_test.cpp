// A built-in agent launched on a remote host over the real sshd that
// scripts/test starts on 127.0.0.1 (this machine plays the host): the launch
// command runs through a real ssh and bash -lc, the agent answers
// initialize, and an agent missing on the host says so.
#include "acp/agent_process.hpp"
#include "acp/session.hpp"
#include "agents/launch.hpp"
#include "async/runtime.hpp"
#include "error/try.hpp"
#include "ssh/multiplex.hpp"
#include "testing/acp_peer.hpp"
#include "testing/run_child.hpp"
#include "testing/test_home.hpp"
#include "util/fs.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace trelvin::agents {
namespace {

namespace fs = std::filesystem;

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void write(const fs::path& path, const std::string& text, fs::perms perms) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

class AgentsRemoteSshd : public ::testing::Test {
protected:
    static constexpr const char* kHost = "trelvin-agent-host";

    void SetUp() override {
        if (env_or_empty("TRELVIN_TEST_SSH_HOST").empty() || env_or_empty("TRELVIN_TEST_SSH_KEY").empty())
            GTEST_SKIP() << "no test sshd: run through scripts/test (TRELVIN_TEST_SSH_HOST/PORT/KEY unset)";
        ::signal(SIGPIPE, SIG_IGN);
        dir_ = home_.root() / "ssh";
        fs::create_directories(dir_);
        fs::copy_file(env_or_empty("TRELVIN_TEST_SSH_KNOWN_HOSTS"), dir_ / "known_hosts");
        write(dir_ / "config",
              std::string("Host ") + kHost + "\n  HostName " + env_or_empty("TRELVIN_TEST_SSH_HOST") +
                  "\n  Port " + env_or_empty("TRELVIN_TEST_SSH_PORT") + "\n  User " +
                  env_or_empty("TRELVIN_TEST_SSH_USER") + "\n  IdentityFile " +
                  env_or_empty("TRELVIN_TEST_SSH_KEY") +
                  "\n  IdentitiesOnly yes\n  PasswordAuthentication no\n  UserKnownHostsFile " +
                  (dir_ / "known_hosts").string() + "\n  GlobalKnownHostsFile /dev/null\n  LogLevel ERROR\n",
              fs::perms::owner_read | fs::perms::owner_write);
        // The launch command names plain "ssh"; this one, first on PATH, keeps
        // it to the test's own configuration.
        const fs::path bin = home_.root() / "bin";
        fs::create_directories(bin);
        ssh_ = bin / "ssh";
        write(ssh_, "#!/bin/sh\nexec /usr/bin/ssh -F '" + (dir_ / "config").string() + "' \"$@\"\n",
              fs::perms::owner_all);
        old_path_ = env_or_empty("PATH");
        ::setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
    }

    void TearDown() override {
        if (ssh_.empty()) return;
        // A shared master outlives its runs by ControlPersist; end it now.
        if (auto path = ssh::control_path())
            (void)testing::run_child(ssh_, {"-o", "ControlPath=" + *path, "-O", "exit", kHost});
        ::setenv("PATH", old_path_.c_str(), 1);
    }

    // Starts the command as an agent and asks it to initialize.
    Result<json::ordered_json> launch_and_initialize(const AdapterCommand& command) {
        auto host = std::make_shared<testing::RecordingHost>(rt_.executor(), jobs_, home_.root());
        acp::SpawnOptions options;
        options.echo_stderr = false;
        auto conn = TRY(spawn_agent(rt_.executor(), command.program, command.args, command.env, std::nullopt,
                                    host, options));
        auto hello = rt_.block_on(acp::initialize_agent(*conn));
        auto closing = [](std::shared_ptr<acp::AcpConnection> c) -> boost::asio::awaitable<void> {
            co_await c->close_agent("done");
            co_await c->finished();
        };
        rt_.block_on(closing(conn));
        return hello;
    }

    testing::TestHome home_;
    async::Runtime rt_;
    process::JobTable jobs_;
    fs::path dir_, ssh_;
    std::string old_path_;
};

TEST_F(AgentsRemoteSshd, RemoteAgentAnswersInitialize) {
    // A built-in row whose program is the fake agent, named by its full path
    // so the host's login shell finds it wherever its PATH points.
    const std::string program = testing::bin_path("fake_agent").string();
    const std::string log = (home_.root() / "agent.log").string();
    const BuiltinAgent agent{.key = "fake",
                             .name = "Fake Agent",
                             .package = "fake-agent",
                             .executables = {"/nonexistent/fake", program},
                             .args = {"--log", log},
                             .description = "",
                             .binary = false};
    auto command = remote_adapter_command(agent, std::string("  ") + kHost + " ", false);
    ASSERT_TRUE(command) << command.error().message();
    auto hello = launch_and_initialize(*command);
    ASSERT_TRUE(hello) << hello.error().message();
    EXPECT_TRUE(hello->is_object());
    // The agent on the far side of ssh read the request.
    auto logged = util::read_file(log);
    ASSERT_TRUE(logged);
    EXPECT_NE(logged->find("\"method\":\"initialize\""), std::string::npos) << *logged;
}

TEST_F(AgentsRemoteSshd, MissingAgentOnTheHostIsReported) {
    auto command = remote_adapter_command(*builtin_agent("antigravity"), kHost, false);
    ASSERT_TRUE(command) << command.error().message();
    auto hello = launch_and_initialize(*command);
    ASSERT_FALSE(hello);
    EXPECT_NE(hello.error().text().find("trelvin: could not find Google Antigravity on this host (PATH: "),
              std::string::npos)
        << hello.error().text();
}

}  // namespace
}  // namespace trelvin::agents
