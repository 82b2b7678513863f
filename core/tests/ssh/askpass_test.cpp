// The password helper: its environment, its answers, the private channel
// that carries the password, and the trelvin executable in that role.
#include "ssh/askpass.hpp"
#include "ssh/askpass_channel.hpp"
#include "testing/run_child.hpp"
#include "testing/scoped_env.hpp"
#include "testing/test_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace trelvin::ssh {
namespace {

namespace fs = std::filesystem;
using testing::ChildOptions;
using testing::run_trelvin;
using testing::ScopedEnv;

const std::string kPasswordPrompt = "alice@box's password: ";
const std::string kHostKeyQuestion =
    "The authenticity of host 'box (10.0.0.1)' can't be established.\nED25519 key fingerprint is "
    "SHA256:abc.\nAre you sure you want to continue connecting (yes/no/[fingerprint])? ";

// lstat looks at the entry itself, so a symbolic link would not pass with the mode of its target.
// The mask keeps the set-id and sticky bits beside the permissions; callers that don't care mask
// again.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(AskpassReply, HostKeyQuestionsGetYesOtherPromptsThePassword) {
    // With no socket named, the answers have to come from TRELVIN_SSH_PASSWORD and not from a
    // channel inherited from the environment of the test run.
    ScopedEnv no_socket(kAskpassSocketVar, nullptr);
    struct Case {
        std::string prompt;
        const char* password;  // TRELVIN_SSH_PASSWORD, null for unset
        std::string answer;
    };
    // The wording of the prompt decides before the password is looked at, so the first case
    // answers "yes" although a password is set. Any other prompt, even an empty one, gets the
    // password; an unset password or one that is not valid UTF-8 becomes an empty answer.
    const std::vector<Case> cases = {
        {kHostKeyQuestion, "pw", "yes"},
        {"Are you sure you want to continue connecting (yes/no)?", nullptr, "yes"},
        {"Please type 'yes', 'no' or the fingerprint: ", nullptr, "yes"},
        {"Accept updated hostkeys? (yes/no): ", nullptr, "yes"},
        {"ARE YOU SURE YOU WANT TO CONTINUE CONNECTING", "pw", "pw"},  // case-sensitive
        {kPasswordPrompt, "hunter2 é", "hunter2 é"},
        {kPasswordPrompt, "", ""},
        {kPasswordPrompt, nullptr, ""},
        {kPasswordPrompt, "bad \xff utf-8", ""},
        {"", "pw", "pw"},
    };
    for (const auto& c : cases) {
        ScopedEnv pw("TRELVIN_SSH_PASSWORD", c.password);
        EXPECT_EQ(askpass_reply(c.prompt), c.answer) << c.prompt;
    }
}

// Starts a server for each test inside a temporary home. home_ is declared before server_, so on
// destruction the server reference goes first, while the folders that hold its socket are still
// there.
class AskpassChannel : public ::testing::Test {
protected:
    void SetUp() override {
        // The helper has to be named, because the running program is the test binary and not
        // trelvin.
        auto s = AskpassServer::start({.helper_program = testing::bin_path("trelvin").string()});
        ASSERT_TRUE(s) << s.error().message();
        server_ = std::move(*s);
    }

    // The trelvin executable as ssh would start it for `ticket`.
    std::string helper_answer(const AskpassTicket& ticket, const std::string& prompt = kPasswordPrompt) {
        // Hands the child exactly the pairs that askpass_env gives for the ticket, so a password
        // in the answer came through the socket. Every answer must end with exit code 0, also the
        // empty one, and keeps its final newline. "(not run)" matches no expected answer.
        ChildOptions opts;
        for (auto& [name, value] : askpass_env(ticket)) opts.env.emplace_back(name, value);
        auto r = run_trelvin({prompt}, opts);
        EXPECT_TRUE(r);
        if (!r) return "(not run)";
        EXPECT_EQ(r->exit_code, 0) << r->err;
        return r->out;
    }

    testing::TestHome home_;
    std::shared_ptr<AskpassServer> server_;
};

TEST_F(AskpassChannel, PrivateSocketAndNoPasswordInTheEnvironment) {
    const fs::path socket = server_->socket_path();
    EXPECT_EQ(mode_of(socket.parent_path()), 0700u);
    // On Linux, connecting to a socket file needs write permission on it and search permission on
    // its folder, so these two modes keep other accounts out.
    EXPECT_EQ(mode_of(socket) & 0777, 0600u);
    EXPECT_TRUE(socket.string().starts_with(home_.runtime().string())) << socket;

    auto ticket = server_->issue("top secret");
    auto env = askpass_env(ticket);
    for (const auto& [name, value] : env) {
        EXPECT_NE(name, "TRELVIN_SSH_PASSWORD");
        EXPECT_EQ(value.find("top secret"), std::string::npos) << name;
    }
    // The pairs come in a fixed order, and the checks by index rely on it: helper program at 0,
    // socket at 3, token at 4.
    EXPECT_EQ(env[0].second, testing::bin_path("trelvin").string());
    EXPECT_EQ(env[3], (std::pair<std::string, std::string>{kAskpassSocketVar, socket.string()}));
    EXPECT_EQ(env[4].first, kAskpassTokenVar);
    EXPECT_EQ(env[4].second.size(), 64u);

    // The ticket is still held here, so this also shows that an outstanding ticket does not keep
    // the socket's folder alive.
    server_.reset();
    EXPECT_FALSE(fs::exists(socket.parent_path()));
}

TEST_F(AskpassChannel, DisplayIsAddedOnlyWhenMissing) {
    auto ticket = server_->issue("pw");
    {
        // With a display already set the list has five pairs and none for DISPLAY, so the child
        // keeps the value it inherits.
        ScopedEnv display("DISPLAY", ":7");
        auto env = askpass_env(ticket);
        EXPECT_EQ(env, (EnvPairs{{"SSH_ASKPASS", testing::bin_path("trelvin").string()},
                                 {"SSH_ASKPASS_REQUIRE", "force"},
                                 {"TRELVIN_ASKPASS", "1"},
                                 {kAskpassSocketVar, server_->socket_path().string()},
                                 {kAskpassTokenVar, ticket.token()}}));
    }
    ScopedEnv display("DISPLAY", nullptr);
    auto env = askpass_env(ticket);
    // The size is asserted first, since back() needs a list that is not empty and the added pair
    // has to be the sixth.
    ASSERT_EQ(env.size(), 6u);
    EXPECT_EQ(env.back(), (std::pair<std::string, std::string>{"DISPLAY", ":0"}));
}

TEST_F(AskpassChannel, HelperTradesTheTokenOnceForThePassword) {
    auto ticket = server_->issue("top secret");
    EXPECT_EQ(helper_answer(ticket, kHostKeyQuestion), "yes\n");  // the host-key question uses nothing up
    EXPECT_EQ(helper_answer(ticket), "top secret\n");
    // The second request with a spent token gets an empty answer, not an error: the helper still
    // exits with 0 and prints only the newline.
    EXPECT_EQ(helper_answer(ticket), "\n");

    auto other = server_->issue("second");
    auto withdrawn = server_->issue("gone");
    // The token is copied out first, because the block below moves the ticket away and destroys
    // it, which withdraws the token.
    const std::string token = withdrawn.token();
    { auto discard = std::move(withdrawn); }
    EXPECT_EQ(fetch_askpass_password(server_->socket_path(), token), std::nullopt);
    EXPECT_EQ(fetch_askpass_password(server_->socket_path(), std::string(64, '0')), std::nullopt);
    // The refused requests leave the other outstanding ticket usable.
    EXPECT_EQ(helper_answer(other), "second\n");
}

TEST_F(AskpassChannel, ProcessRunningBeforeTheTicketIsRefusedWithoutUsingItUp) {
    // An "agent" started earlier that later learns the token, say from the
    // environment of the ssh process, and asks with it.
    const fs::path started = home_.root() / "started";
    const fs::path token_file = home_.root() / "token";
    const fs::path answer_file = home_.root() / "stolen";
    const std::string trelvin = testing::bin_path("trelvin").string();
    ChildOptions opts;
    // Bounds the script's wait for the token file, so that join() returns even if the token is
    // never written.
    opts.timeout = std::chrono::seconds(30);
    // Running the script blocks until it ends, and the ticket has to be issued while it waits, so
    // it gets a thread of its own.
    std::thread agent([&] {
        (void)testing::run_script("touch '" + started.string() + "'; while [ ! -s '" + token_file.string() +
                                      "' ]; do sleep 0.02; done; TRELVIN_ASKPASS=1 " + kAskpassSocketVar +
                                      "='" + server_->socket_path().string() + "' " + kAskpassTokenVar +
                                      "=$(cat '" + token_file.string() + "') '" + trelvin +
                                      "' 'password: ' > '" + answer_file.string() + "'",
                                  opts);
    });
    // Waits at most 1000 times 10 ms, about 10 seconds, for the shell to show that it is running.
    // Issuing the ticket earlier would turn the order around that this test is about.
    for (int i = 0; i < 1000 && !fs::exists(started); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Start times count in clock ticks: let a few pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    auto ticket = server_->issue("top secret");
    {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the rename. The shell polls for a file that is not empty and would otherwise be
        // able to read half a token.
        std::ofstream(home_.root() / "token.tmp") << ticket.token();
        fs::rename(home_.root() / "token.tmp", token_file);
    }
    agent.join();
    std::ifstream in(answer_file);
    std::string stolen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stolen, "\n");
    // The same ticket still works for a helper started afterwards, so the refusal did not spend
    // it.
    EXPECT_EQ(helper_answer(ticket), "top secret\n");
}

TEST(AskpassMode, TrelvinAnswersThePromptAndEnds) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        std::string out;
    };
    // The third case has TRELVIN_ASKPASS set but empty, and that still selects the helper role:
    // being set is what counts. A missing prompt argument is answered like a password prompt.
    const std::vector<Case> cases = {
        {{"Are you sure you want to continue connecting (yes/no)?"}, {{"TRELVIN_ASKPASS", "1"}}, "yes\n"},
        {{kPasswordPrompt}, {{"TRELVIN_ASKPASS", "1"}, {"TRELVIN_SSH_PASSWORD", "pw"}}, "pw\n"},
        {{kPasswordPrompt}, {{"TRELVIN_ASKPASS", ""}, {"TRELVIN_SSH_PASSWORD", "pw"}}, "pw\n"},
        {{kPasswordPrompt}, {{"TRELVIN_ASKPASS", "1"}, {"TRELVIN_SSH_PASSWORD", std::nullopt}}, "\n"},
        {{}, {{"TRELVIN_ASKPASS", "1"}, {"TRELVIN_SSH_PASSWORD", std::nullopt}}, "\n"},
        // A channel that is not there: no answer, no failure.
        {{kPasswordPrompt},
         {{"TRELVIN_ASKPASS", "1"},
          {kAskpassSocketVar, "/nonexistent/socket"},
          {kAskpassTokenVar, "00"},
          {"TRELVIN_SSH_PASSWORD", std::nullopt}},
         "\n"},
    };
    for (const auto& c : cases) {
        ChildOptions opts;
        opts.env = c.env;
        // nullopt removes a variable from the child. Without a display, a process that took the
        // application's path could not open a window.
        opts.env.emplace_back("DISPLAY", std::nullopt);
        opts.env.emplace_back("WAYLAND_DISPLAY", std::nullopt);
        auto r = run_trelvin(c.args, opts);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->exit_code, 0);
        EXPECT_EQ(r->out, c.out) << (c.args.empty() ? "(no prompt)" : c.args[0]);
    }
    // Without TRELVIN_ASKPASS the process is the application, not the helper.
    ChildOptions app;
    // The same prompt and password as in the cases above, with only the switch to the helper role
    // taken away. What counts is that the password is not printed, so the exit code is not
    // checked.
    app.env = {{"TRELVIN_ASKPASS", std::nullopt},
               {"TRELVIN_SSH_PASSWORD", "pw"},
               {"DISPLAY", std::nullopt},
               {"WAYLAND_DISPLAY", std::nullopt}};
    auto r = run_trelvin({kPasswordPrompt}, app);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out.find("pw"), std::string::npos);
}

}  // namespace
}  // namespace trelvin::ssh
