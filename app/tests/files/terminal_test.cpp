// Terminals beside a tab: real pseudo-terminals running /bin/sh and the
// login shell, their output as "term-output" and "term-exit" events, the
// page's acknowledgements that hold a flood to a window, and closing them
// with everything they started.
#include "files/terminal.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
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

// UTF-8 for U+FFFD, the character that stands in for bytes which cannot be decoded. It is three
// bytes long but counts as one character on the page.
const std::string kReplacement = "\xEF\xBF\xBD";

class Terminals : public testing::SessionsTest {
protected:
    // The last member stays null here, so these terminals have no password helper. RemoteTerminals
    // starts from this wiring and sets askpass on its own copy.
    TerminalWiring wiring() { return TerminalWiring{runtime_.executor(), events_, shutdown_, nullptr}; }
    // Skips the tabs and runs the script directly. A failed start is recorded and gives 0, which
    // matches no terminal because ids count from 1, so the later checks of the test fail instead
    // of reading another terminal's output.
    std::uint64_t open_sh(const std::string& script) {
        process::Command cmd{
            .program = "/bin/sh", .args = {"-c", script}, .env = process::Environment::current()};
        auto id = open_terminal_command(registry_, wiring(), std::move(cmd), std::nullopt);
        EXPECT_TRUE(id) << id.error();
        return id.value_or(0);
    }
    // Takes the page's own way in through term_open. A refusal is not a test failure here: the
    // sentence is kept in last_error_, so a test can expect it or print it.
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
    // Looks once at the events sent so far. Output arrives while the test runs, so callers wrap
    // this in eventually instead of asking a single time.
    bool exited(std::uint64_t id) {
        for (auto& s : events_of(id))
            if (s.event == "term-exit") return true;
        return false;
    }
    // Joins the pieces because one line of output may be spread over several events, cut wherever
    // a read happened to end. Searching single events could miss text that did arrive.
    std::string output_of(std::uint64_t id) {
        std::string text;
        for (auto& s : events_of(id))
            if (s.event == "term-output") text += s.payload["data"].get<std::string>();
        return text;
    }
    bool output_holds(std::uint64_t id, const std::string& needle) {
        return eventually([&] { return output_of(id).find(needle) != std::string::npos; });
    }
    // Folds success and failure into one string, so that a test compares either outcome with a
    // plain EXPECT_EQ.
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
    // An unknown tab is not refused: a terminal opens all the same. Its id is 2, so the failed
    // open in between used up no number.
    auto second = open_for("no-such-tab");
    EXPECT_EQ(second, 2u) << last_error_;

    // The terminal echoes what is typed, so the input itself comes back as output. The quotes keep
    // the echoed line at h''i, and only the shell running the command joins it to "hi".
    EXPECT_EQ(write(*first, "echo h''i\n"), "ok");
    EXPECT_TRUE(output_holds(*first, "hi"));
    EXPECT_EQ(write(*first, "exit\n"), "ok");
    ASSERT_TRUE(eventually([&] { return exited(*first); }));
    auto sent = events_of(*first);
    EXPECT_EQ(sent.back().event, "term-exit");
    // The whole payload is compared, so the exit event carries the id and no other field.
    EXPECT_EQ(sent.back().payload, (json::ordered_json{{"id", 1}}));
    // Every event before the last is output, which makes the exit both the last and the only one
    // of its kind. Adding to i instead of subtracting from size() keeps the unsigned bound from
    // wrapping at zero.
    for (std::size_t i = 0; i + 1 < sent.size(); ++i) EXPECT_EQ(sent[i].event, "term-output");
    // An exited terminal stays registered until it is closed.
    EXPECT_EQ(resize(*first), "ok");
}

TEST_F(Terminals, OutputIsDecodedAcrossReadsWithOneReplacementPerBadSequence) {
    // A byte \377 can never occur in UTF-8 and gives one replacement. In the third case \342\202
    // begins a three-byte character that "q" breaks off: the two bytes together are one bad
    // sequence and give one replacement, not two. In the first case the decoder has to keep the
    // same two bytes until the next read brings \254. The expected literal is split before "b"
    // because \xACb would be read as one hex escape.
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
        // Without output the exit is the single event, so even an empty "term-output" would fail.
        // The other cases leave the number open, since reads may divide the text in different
        // ways.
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
    // The echoed command line holds the format and the variable names but not the folder, so a
    // match on the folder's path comes from the printf itself. The value of $- is printed for the
    // failure message only: the expected text ends at the second bar.
    EXPECT_EQ(write(*id, "printf '<%s|%s|%s>' \"$PWD\" \"$TERM\" \"$-\"; exit\n"), "ok");
    ASSERT_TRUE(eventually([&] { return exited(*id); }));
    const std::string out = output_of(*id);
    const std::string want = fmt::format("<{}|xterm-256color|", folder.string());
    EXPECT_NE(out.find(want), std::string::npos) << out;
}

TEST_F(Terminals, AClosedTerminalRefusesWritesAndResizes) {
    // With exec the shell becomes the sleep, so the terminal has one process, which never reads
    // its input and would not end by itself during the test.
    auto id = open_sh("exec sleep 1000");
    EXPECT_EQ(resize(id), "ok");
    EXPECT_EQ(term_close(registry_, runtime_.executor(), id), json::ordered_json(nullptr));
    // Closing twice gives the same null answer, so the caller need not know whether the terminal
    // was still open. Id 99 below was never opened and gets the same sentence as a closed one.
    EXPECT_EQ(term_close(registry_, runtime_.executor(), id), json::ordered_json(nullptr));
    EXPECT_EQ(write(id, "x"), "That terminal is closed.");
    EXPECT_EQ(resize(id), "That terminal is closed.");
    EXPECT_EQ(write(99, "x"), "That terminal is closed.");
    // Closing does not wait for the process; its end still ends the output.
    EXPECT_TRUE(eventually([&] { return exited(id); }));
}

// The page's units: what a string's length is in the window.
std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    // Continuation bytes have the form 10xxxxxx and are passed over, so each character counts
    // once, at its first byte. A first byte from F0 up starts a four-byte character, which UTF-16
    // stores as a pair. For C3 A9 F0 9F 98 80 0D 0A that makes 1 + 2 + 1 + 1 = 5 units.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    return units;
}

// What a flood must show, line by line as the terminal turns "\n" into "\r\n".
struct Lines {
    // Lines are made on demand, so a flood of some hundred million characters is checked without
    // holding its full text in memory.
    std::function<std::string(std::uint64_t)> line;  // the line of index i, from 0
    std::uint64_t count;
};

// A page: checks every "term-output" against the lines in order and, once
// told to, acknowledges what it got as an emulator would once drawn.
class PageSink final : public events::EventSink {
public:
    explicit PageSink(Lines want) : want_(std::move(want)) {
        // Reads want_ and not the parameter, which has already been moved from. Every line is made
        // once here for the total and again in matches() for the comparison.
        for (std::uint64_t i = 0; i < want_.count; ++i) total_ += utf16_units(want_.line(i));
    }
    void emit(const std::string& event, const json::ordered_json& payload) override {
        // The lock is held through the whole event, including the call to ack_terminal. That call
        // must therefore not emit to this sink on the same thread, as mutex_ is not recursive. The
        // counters ignore the payload's id, so one sink serves one terminal.
        std::lock_guard lock(mutex_);
        if (event == kTermOutputEvent) {
            const auto& data = payload.at("data").get_ref<const std::string&>();
            units_ += utf16_units(data);
            // Once a piece has failed, the && keeps matches() from running again, so in_order_
            // stays false for good.
            in_order_ = in_order_ && matches(data);
            if (registry_) acknowledge(payload.at("id").get<std::uint64_t>());
        } else if (event == kTermExitEvent) {
            ++exits_;
            // Judged at the moment of the exit event, so output sent after it cannot repair the
            // result. The count must agree, no started line may be left over and no expected line
            // may remain unmade.
            complete_at_exit_ = units_ == total_ && pending_.empty() && next_ == want_.count;
        }
        changed_.notify_all();
    }
    // Acknowledges at once what has already arrived. A terminal held at the window sends no
    // further event, so waiting for the next emit to do it would leave both sides waiting for each
    // other.
    void start_acknowledging(TerminalRegistry& registry, std::uint64_t id) {
        std::lock_guard lock(mutex_);
        registry_ = &registry;
        acknowledge(id);
    }
    std::size_t units() {
        std::lock_guard lock(mutex_);
        return units_;
    }
    // Waits, bounded, until `done` holds.
    bool wait(const std::function<bool(PageSink&)>& done, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        // The predicate runs with mutex_ held. It has to read the fields directly: calling units()
        // from inside it would lock the same mutex again.
        return changed_.wait_for(lock, limit, [&] { return done(*this); });
    }

    // All three count UTF-16 units. The difference units_ - acked_ is what the page has received
    // but not yet acknowledged.
    std::size_t total_ = 0, units_ = 0, acked_ = 0;
    int exits_ = 0;
    bool in_order_ = true, complete_at_exit_ = false;

private:
    // Sends the difference since the last call, not the running total: with units_ at 500 and
    // acked_ at 300 it reports 200. The caller holds mutex_ and has made sure registry_ is set.
    void acknowledge(std::uint64_t id) {
        ack_terminal(*registry_, id, units_ - acked_);
        acked_ = units_;
    }
    // Makes lines until they cover the piece, compares, and keeps the rest for the next piece,
    // because events do not end at line ends. With lines "1" and "2", the piece "1\r" leaves "\n"
    // pending; the piece "\n2" then adds the second line, matches, and leaves "\r\n". Once the
    // lines have run out, a longer piece fails, as the pending text is too short to equal it.
    bool matches(std::string_view data) {
        while (pending_.size() < data.size() && next_ < want_.count) pending_ += want_.line(next_++);
        if (std::string_view(pending_).substr(0, data.size()) != data) return false;
        pending_.erase(0, data.size());
        return true;
    }

    Lines want_;
    std::uint64_t next_ = 0;
    std::string pending_;
    TerminalRegistry* registry_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
};

class Floods : public Terminals {
protected:
    // Takes a registry and a page of the test's own in place of registry_ and events_. TearDown
    // closes registry_ alone, so each test closes what it opened in its own registry.
    std::uint64_t open_flood(TerminalRegistry& registry, const std::shared_ptr<PageSink>& page,
                             const std::string& script) {
        process::Command cmd{
            .program = "/bin/sh", .args = {"-c", script}, .env = process::Environment::current()};
        auto id =
            open_terminal_command(registry, TerminalWiring{runtime_.executor(), page, shutdown_, nullptr},
                                  std::move(cmd), std::nullopt);
        EXPECT_TRUE(id) << id.error();
        return id.value_or(0);
    }
    // Sent, and nothing more for a while: the emitter waits on the page.
    static bool held_at_window(PageSink& page) {
        if (!page.wait([](PageSink& p) { return p.units_ >= kTerminalAckWindow; }, std::chrono::seconds(30)))
            return false;
        const std::size_t at = page.units();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The count may pass the window by up to one read, since the piece that crosses the limit
        // is sent whole. Standing still for 300 ms without an exit tells a held terminal from one
        // that has finished.
        return page.units() == at && at <= kTerminalAckWindow + kTerminalReadSize && page.exits_ == 0;
    }
    static bool finished_whole(PageSink& page) {
        return page.wait([](PageSink& p) { return p.exits_ > 0; }, std::chrono::seconds(120)) &&
               page.exits_ == 1 && page.in_order_ && page.complete_at_exit_;
    }
};

TEST_F(Floods, OutputStopsAtTheWindowUntilThePageDrawsItThenArrivesWholeAndInOrder) {
    const struct {
        std::string name, script;
        Lines want;
    } cases[] = {
        // About 109 million characters.
        {"seq", "seq 1 12000000", {[](std::uint64_t i) { return std::to_string(i + 1) + "\r\n"; }, 12000000}},
        // Characters of two, four and one bytes: the page counts 5 units a
        // line where there are 8 bytes, so acknowledgements must be counted
        // as the page counts.
        {"wide",
         "yes '\xC3\xA9\xF0\x9F\x98\x80' | head -n 2000000",
         {[](std::uint64_t) { return std::string("\xC3\xA9\xF0\x9F\x98\x80\r\n"); }, 2000000}},
    };
    for (const auto& c : cases) {
        // A full window never times out here: waiting is the page's to end.
        TerminalRegistry registry{std::chrono::milliseconds(300), std::chrono::hours(1)};
        auto page = std::make_shared<PageSink>(c.want);
        const auto id = open_flood(registry, page, c.script);
        EXPECT_TRUE(held_at_window(*page)) << c.name << ": " << page->units();
        // Starts only after the hold has been seen. Had the page acknowledged from the beginning,
        // the flood might never have filled the window and the hold would go untested.
        page->start_acknowledging(registry, id);
        EXPECT_TRUE(finished_whole(*page)) << c.name << ": " << page->units() << " of " << page->total_;
        run(close_every_terminal(registry));
    }
}

TEST_F(Floods, APageThatNeverDrawsHoldsItsTerminalOnlyForThePatience) {
    // Nothing acknowledges here, so the patience of 100 ms is what lets output past the full
    // window. The text must still arrive whole, in order and within the limit in finished_whole.
    TerminalRegistry registry{std::chrono::milliseconds(300), std::chrono::milliseconds(100)};
    auto page = std::make_shared<PageSink>(
        Lines{[](std::uint64_t i) { return std::to_string(i + 1) + "\r\n"; }, 2000000});
    open_flood(registry, page, "seq 1 2000000");
    EXPECT_TRUE(finished_whole(*page)) << page->units() << " of " << page->total_;
    run(close_every_terminal(registry));
}

TEST_F(Floods, ClosingATerminalHeldAtTheWindowEndsItAndLateAcknowledgementsAreHarmless) {
    TerminalRegistry registry{std::chrono::milliseconds(300), std::chrono::hours(1)};
    // A count of 0 lines means no text is expected, so in_order_ turns false at the first piece.
    // That does not matter: "yes" has no end to compare with, and this test looks at units and
    // exits alone.
    auto page = std::make_shared<PageSink>(Lines{[](std::uint64_t) { return std::string("y\r\n"); }, 0});
    const auto id = open_flood(registry, page, "exec yes");
    ASSERT_TRUE(held_at_window(*page));
    const std::size_t at = page->units();
    // The patience is an hour, so the exit within ten seconds below shows that closing itself ends
    // the wait at the window.
    EXPECT_EQ(term_close(registry, runtime_.executor(), id), json::ordered_json(nullptr));
    EXPECT_TRUE(page->wait([](PageSink& p) { return p.exits_ == 1; }, std::chrono::seconds(10)));
    // What was read after the page let go went nowhere.
    EXPECT_EQ(page->units(), at);
    EXPECT_EQ(term_ack(registry, id, 100), json::ordered_json(nullptr));
    EXPECT_EQ(term_ack(registry, 999, 100), json::ordered_json(nullptr));
}

bool process_gone(pid_t pid) {
    // Closing returns before the processes have ended, hence the polling. The testing:: prefix is
    // needed: without it the name would find this function and call it without end.
    return eventually([&] { return testing::process_gone(pid); });
}

TEST_F(Terminals, ClosingEndsWhatTheShellStartedAndLeavesNoZombie) {
    // An ignored signal stays ignored in child processes and across exec. In the second round the
    // shell and both sleeps are therefore deaf to the hang-up, and closing needs a stronger means
    // to end them.
    for (const bool ignore_hang_up : {false, true}) {
        auto id = open_sh(std::string(ignore_hang_up ? "trap '' HUP; " : "") +
                          "sleep 1000 & echo \"pids:$$:$!:\"; exec sleep 1000");
        ASSERT_TRUE(output_holds(id, "pids:"));
        const std::string out = output_of(id);
        // For "pids:41:42:" at is 5 and mid is 7, giving "41"; the next colon is at 10, so the
        // second number has 10 - 7 - 1 = 2 digits, "42". The shell's number stays valid after the
        // exec, which keeps the process id.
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
    // Copied before BatchMode is added, so the two lists differ in that option alone.
    // BatchMode=yes forbids ssh to ask for a password, which would defeat the helper when there is
    // one.
    std::vector<std::string> with_password = batch;
    batch.insert(batch.end(), {"-o", "BatchMode=yes"});
    // The "--" ends ssh's options, so a host name that starts with a dash cannot be read as one.
    for (auto* v : {&batch, &with_password}) v->insert(v->end(), {"--", "h"});
    EXPECT_EQ(args_of(false, std::nullopt), batch);
    // The quote in the folder's name closes the quoted text, follows as \' and opens it again.
    // SHELL is expanded on the host, so the login shell is the remote user's.
    batch.push_back("cd '/srv/it'\\''s' && exec \"$SHELL\" -l");
    EXPECT_EQ(args_of(false, "/srv/it's"), batch);
    EXPECT_EQ(args_of(true, std::nullopt), with_password);

    auto cmd =
        terminal_command("/srv", TerminalRemote{"h", "pw"}, true, process::Environment{{"TERM", "dumb"}});
    EXPECT_EQ(cmd.program, "ssh");
    // The folder belongs to the host and is entered there by cd, so ssh gets no local working
    // directory. TERM is replaced even though the environment passed in already had a value.
    EXPECT_EQ(cmd.cwd, std::nullopt);
    EXPECT_EQ(cmd.env.get("TERM"), "xterm-256color");
    // Command lines can be read by other users of the machine, so the password must not appear in
    // any argument.
    for (const auto& a : cmd.args) EXPECT_EQ(a.find("pw"), std::string::npos);
}

// A remote tab on the test sshd.
class RemoteTerminals : public Terminals {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so hosts_ may stay null there.
        // TearDown still runs and does not touch it.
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
        // Only "pwbox" has a saved password; for other hosts the answer is none. The coroutine
        // reaches this through the closure, which must live until the coroutine ends; run() gives
        // back a result, so the local variable lasts long enough.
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
    // The quote and the space in the name put the quoting of the remote cd to the test.
    const fs::path folder = home_.root() / "it's remote";
    fs::create_directories(folder);
    auto id = open_remote("box", folder.string());
    ASSERT_TRUE(id);
    EXPECT_EQ(write(*id, "printf '<%s>' \"$PWD\"; exit\n"), "ok");
    ASSERT_TRUE(eventually([&] { return exited(*id); }));
    EXPECT_NE(output_of(*id).find("<" + folder.string() + ">"), std::string::npos) << output_of(*id);
}

TEST_F(RemoteTerminals, ThePasswordUserLogsInThroughTheHelperAlone) {
    // An empty password has to skip: find("") succeeds in every string, so each process below
    // would count as holding it.
    if (pw_user_.empty() || password_.empty())
        GTEST_SKIP() << "no password account: run through scripts/test";
    auto id = open_remote("pwbox", "/tmp");
    ASSERT_TRUE(id);
    EXPECT_EQ(write(*id, "printf '<%s>' \"$(id -un)\"\n"), "ok");
    EXPECT_TRUE(output_holds(*id, "<" + pw_user_ + ">")) << output_of(*id);
    // No process of ours holds the password in its environment.
    for (const auto& p : fs::directory_iterator("/proc")) {
        // An entry that is no process, or whose environment may not be read, leaves the stream
        // failed and the text empty, so it passes. The terminal is still open during this loop, so
        // its ssh process is among those looked at.
        std::ifstream in(p.path() / "environ", std::ios::binary);
        const std::string environ((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(environ.find(password_), std::string::npos) << p.path();
    }
    EXPECT_EQ(write(*id, "exit\n"), "ok");
    EXPECT_TRUE(eventually([&] { return exited(*id); }));
}

}  // namespace
}  // namespace trelvin::app::files
