// Terminals beside a tab: real pseudo-terminals running /bin/sh and the
// login shell, their output as "term-output" and "term-exit" events, and
// closing them with everything they started.
#include "files/terminal.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sessions/rail.hpp"
#include "ssh/multiplex.hpp"
#include "support/sessions_fixture.hpp"
#include "support/ssh_hosts.hpp"
#include "testing/processes.hpp"
#include "testing/run_child.hpp"

namespace trelvin::app::files {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

const std::string kReplacement = "\xEF\xBF\xBD";

class Terminals : public testing::SessionsTest {
protected:
    TerminalWiring wiring() { return TerminalWiring{runtime_.executor(), events_, shutdown_, nullptr}; }
    std::uint64_t open_sh(const std::string& script) {
        process::Command cmd{
            .program = "/bin/sh", .args = {"-c", script}, .env = process::Environment::current()};
        auto id = open_terminal_command(registry_, wiring(), std::move(cmd), std::nullopt);
        EXPECT_TRUE(id) << id.error();
        return id.value_or(0);
    }
    std::optional<std::uint64_t> open_for(std::optional<std::string> session) {
        auto id = run(term_open(*manager_, registry_, wiring(), nullptr, std::move(session)));
        if (!id) {
            last_error_ = id.error();
            return std::nullopt;
        }
        return id->get<std::uint64_t>();
    }
    // The events of terminal `id`, in the order sent.
    std::vector<testing::RecordingEvents::Sent> events_of(std::uint64_t id) {
        std::vector<testing::RecordingEvents::Sent> out;
        for (auto& s : events_->sent())
            if ((s.event == "term-output" || s.event == "term-exit") && s.payload["id"] == id)
                out.push_back(s);
        return out;
    }
    bool exited(std::uint64_t id) {
        for (auto& s : events_of(id))
            if (s.event == "term-exit") return true;
        return false;
    }
    std::string output_of(std::uint64_t id) {
        std::string text;
        for (auto& s : events_of(id))
            if (s.event == "term-output") text += s.payload["data"].get<std::string>();
        return text;
    }
    bool output_holds(std::uint64_t id, const std::string& needle) {
        return eventually([&] { return output_of(id).find(needle) != std::string::npos; });
    }
    std::string write(std::uint64_t id, std::string data) {
        auto r = run(term_write(registry_, id, std::move(data)));
        return r ? "ok" : r.error();
    }
    std::string resize(std::uint64_t id) {
        auto r = term_resize(registry_, id, 100, 40);
        return r ? "ok" : r.error();
    }
    // As the app ends: the shutdown first, so no reader or emitter is left
    // waiting on a terminal's output once the runtime stops.
    void TearDown() override {
        shutdown_->cancel();
        run(close_every_terminal(registry_));
    }

    TerminalRegistry registry_{std::chrono::milliseconds(300)};
    std::shared_ptr<CancelToken> shutdown_ = std::make_shared<CancelToken>();
    std::shared_ptr<sessions::SessionsManager> manager_ = make_manager();
    std::string last_error_;
};

TEST_F(Terminals, EchoReachesTheWindowAndIdsCountUpPastAFailedOpen) {
    auto first = open_for(std::nullopt);
    ASSERT_EQ(first, 1u) << last_error_;
    // A tab whose folder is gone: the shell cannot start there.
    auto tab = run(sessions::add_tab(*manager_, "main", home_.root() / "gone", std::nullopt, "t"));
    EXPECT_EQ(open_for(tab->id), std::nullopt);
    EXPECT_EQ(last_error_, "No such file or directory (os error 2)");
    auto second = open_for("no-such-tab");
    EXPECT_EQ(second, 2u) << last_error_;

    EXPECT_EQ(write(*first, "echo h''i\n"), "ok");
    EXPECT_TRUE(output_holds(*first, "hi"));
    EXPECT_EQ(write(*first, "exit\n"), "ok");
    ASSERT_TRUE(eventually([&] { return exited(*first); }));
    auto sent = events_of(*first);
    EXPECT_EQ(sent.back().event, "term-exit");
    EXPECT_EQ(sent.back().payload, (json::ordered_json{{"id", 1}}));
    for (std::size_t i = 0; i + 1 < sent.size(); ++i) EXPECT_EQ(sent[i].event, "term-output");
    // An exited terminal stays registered until it is closed.
    EXPECT_EQ(resize(*first), "ok");
}

TEST_F(Terminals, OutputIsDecodedAcrossReadsWithOneReplacementPerBadSequence) {
    const struct {
        std::string script, want;
    } cases[] = {
        // The euro sign cut after its second byte, with a pause between the reads.
        {"printf 'a\\342\\202'; sleep 0.2; printf '\\254b'",
         "a\xE2\x82\xAC"
         "b"},
        {"printf 'x\\377y'", "x" + kReplacement + "y"},
        {"printf 'p\\342\\202q'", "p" + kReplacement + "q"},
        // Only an incomplete character, then the end: no output at all.
        {"printf '\\342'", ""},
    };
    for (const auto& c : cases) {
        auto id = open_sh(c.script);
        ASSERT_TRUE(eventually([&] { return exited(id); })) << c.script;
        EXPECT_EQ(output_of(id), c.want) << c.script;
        auto sent = events_of(id);
        EXPECT_EQ(sent.size(), c.want.empty() ? 1u : sent.size()) << c.script;
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](auto& s) { return s.event == "term-exit"; }), 1)
            << c.script;
    }
}

TEST_F(Terminals, ALocalTabsShellLogsInInItsFolderWithTheTerminalType) {
    const fs::path folder = home_.root() / "site";
    fs::create_directories(folder);
    auto tab = run(sessions::add_tab(*manager_, "main", folder, std::nullopt, "t"));
    auto id = open_for(tab->id);
    ASSERT_TRUE(id) << last_error_;
    EXPECT_EQ(write(*id, "printf '<%s|%s|%s>' \"$PWD\" \"$TERM\" \"$-\"; exit\n"), "ok");
    ASSERT_TRUE(eventually([&] { return exited(*id); }));
    const std::string out = output_of(*id);
    const std::string want = fmt::format("<{}|xterm-256color|", folder.string());
    EXPECT_NE(out.find(want), std::string::npos) << out;
}

TEST_F(Terminals, AClosedTerminalRefusesWritesAndResizes) {
    auto id = open_sh("exec sleep 1000");
    EXPECT_EQ(resize(id), "ok");
    EXPECT_EQ(term_close(registry_, runtime_.executor(), id), json::ordered_json(nullptr));
    EXPECT_EQ(term_close(registry_, runtime_.executor(), id), json::ordered_json(nullptr));
    EXPECT_EQ(write(id, "x"), "That terminal is closed.");
    EXPECT_EQ(resize(id), "That terminal is closed.");
    EXPECT_EQ(write(99, "x"), "That terminal is closed.");
    // Closing does not wait for the process; its end still ends the output.
    EXPECT_TRUE(eventually([&] { return exited(id); }));
}

bool process_gone(pid_t pid) {
    return eventually([&] { return testing::process_gone(pid); });
}

TEST_F(Terminals, ClosingEndsWhatTheShellStartedAndLeavesNoZombie) {
    for (const bool ignore_hang_up : {false, true}) {
        auto id = open_sh(std::string(ignore_hang_up ? "trap '' HUP; " : "") +
                          "sleep 1000 & echo \"pids:$$:$!:\"; exec sleep 1000");
        ASSERT_TRUE(output_holds(id, "pids:"));
        const std::string out = output_of(id);
        const auto at = out.find("pids:") + 5;
        const auto mid = out.find(':', at);
        const pid_t shell = std::stoi(out.substr(at, mid - at));
        const pid_t background = std::stoi(out.substr(mid + 1, out.find(':', mid + 1) - mid - 1));
        term_close(registry_, runtime_.executor(), id);
        // The shell is reaped by its owner and the background sleep is gone:
        // neither stays as a process nor as a zombie.
        EXPECT_TRUE(process_gone(shell)) << ignore_hang_up;
        EXPECT_TRUE(process_gone(background)) << ignore_hang_up;
        EXPECT_TRUE(eventually([&] { return exited(id); }));
    }
}

TEST_F(Terminals, TheCommandOfARemoteTab) {
    const auto mux = ssh::ssh_multiplex_args();
    auto args_of = [&](bool askpass, std::optional<std::string> folder) {
        return terminal_command(folder, TerminalRemote{"h", std::nullopt}, askpass, process::Environment{})
            .args;
    };
    std::vector<std::string> batch = {"-t", "-o", "StrictHostKeyChecking=accept-new"};
    batch.insert(batch.end(), mux.begin(), mux.end());
    std::vector<std::string> with_password = batch;
    batch.insert(batch.end(), {"-o", "BatchMode=yes"});
    for (auto* v : {&batch, &with_password}) v->insert(v->end(), {"--", "h"});
    EXPECT_EQ(args_of(false, std::nullopt), batch);
    batch.push_back("cd '/srv/it'\\''s' && exec \"$SHELL\" -l");
    EXPECT_EQ(args_of(false, "/srv/it's"), batch);
    EXPECT_EQ(args_of(true, std::nullopt), with_password);

    auto cmd =
        terminal_command("/srv", TerminalRemote{"h", "pw"}, true, process::Environment{{"TERM", "dumb"}});
    EXPECT_EQ(cmd.program, "ssh");
    EXPECT_EQ(cmd.cwd, std::nullopt);
    EXPECT_EQ(cmd.env.get("TERM"), "xterm-256color");
    for (const auto& a : cmd.args) EXPECT_EQ(a.find("pw"), std::string::npos);
}

// A remote tab on the test sshd.
class RemoteTerminals : public Terminals {
protected:
    void SetUp() override {
        if (!testing::TestSshHosts::available())
            GTEST_SKIP() << "no test sshd: run through scripts/test (TRELVIN_TEST_SSH_PORT/KEY unset)";
        hosts_ = std::make_unique<testing::TestSshHosts>(home_.root() / "ssh");
        pw_user_ = hosts_->pw_user;
        password_ = hosts_->password;
    }
    std::optional<std::uint64_t> open_remote(const std::string& host, const std::string& folder) {
        auto tab =
            run(sessions::add_tab(*manager_, "main", home_.root(), sessions::RemoteSpace{host, folder}, "r"));
        TerminalWiring with_askpass = wiring();
        with_askpass.askpass = [this] { return hosts_->askpass(); };
        SavedPassword saved = [this](std::string host) -> boost::asio::awaitable<std::optional<std::string>> {
            if (host == "pwbox") co_return password_;
            co_return std::nullopt;
        };
        auto id = run(term_open(*manager_, registry_, with_askpass, saved, tab->id));
        EXPECT_TRUE(id) << id.error();
        if (!id) return std::nullopt;
        return id->get<std::uint64_t>();
    }

    std::unique_ptr<testing::TestSshHosts> hosts_;
    std::string pw_user_, password_;
};

TEST_F(RemoteTerminals, TheShellStartsInTheRemoteFolder) {
    const fs::path folder = home_.root() / "it's remote";
    fs::create_directories(folder);
    auto id = open_remote("box", folder.string());
    ASSERT_TRUE(id);
    EXPECT_EQ(write(*id, "printf '<%s>' \"$PWD\"; exit\n"), "ok");
    ASSERT_TRUE(eventually([&] { return exited(*id); }));
    EXPECT_NE(output_of(*id).find("<" + folder.string() + ">"), std::string::npos) << output_of(*id);
}

TEST_F(RemoteTerminals, ThePasswordUserLogsInThroughTheHelperAlone) {
    if (pw_user_.empty() || password_.empty())
        GTEST_SKIP() << "no password account: run through scripts/test";
    auto id = open_remote("pwbox", "/tmp");
    ASSERT_TRUE(id);
    EXPECT_EQ(write(*id, "printf '<%s>' \"$(id -un)\"\n"), "ok");
    EXPECT_TRUE(output_holds(*id, "<" + pw_user_ + ">")) << output_of(*id);
    // No process of ours holds the password in its environment.
    for (const auto& p : fs::directory_iterator("/proc")) {
        std::ifstream in(p.path() / "environ", std::ios::binary);
        const std::string environ((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(environ.find(password_), std::string::npos) << p.path();
    }
    EXPECT_EQ(write(*id, "exit\n"), "ok");
    EXPECT_TRUE(eventually([&] { return exited(*id); }));
}

}  // namespace
}  // namespace trelvin::app::files
