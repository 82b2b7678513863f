// Channel conversations through the command table on the state the
// application assembles: the person's posts reach the members' tabs, whose
// fake agents answer through real turns delivered by the test window; the
// answers come back into the channel and wake the members they tag within
// the hop limit; closed members, passes, uploads that need confirming,
// dropped prompts, busy and withdrawn prompts, answers that cannot be saved
// and what a turn leaves behind; mentions asked from a tab's chat, asked
// again and seen; message actions; and a closed tab's waiting entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "channels/store.hpp"
#include "discussions/record.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "paths/paths.hpp"
#include "phone/notices.hpp"
#include "sessions/manager.hpp"
#include "support/app_commands.hpp"
#include "testing/async_run.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"
#include "testing/sqlite_rows.hpp"
#include "util/base64.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using testing::shown;
using trelvin::testing::eventually;
using trelvin::testing::finish;

// An agent that answers every prompt with `text`, after `delay_ms`.
std::string answers(const std::string& text, int delay_ms = 0) {
    // Builds the scenario line by line. answers("hi", 700) gives the prompt trigger, "sleep 700",
    // one update with the text and the reply that ends the turn. A delay of 0 writes no sleep
    // line.
    std::string out = "on session/prompt\n";
    if (delay_ms) out += "  sleep " + std::to_string(delay_ms) + "\n";
    // dump() adds the quotes and escapes the text, so a quote or line break in an answer cannot
    // split the update, which has to stay on one line.
    out += "  update {\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":\"text\",\"text\":" +
           ordered_json(text).dump() + "}}\n  reply {\"stopReason\":\"end_turn\"}\n";
    return out;
}

// The window's events reach the recording sink; a prompt for a shown tab
// is sent at once as that tab's prompt, as the main window sends what it
// queued (the tab's gate makes it wait for a running turn).
class DeliveringSink final : public WindowSink {
public:
    using Send = std::function<void(const std::string& tab, const std::string& text)>;
    DeliveringSink(WindowSink& record, Send send) : record_(record), send_(std::move(send)) {}
    // Records the event before acting on it, so a test can already find a prompt when the turn it
    // starts is under way. Parsing runs without exceptions: malformed text gives a value that is
    // not an object, and the event is then recorded and nothing more.
    void deliver_to_all(const std::string& event, const std::string& payload_text) override {
        record_.deliver_to_all(event, payload_text);
        if (event != "tab-message") return;
        const auto payload = json::ordered_json::parse(payload_text, nullptr, false);
        if (!payload.is_object()) return;
        const std::string tab = payload.value("id", "");
        const std::string text = payload.value("text", "");
        bool shown = false;
        {
            std::lock_guard lock(mutex_);
            shown = shown_.contains(tab);
        }
        // Sent after the lock is released. Sending dispatches a command, which may cause further
        // events to come through this sink, and std::mutex cannot be locked twice by one thread.
        if (shown && !text.empty()) send_(tab, text);
    }
    // Events meant for a single window are recorded but do not start a prompt.
    void deliver_to(std::string_view label, const std::string& event,
                    const std::string& payload_text) override {
        record_.deliver_to(label, event, payload_text);
    }
    // Until this is called, a tab's prompts stay in the record and go no further. Tests use that
    // to keep an entry waiting or to send the prompt themselves.
    void show(const std::string& tab) {
        std::lock_guard lock(mutex_);
        shown_.insert(tab);
    }

private:
    WindowSink& record_;
    Send send_;
    std::mutex mutex_;
    std::set<std::string> shown_;
};

// Puts window_ in front of the base's recording sink, so a test can both inspect events and let
// tabs answer by themselves. The order is start(), which builds the state and the channel, then
// tab() for each member that should be open, then post(). The helpers read state_, so they cannot
// be used before start().
class ChannelConversations : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        // Attached before a test builds its state, so that events pass through window_ from the
        // beginning.
        loop_.run([&] { app_.events().attach_windows(&window_); });
    }

    // Agents by key → scenario; channel `general` of `members`.
    void start(const std::vector<std::pair<std::string, std::string>>& agents,
               const std::vector<std::string>& members) {
        std::ofstream config(paths::config_dir() / "config.toml");
        // A member without an entry here has no agent, and without a tab() call it counts as
        // closed. Both are useful: such members can be addressed although nothing will answer for
        // them.
        for (const auto& [key, scenario] : agents) {
            const fs::path file = home_.root() / (key + ".txt");
            std::ofstream(file) << scenario;
            // Each agent logs to a file named after its key. Tests read that log to learn that a
            // prompt has really arrived at the agent.
            config << "[acp." << key << "]\ncommand = \"" << trelvin::testing::bin_path("fake_agent").string()
                   << "\"\nargs = [\"--scenario\", \"" << file.string() << "\", \"--log\", \""
                   << (home_.root() / (key + ".log")).string() << "\"]\n";
        }
        // Closing flushes the buffered text, so the file is complete before the state is built.
        config.close();
        ASSERT_NO_FATAL_FAILURE(put_state());
        state_->tabs->spawn_options.echo_stderr = false;
        auto made = run("channel_create", {{"name", "general"}, {"members", members}});
        ASSERT_TRUE(made) << made.error();
    }

    // A tab named `name` on the agent of that key; shown tabs take prompts.
    std::string tab(const std::string& name, bool shown = true) {
        fs::create_directories(folder_);
        auto made =
            finish(runtime_, app::sessions::add_tab(*state_->sessions, "proj", folder_, std::nullopt, name));
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            // agent_name is the name a tag such as @alice is matched against, and acp_agent picks
            // the section [acp.alice] of the configuration, so both get the same word. The
            // temporary lambda holds references, which is fine because finish runs the coroutine
            // to its end before the lambda is destroyed.
            auto held = co_await made->state.write();
            held->agent_name = name;
            held->acp_agent = name;
        }());
        // Comes after the names are set, so no prompt can be sent on for a tab that has no agent
        // yet.
        if (shown) window_.show(made->id);
        return made->id;
    }

    // What the main window does with a prompt it lets go.
    void send_from_window(const std::string& tab, const std::string& text) {
        Invocation c;
        c.command = "send_prompt";
        c.body.bytes = ordered_json({{"session", tab}, {"prompt", text}}).dump();
        c.window = "main";
        c.webview = "main";
        // Numbers these calls 100000, 100001 and so on, apart from the calls the tests make
        // themselves, so that a test does not mistake the answer to a window's prompt for its own.
        c.responder = answers_.responder(kWindowCalls + window_calls_++);
        dispatch_command(command_table(), app_, c);
    }

    // Takes a new snapshot at each call, so two calls in a row may see different states. Tests
    // that compare several fields of one moment keep a copy. at(0) throws when there is no
    // channel.
    app::channels::Channel channel() { return state_->channels->channels_snapshot().at(0); }
    std::string id() { return channel().id; }
    // A refusal is recorded as a test failure and gives a null value. A test that expects a
    // refusal calls run("channel_post") directly instead.
    ordered_json post(const std::string& text, ordered_json confirmed = false,
                      ordered_json files = ordered_json::array()) {
        auto posted = run(
            "channel_post",
            {{"id", id()}, {"text", text}, {"confirmed", confirmed}, {"replyTo", nullptr}, {"files", files}});
        EXPECT_TRUE(posted) << posted.error();
        return posted ? *posted : ordered_json();
    }
    // Messages as "who kind text".
    std::vector<std::string> said() {
        // An answer reads like "alice say On it.", so one comparison covers author, kind, text and
        // order.
        std::vector<std::string> out;
        for (const auto& t : channel().turns)
            out.push_back(t.who + " " + std::string(app::discussions::turn_kind_word(t.kind)) + " " + t.text);
        return out;
    }
    // Counts what was offered to the tab, whether or not it was sent on. For a tab that is not
    // shown this is the one trace of its prompts.
    std::vector<ordered_json> prompts_to(const std::string& tab) {
        std::vector<ordered_json> out;
        for (const auto& m : events("tab-message"))
            if (m["id"] == tab) out.push_back(m);
        return out;
    }
    // Empty once the entry has left the list, which happens when it is answered or passed. An
    // interrupted entry stays in the list and is still found.
    std::optional<app::sessions::Wait> waiting(const std::string& tag) {
        for (const auto& w : channel().waiting)
            if (w.tag == tag) return w;
        return std::nullopt;
    }

    // Guards file_at_prompt_, which an event listener fills while the test's own thread is
    // running.
    std::mutex seen_mutex_;
    std::vector<std::string> file_at_prompt_;
    // channels.json cannot be written while a folder stands in its place.
    fs::path block_saves() {
        const fs::path file = paths::config_dir() / "channels.json";
        fs::remove(file);
        // The inner folder keeps the obstacle from being empty, so a plain remove cannot clear it.
        // The caller lifts the block with remove_all on the returned path, after which the file
        // exists again only once a later save writes it.
        fs::create_directories(file / "in-the-way");
        return file;
    }
    // The tab was told its answer did not reach the channel.
    bool notice_shown() {
        // Compares the beginning alone, since the text after it depends on the error that the
        // failed save reported.
        for (const auto& e : events("agent-event"))
            if (e.value("kind", "") == "notice" &&
                e.value("text", "")
                    .starts_with("This answer did not reach the channel yet: Could not save the channels: "))
                return true;
        return false;
    }

    // The counter is atomic because prompts are sent from whatever thread delivers the event.
    static constexpr int kWindowCalls = 100000;
    std::atomic<int> window_calls_{0};
    // Declared last, because its callback uses window_calls_ above and it refers to sink_ of the
    // base class. Both are therefore built before it and destroyed after it.
    DeliveringSink window_{
        sink_, [this](const std::string& tab, const std::string& text) { send_from_window(tab, text); }};
};

TEST_F(ChannelConversations, APostReachesBothTabsAfterItsSaveAndTheirAnswersComeBackAsReplies) {
    ASSERT_NO_FATAL_FAILURE(
        start({{"alice", answers("On it.")}, {"bob", answers("Done here.")}}, {"alice", "bob", "carol"}));
    const std::string alice = tab("alice"), bob = tab("bob");
    // What channels.json held when each prompt was sent to the window.
    app_.events().listen("tab-message", [&](const ordered_json&) {
        std::lock_guard lock(seen_mutex_);
        file_at_prompt_.push_back(trelvin::testing::slurp(paths::config_dir() / "channels.json"));
    });

    // The listener above has to be in place first. It reads channels.json at the moment a prompt
    // goes out, so finding the tags there shows that the save came before the prompt.
    const ordered_json posted = post("@alice @bob hi");
    // carol is a member too, but the post tags two others, so she gets no entry.
    ASSERT_EQ(posted["waiting"].size(), 2u);
    const std::string to_alice = posted["waiting"][0]["tag"], to_bob = posted["waiting"][1]["tag"];
    EXPECT_EQ(posted["waiting"][0]["to"], "alice");
    EXPECT_EQ(posted["waiting"][1]["to"], "bob");
    ASSERT_TRUE(eventually([&] { return prompts_to(alice).size() == 1 && prompts_to(bob).size() == 1; }));
    EXPECT_EQ(prompts_to(alice)[0]["replace"], "mention:" + to_alice);
    EXPECT_EQ(prompts_to(bob)[0]["replace"], "mention:" + to_bob);
    EXPECT_TRUE(prompts_to(alice)[0]["text"].get<std::string>().starts_with(
        "[Channel #general \u00b7 from the person \u00b7 " + to_alice + "]\n"));

    ASSERT_TRUE(eventually([&] { return channel().turns.size() == 3; })) << channel().turns.size();
    const auto c = channel();
    EXPECT_TRUE(c.waiting.empty());
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(c.turns[i].kind, app::sessions::TurnKind::Say);
        EXPECT_EQ(c.turns[i].reply_to, 1u);
        EXPECT_FALSE(c.turns[i].model.empty());
    }
    // The post is message 1 and the answers are 2 and 3 in either order, since both agents work at
    // the same time. Looking them up by author makes the check independent of that order.
    std::map<std::string, std::string> by_who;
    for (std::size_t i = 1; i < 3; ++i) by_who[c.turns[i].who] = c.turns[i].text;
    EXPECT_EQ(by_who["alice"], "On it.");
    EXPECT_EQ(by_who["bob"], "Done here.");
    std::lock_guard lock(seen_mutex_);
    ASSERT_GE(file_at_prompt_.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // The quotes around the tag keep it from matching as the start of a longer one, as c1-1
        // would within c1-10.
        EXPECT_NE(file_at_prompt_[i].find("\"" + to_alice + "\""), std::string::npos);
        EXPECT_NE(file_at_prompt_[i].find("\"" + to_bob + "\""), std::string::npos);
    }
}

TEST_F(ChannelConversations, AnAnswerWakesTheMemberItTagsAndTheChainStopsAtTheThirdHop) {
    ASSERT_NO_FATAL_FAILURE(start({{"alice", answers("done @bob")}, {"bob", answers("over to @alice")}},
                                  {"alice", "bob", "carol"}));
    const std::string alice = tab("alice"), bob = tab("bob");
    post("@alice go");
    // Four messages alone would not prove that the chain has ended. An empty waiting list shows
    // that the last answer asked nobody.
    ASSERT_TRUE(eventually([&] { return channel().turns.size() == 4 && channel().waiting.empty(); }))
        << testing::shown(run("channels", ordered_json::object()));
    // The post wakes alice, her answer wakes bob and his answer wakes alice again, which is the
    // third hop. Her second answer tags bob as before but wakes no one, so alice gets two prompts
    // and bob one.
    EXPECT_EQ(said(), (std::vector<std::string>{"you person @alice go", "alice say done @bob",
                                                "bob say over to @alice", "alice say done @bob"}));
    EXPECT_EQ(prompts_to(alice).size(), 2u);
    ASSERT_EQ(prompts_to(bob).size(), 1u);
    // bob was asked by alice's answer, one hop further.
    EXPECT_TRUE(
        prompts_to(bob)[0]["text"].get<std::string>().starts_with("[Channel #general \u00b7 from alice"));
    EXPECT_TRUE(channel().spent.empty());
}

TEST_F(ChannelConversations, AClosedMemberIsAnsweredAtOnceAndAReaderAlongMayPass) {
    ASSERT_NO_FATAL_FAILURE(start({{"alice", answers("(pass)")}}, {"alice", "dave"}));
    const std::string alice = tab("alice");
    post("@dave hi");
    // Checked without waiting: the answer for a closed tab is written while the post itself is
    // handled.
    EXPECT_EQ(said(), (std::vector<std::string>{"you person @dave hi",
                                                "dave skipped Its tab is closed: not asked."}));
    EXPECT_TRUE(channel().waiting.empty());
    EXPECT_TRUE(events("tab-message").empty());

    // Untagged: both read along; dave's tab is closed, alice passes quietly.
    post("anyone?");
    ASSERT_TRUE(eventually([&] { return channel().waiting.empty(); }));
    const auto c = channel();
    // Message 1 is the first post, 2 is dave's skip and 3 is "anyone?". Its count of 1 is alice's
    // pass, which leaves no message. dave's skip is written out as a message and is not counted
    // here.
    EXPECT_EQ(c.quiet.at(3), 1u) << testing::shown(run("channels", ordered_json::object()));
    EXPECT_EQ(said().back(), "dave skipped Its tab is closed: not asked.");
    EXPECT_EQ(prompts_to(alice).size(), 1u);
}

TEST_F(ChannelConversations, APostWithTwoUploadsThatNeedsConfirmingGoesThroughOnTheConfirmedRepeat) {
    const std::vector<std::string> seven = {"m1", "m2", "m3", "m4", "m5", "m6", "m7"};
    // None of the seven has a tab. The number in "confirm:7" counts the members addressed, open or
    // not.
    ASSERT_NO_FATAL_FAILURE(start({}, seven));
    const ordered_json files = {{{"name", "a.txt"}, {"upload", "tokenaaaa1"}},
                                {{"name", "b.png"}, {"upload", "tokenbbbb2"}}};
    for (const auto& f : files)
        ASSERT_TRUE(run("channel_upload",
                        {{"id", id()},
                         {"token", f["upload"]},
                         {"data", util::base64_encode("bytes of " + f["name"].get<std::string>())}}));
    // The check is given just the number of files, not their tokens, and must reach the same
    // verdict as the real post that follows.
    const auto check = run("channel_check", {{"id", id()},
                                             {"text", "everyone look"},
                                             {"confirmed", nullptr},
                                             {"replyTo", nullptr},
                                             {"files", 2}});
    EXPECT_EQ(shown(check), "error: confirm:7");
    auto first = run("channel_post", {{"id", id()},
                                      {"text", "everyone look"},
                                      {"confirmed", false},
                                      {"replyTo", nullptr},
                                      {"files", files}});
    EXPECT_EQ(shown(first), "error: confirm:7");
    // A refused post must leave the uploads staged, or the confirmed repeat would find its tokens
    // gone.
    EXPECT_EQ(state_->services->staged_uploads->entries().size(), 2u);

    const ordered_json posted = post("everyone look", true, files);
    ASSERT_TRUE(posted.contains("files")) << posted.dump();
    // Files are listed under the number of their message. The repeat is message 1, so the refused
    // attempt used up no number.
    const auto paths = posted["files"]["1"];
    ASSERT_EQ(paths.size(), 2u);
    for (const auto& p : paths) EXPECT_TRUE(fs::is_regular_file(p.get<std::string>())) << p;
    EXPECT_TRUE(paths[0].get<std::string>().ends_with("a.txt"));
    EXPECT_EQ(trelvin::testing::slurp(paths[1].get<std::string>()), "bytes of b.png");
    // Once posted, the files belong to the channel and nothing may remain staged.
    EXPECT_TRUE(state_->services->staged_uploads->entries().empty());
}

TEST_F(ChannelConversations, ADroppedPromptPassesForAReaderAlongAndInterruptsAnAddressedEntry) {
    ASSERT_NO_FATAL_FAILURE(start({}, {"alice", "bob"}));
    // Not shown: the window keeps their prompts queued.
    const std::string alice = tab("alice", false), bob = tab("bob", false);
    post("anyone?");
    ASSERT_EQ(channel().waiting.size(), 2u);
    // An untagged post gives both members an entry as readers along, so the first one will do.
    const std::string reader = channel().waiting[0].tag;
    // The last argument names the calling window. The same call from the main window is accepted
    // below, so it is the caller that is refused and not the tag.
    EXPECT_EQ(shown(run("channel_dropped", {{"tag", reader}}, "preview")),
              "error: Only a person can do that.");
    // An empty tag, a mention that does not exist and an unknown channel tag all answer null and
    // leave both entries in place.
    for (const char* nothing : {"", "m4", "c1-99"})
        EXPECT_EQ(shown(run("channel_dropped", {{"tag", nothing}})), "null");
    EXPECT_EQ(channel().waiting.size(), 2u);
    EXPECT_EQ(shown(run("channel_dropped", {{"tag", reader}})), "null");
    // For a reader along, a dropped prompt counts as a pass: the entry goes and the quiet count of
    // message 1 rises to 1.
    EXPECT_EQ(channel().quiet.at(1), 1u);
    ASSERT_EQ(channel().waiting.size(), 1u);

    post("@alice and you");
    const std::string tag = channel().waiting.back().tag;
    EXPECT_EQ(waiting(tag)->tab, alice);
    // An addressed member owes an answer, so its entry stays, marked as interrupted and still tied
    // to its tab. No message is written either: the two in the channel are the two posts.
    EXPECT_EQ(shown(run("channel_dropped", {{"tag", tag}})), "null");
    EXPECT_TRUE(waiting(tag)->interrupted);
    EXPECT_EQ(waiting(tag)->tab, alice);
    EXPECT_EQ(said().size(), 2u);
}

TEST_F(ChannelConversations, APromptForAnItemAnotherTabClaimedIsWithdrawn) {
    ASSERT_NO_FATAL_FAILURE(
        start({{"alice", answers("mine", 2000)}, {"bob", answers("bob")}}, {"alice", "bob"}));
    const std::string alice = tab("alice", false), bob = tab("bob", false);
    post("@alice hi");
    ASSERT_TRUE(eventually([&] { return prompts_to(alice).size() == 1; }));
    const std::string prompt = prompts_to(alice)[0]["text"];
    const std::string tag = channel().waiting.at(0).tag;
    // The text carries the tag of an entry that belongs to alice's tab, so sending it from bob's
    // is refused. The entry must come out of this unchanged, because alice's prompt is still good.
    EXPECT_EQ(shown(run("send_prompt", {{"session", bob}, {"prompt", prompt}})), "error: withdrawn: " + tag);
    EXPECT_EQ(waiting(tag)->tab, alice);
    EXPECT_FALSE(waiting(tag)->interrupted);
}

TEST_F(ChannelConversations, AChannelPromptThatFindsItsTabBusyPastTheWaitIsNotSentAndItsEntryInterrupted) {
    ASSERT_NO_FATAL_FAILURE(start({{"alice", "on session/prompt\n  hang\n"}}, {"alice", "bob"}));
    // Shortens the wait for a busy tab so that the test can outlast it. The error text below says
    // 10 minutes whatever is set here.
    state_->tabs->turn_timings.admission_wait = std::chrono::milliseconds(300);
    const std::string alice = tab("alice", false);
    // The agent hangs, so this call gets no answer. send returns without waiting for one, where
    // run would block.
    send("send_prompt", {{"session", alice}, {"prompt", "a long job"}});
    // The log shows that the long turn has reached the agent. Without this, the channel's prompt
    // might be admitted first and the tab would not be busy.
    ASSERT_TRUE(eventually([&] {
        return trelvin::testing::slurp(home_.root() / "alice.log").find("session/prompt") !=
               std::string::npos;
    }));
    post("@alice hi");
    ASSERT_TRUE(eventually([&] { return prompts_to(alice).size() == 1; }));
    const std::string prompt = prompts_to(alice)[0]["text"];
    EXPECT_EQ(
        shown(run("send_prompt", {{"session", alice}, {"prompt", prompt}})),
        "error: Not sent: this tab was still busy with another turn after 10 minutes. Send it again when "
        "it is free.");
    const std::string tag = channel().waiting.at(0).tag;
    EXPECT_TRUE(waiting(tag)->interrupted);
    // The prompt did not become a turn, so the entry must not stay bound to one.
    EXPECT_EQ(waiting(tag)->bound_turn, 0u);
    // The windows hear of it after the answer.
    EXPECT_TRUE(eventually([&] {
        const auto announced = events("channel");
        return !announced.empty() && announced.back()["waiting"][0]["interrupted"] == true;
    }));
}

TEST_F(ChannelConversations, AnAnswerThatCannotBeSavedShowsTheNoticeAndIsPostedOnceSavingWorks) {
    // The 700 ms delay leaves time to block saving between the post, which has to be saved, and
    // the answer, which must not be.
    ASSERT_NO_FATAL_FAILURE(start({{"alice", answers("the answer", 700)}}, {"alice", "bob"}));
    state_->channels->waits.retry = std::chrono::milliseconds(100);
    const std::string alice = tab("alice");
    post("@alice hi");
    const fs::path file = block_saves();
    ASSERT_TRUE(eventually([&] { return notice_shown(); }));
    // The failed save keeps the answer out of the channel in memory as well, so what is shown does
    // not run ahead of the file.
    EXPECT_EQ(channel().turns.size(), 1u);
    fs::remove_all(file);
    ASSERT_TRUE(eventually([&] { return channel().turns.size() == 2; }));
    EXPECT_EQ(said().back(), "alice say the answer");
    // Three more retry intervals of 100 ms. A retry still running after its success would post the
    // answer a second time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(channel().turns.size(), 2u);
    EXPECT_NE(trelvin::testing::slurp(file).find("the answer"), std::string::npos);
}

TEST_F(ChannelConversations, TheCheckAfterATurnInterruptsTheEntryItLeftBehind) {
    ASSERT_NO_FATAL_FAILURE(start({{"alice", answers("lost answer", 700)}}, {"alice", "bob"}));
    // With no retries allowed, the answer stays unposted and its entry would wait for good. The
    // check 400 ms after the turn is then what settles it.
    state_->channels->waits.retry_attempts = 0;
    state_->channels->waits.check = std::chrono::milliseconds(400);
    const std::string alice = tab("alice");
    post("@alice hi");
    const fs::path file = block_saves();
    ASSERT_TRUE(eventually([&] { return notice_shown(); }));
    // Lifted before the check is due, since the interrupted mark has to be saved as well.
    fs::remove_all(file);
    const std::string tag = channel().waiting.at(0).tag;
    ASSERT_TRUE(eventually([&] { return waiting(tag) && waiting(tag)->interrupted; }));
    EXPECT_EQ(waiting(tag)->bound_turn, 0u);
    EXPECT_EQ(waiting(tag)->tab, alice);
    // The check marks the entry and does not bring the answer back, so the post remains the one
    // message.
    EXPECT_EQ(channel().turns.size(), 1u);
}

TEST_F(ChannelConversations, AWaitingChannelPromptIsWithdrawnAsSoonAsTheChannelDropsItsEntry) {
    ASSERT_NO_FATAL_FAILURE(start({{"alice", "on session/prompt\n  hang\n"}}, {"alice", "bob"}));
    const std::string alice = tab("alice", false);
    send("send_prompt", {{"session", alice}, {"prompt", "a long job"}});
    ASSERT_TRUE(eventually([&] {
        return trelvin::testing::slurp(home_.root() / "alice.log").find("session/prompt") !=
               std::string::npos;
    }));
    post("@alice hi");
    ASSERT_TRUE(eventually([&] { return prompts_to(alice).size() == 1; }));
    const std::string tag = channel().waiting.at(0).tag;
    // Waits for the busy tab (ten minutes at most) until the channel changes.
    const int waiting_prompt =
        send("send_prompt", {{"session", alice}, {"prompt", prompts_to(alice)[0]["text"]}});
    // Gives the prompt time to settle into its wait. The loop below then shows that it has not
    // been answered yet, so the later "withdrawn" is not a refusal made at the outset.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto answered = answers_.wait_for(0).value();
    for (const auto& a : answered) EXPECT_NE(a.call, waiting_prompt);
    // Archiving the channel is what drops the entry. An opening brace is enough to tell the
    // returned channel from an error text.
    EXPECT_EQ(shown(run("channel_archive", {{"id", id()}})).substr(0, 1), "{");
    // The hanging turn does not end, so this answer cannot come from the tab becoming free.
    EXPECT_EQ(shown(answer(waiting_prompt)), "error: withdrawn: " + tag);
}

TEST_F(ChannelConversations, AnAgentThatCannotStartAnswersItsEntryWithTheFailure) {
    ASSERT_NO_FATAL_FAILURE(start({}, {"alice", "bob"}));
    // Adds the section that start() left out for alice. Its command names a file that does not
    // exist, so the failure comes when her agent is launched.
    std::ofstream(paths::config_dir() / "config.toml", std::ios::app)
        << "[acp.alice]\ncommand = \"" << (home_.root() / "no-such-agent").string() << "\"\n";
    const std::string alice = tab("alice");
    post("@alice hi");
    ASSERT_TRUE(eventually([&] { return channel().waiting.empty(); }));
    const auto last = channel().turns.back();
    EXPECT_EQ(last.who, "alice");
    EXPECT_EQ(last.kind, app::sessions::TurnKind::Skipped);
    // The prefix is checked alone, as the rest is the reason the launch gave.
    EXPECT_TRUE(last.text.starts_with("Its turn failed: ")) << last.text;
    EXPECT_EQ(last.reply_to, 1u);
}

// The paired phones' pushes, as the relay would queue them.
class RecordingPhones final : public app::phone::PhoneNotices {
public:
    void queue_phone_push(const std::string& tab, app::phone::AttentionKind kind,
                          std::optional<std::string> ask, std::optional<std::string> text) override {
        // Calls may come from another thread than the test's, so the list is locked. A missing ask
        // or text is written as "-", which keeps the four parts of a line in place for comparison.
        std::lock_guard lock(mutex);
        pushes.push_back(tab + " " + std::to_string(static_cast<int>(kind)) + " " + (ask ? *ask : "-") + " " +
                         text.value_or("-"));
    }
    void notify_phones_changed() override { ++changes; }
    std::mutex mutex;
    std::vector<std::string> pushes;
    std::atomic<int> changes{0};
};

TEST_F(ChannelConversations, AnAnswerForThePersonIsPushedToThePhones) {
    auto phones = std::make_shared<RecordingPhones>();
    // Set before start(), because the state that will send the pushes is built there.
    phone_ = phones;
    ASSERT_NO_FATAL_FAILURE(
        start({{"alice", answers("@you it is done")}, {"bob", answers("bob here")}}, {"alice", "bob"}));
    const std::string alice = tab("alice"), bob = tab("bob");
    post("@alice @bob report");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(phones->mutex);
        return phones->pushes.size() >= 2;
    }));
    EXPECT_EQ(channel().turns.size(), 3u);
    std::lock_guard lock(phones->mutex);
    // alice calls the person; bob's answer replies to the person's post.
    ASSERT_EQ(phones->pushes.size(), 2u);
    // Both pushes have the same kind: a reply to the person's own post is announced just like an
    // answer that tags @you. The order in which they arrive is open, so each one is searched for.
    const auto mention = std::to_string(static_cast<int>(app::phone::AttentionKind::Mention));
    EXPECT_NE(std::ranges::find(phones->pushes, alice + " " + mention + " - #general: @you it is done"),
              phones->pushes.end());
    EXPECT_NE(std::ranges::find(phones->pushes, bob + " " + mention + " - #general: bob here"),
              phones->pushes.end());
    EXPECT_GT(phones->changes.load(), 0);
}

TEST_F(ChannelConversations, TheAnswerAnAgentReportsFinishedIsPostedBeforeItsTurnEnds) {
    // The text after its last tool call is the answer; the turn goes on a while.
    const std::string scenario = R"(on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Let me look. "}}
  update {"sessionUpdate":"tool_call","toolCallId":"t1","title":"Read","kind":"read","status":"pending"}
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Found it."}}
  update {"sessionUpdate":"usage_update","used":5,"size":100,"cost":{"amount":0.01,"currency":"USD"}}
  sleep 1500
  reply {"stopReason":"end_turn"}
)";
    // The answer must appear within the 1,500 ms between the usage update and the reply that ends
    // the turn. "Let me look. " precedes the tool call and must not be part of it.
    ASSERT_NO_FATAL_FAILURE(start({{"alice", scenario}}, {"alice", "bob"}));
    const std::string alice = tab("alice");
    post("@alice where?");
    const auto turn_done = [&] {
        for (const auto& e : events("agent-event"))
            if (e["session"] == alice && e.value("kind", "") == "done") return true;
        return false;
    };
    ASSERT_TRUE(eventually([&] { return channel().turns.size() == 2; }));
    EXPECT_EQ(said().back(), "alice say Found it.");
    // Still within its turn; the turn's end posts nothing more.
    EXPECT_FALSE(turn_done());
    ASSERT_TRUE(eventually(turn_done));
    // Leaves time after the turn's end for a second posting to show up, if there were one.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(channel().turns.size(), 2u);
}

TEST_F(ChannelConversations, ADroppedPromptThatCannotBeSavedIsRetriedUntilItIs) {
    ASSERT_NO_FATAL_FAILURE(start({}, {"alice", "bob"}));
    state_->channels->waits.retry = std::chrono::milliseconds(100);
    tab("alice", false);
    post("@alice hi");
    const std::string tag = channel().waiting.at(0).tag;
    const fs::path file = block_saves();
    const std::string refused = shown(run("channel_dropped", {{"tag", tag}}));
    EXPECT_TRUE(refused.starts_with("error: Could not save the channels: ")) << refused;
    // The mark is missing in memory too, as it could not be saved. The call has already answered
    // with the error, so the retry in the background has to set it without being asked again.
    EXPECT_FALSE(waiting(tag)->interrupted);
    fs::remove_all(file);
    ASSERT_TRUE(eventually([&] { return waiting(tag)->interrupted; }));
}

std::vector<app::channels::MentionThread> threads_now(app::state::AppState& state) {
    return state.channels->mention_threads_snapshot();
}

TEST_F(ChannelConversations, AMentionAsksBobAndCarolFromAlicesChatAndTheirAnswersComeBackThreaded) {
    ASSERT_NO_FATAL_FAILURE(start(
        {{"alice", answers("alice")}, {"bob", answers("Build is green.")}, {"carol", answers("Tests pass.")}},
        {"alice"}));
    // Sets the counter so that the tags are known: the next two are m42 for bob and m43 for carol,
    // in the order they are tagged.
    state_->channels->with_data([](app::channels::ChannelData& d) { d.seq = 41; });
    const std::string alice = tab("alice"), bob = tab("bob"), carol = tab("carol");
    const auto asked =
        run("mention_ask", {{"session", alice}, {"text", "@bob @carol status?"}, {"confirmed", false}});
    ASSERT_TRUE(asked) << asked.error();
    ASSERT_EQ(asked->size(), 2u);
    EXPECT_EQ((*asked)[0]["tag"], "m42");
    EXPECT_EQ((*asked)[0]["to"], "bob");
    EXPECT_EQ((*asked)[1]["tag"], "m43");
    EXPECT_EQ((*asked)[1]["to"], "carol");
    EXPECT_EQ((*asked)[0]["at"], (*asked)[1]["at"]);
    EXPECT_EQ((*asked)[0]["from"], "alice");

    // The question is noted in the asking chat under both tags. It has to be in the transcript and
    // in sessions.db, so that it outlives the running tab.
    const std::string note = "[Asked \u00b7 m42 m43]\n\n@bob @carol status?";
    auto asking = finish(runtime_, app::sessions::find_session(*state_->sessions, alice));
    const auto lines = asking->transcript.entries();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().role, app::sessions::TranscriptRole::You);
    EXPECT_EQ(lines.back().text, note);
    const auto rows =
        trelvin::testing::sqlite_rows(paths::config_dir() / "sessions.db", "SELECT payload FROM messages");
    bool stored = false;
    for (const auto& row : rows) stored |= row.find("[Asked \u00b7 m42 m43]") != std::string::npos;
    EXPECT_TRUE(stored) << rows.size() << (rows.empty() ? "" : rows[0]);

    ASSERT_TRUE(eventually([&] { return prompts_to(bob).size() == 1 && prompts_to(carol).size() == 1; }));
    EXPECT_EQ(prompts_to(bob)[0]["replace"], "mention:m42");
    EXPECT_TRUE(prompts_to(carol)[0]["text"].get<std::string>().starts_with(
        "[Mention \u00b7 from the person in alice's chat \u00b7 m43]\n"));
    // The asking tab gets a note and no prompt, so asking costs its agent no turn.
    EXPECT_TRUE(prompts_to(alice).empty());
    ASSERT_TRUE(eventually([&] {
        const auto t = threads_now(*state_);
        return t.size() == 2 && t[0].answer && t[1].answer;
    }));
    const auto t = threads_now(*state_);
    EXPECT_EQ(*t[0].answer, "Build is green.");
    EXPECT_EQ(*t[1].answer, "Tests pass.");
    EXPECT_FALSE(t[0].failed);
    // Waited for separately, because the event may reach the window slightly after the answer is
    // in the data.
    EXPECT_TRUE(eventually([&] {
        for (const auto& m : events("mention"))
            if (m["tag"] == "m43" && m["answer"] == "Tests pass.") return true;
        return false;
    }));
}

TEST_F(ChannelConversations, AnAskNeedsATaggedOpenTabAndConfirmsMoreThanThree) {
    ASSERT_NO_FATAL_FAILURE(start({}, {"alice"}));
    // A tab without an agent name is never asked: the one the start opened.
    for (const auto& open : finish(runtime_, app::sessions::list_sessions(*state_->sessions)))
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            (co_await open->state.write())->agent_name.clear();
        }());
    const std::string alice = tab("alice", false);
    // Five open tabs besides alice's, which is more than the three that may be asked without
    // confirming. @everyone leaves out the asking tab, hence "confirm:5".
    for (const char* name : {"bob", "carol", "dave", "erin", "fay"}) tab(name, false);
    struct Case {
        std::string session;
        std::string text;
        std::string window;
        std::string answer;
    };
    // @Bob finds nobody because names are compared with their case, and @alice because a tab does
    // not ask itself. The closed tab's text has no tag either, which shows that the tab is checked
    // first. The last case differs from a valid one just in its window.
    const std::vector<Case> cases = {
        {alice, "@everyone status?", "main", "error: confirm:5"},
        {alice, "@Bob status?", "main", "error: Nothing to ask."},
        {alice, "@alice status?", "main", "error: Nothing to ask."},
        {"s-gone", "no tag at all", "main", "error: That tab is closed."},
        {alice, "@bob status?", "pet", "error: Only a person can do that."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(run("mention_ask", {{"session", c.session}, {"text", c.text}, {"confirmed", false}},
                            c.window)),
                  c.answer)
            << c.text;
    }
    // No refused ask may leave a thread behind, including the one that merely needed confirming.
    EXPECT_TRUE(threads_now(*state_).empty());
    const auto everyone =
        run("mention_ask", {{"session", alice}, {"text", "@everyone status?"}, {"confirmed", true}});
    ASSERT_TRUE(everyone) << everyone.error();
    EXPECT_EQ(everyone->size(), 5u);
}

TEST_F(ChannelConversations, AnInterruptedMentionIsAskedAgainAndSeenMarksChangeOnlyTheAskingChats) {
    ASSERT_NO_FATAL_FAILURE(start({}, {"alice"}));
    const std::string alice = tab("alice", false), bob = tab("bob", false);
    ASSERT_TRUE(run("mention_ask", {{"session", alice}, {"text", "@bob where?"}, {"confirmed", false}}));
    ASSERT_TRUE(eventually([&] { return prompts_to(bob).size() == 1; }));
    const std::string tag = threads_now(*state_)[0].tag;
    // The mark is set directly in the data, so the test does not need a real interrupted turn.
    state_->channels->with_data([](app::channels::ChannelData& d) { d.threads[0].interrupted = true; });
    EXPECT_EQ(shown(run("mention_reask", {{"tag", tag}})), "null");
    ASSERT_TRUE(eventually([&] { return prompts_to(bob).size() == 2; }));
    // Asking again repeats the same text, so bob's second prompt refers to the same thread.
    EXPECT_EQ(prompts_to(bob)[1]["text"], prompts_to(bob)[0]["text"]);
    EXPECT_FALSE(threads_now(*state_)[0].interrupted);
    EXPECT_TRUE(
        eventually([&] { return !events("mention").empty() && events("mention").back()["rev"] == 1; }));

    // bob was the one asked, not the one asking, so his call answers null and changes nothing.
    EXPECT_EQ(shown(run("mentions_seen", {{"from", "bob"}, {"tags", {tag}}})), "null");
    EXPECT_FALSE(threads_now(*state_)[0].seen);
    const std::size_t before = events("mention").size();
    EXPECT_EQ(shown(run("mentions_seen", {{"from", "alice"}, {"tags", {tag}}})), "null");
    EXPECT_TRUE(threads_now(*state_)[0].seen);
    EXPECT_TRUE(eventually([&] { return events("mention").size() == before + 1; }));
    EXPECT_TRUE(events("mention").back()["seen"]);
    // The thread is already marked as seen, so the repeat must not send another event. The count
    // stays at before + 1, even after a pause that would let a late one arrive.
    EXPECT_EQ(shown(run("mentions_seen", {{"from", "alice"}, {"tags", {tag}}})), "null");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(events("mention").size(), before + 1);

    // Once there is an answer, asking again is refused. An unknown tag gets the same message, so
    // the text does not tell the two cases apart.
    state_->channels->with_data([](app::channels::ChannelData& d) { d.threads[0].answer = "here"; });
    EXPECT_EQ(shown(run("mention_reask", {{"tag", tag}})), "error: Nothing to ask again: it was answered.");
    EXPECT_EQ(shown(run("mention_reask", {{"tag", "m999"}})),
              "error: Nothing to ask again: it was answered.");
}

TEST_F(ChannelConversations, RemovingOwnMessageDeletesItsFilesAndTellsWindowsAndPhones) {
    auto phones = std::make_shared<RecordingPhones>();
    phone_ = phones;
    ASSERT_NO_FATAL_FAILURE(start({}, {"bob"}));
    ASSERT_TRUE(
        run("channel_upload", {{"id", id()}, {"token", "tokenaaaa1"}, {"data", util::base64_encode("a")}}));
    // The post tags nobody, so bob is asked as a reader along. His tab is closed, which adds his
    // skip as message 2.
    const ordered_json posted = post("see file", false, {{{"name", "a.txt"}, {"upload", "tokenaaaa1"}}});
    const std::string file = posted["files"]["1"][0];
    ASSERT_TRUE(fs::is_regular_file(file));
    // Acts on message 1, the person's own. The window is a parameter because the same action is
    // refused or accepted depending on where it comes from.
    const auto act = [&](const std::string& what, ordered_json value, const std::string& window = "main") {
        return shown(run("channel_act", {{"id", id()}, {"n", 1}, {"act", what}, {"value", value}}, window));
    };
    EXPECT_EQ(act("remove", nullptr, "pet"), "error: Only a person can do that.");
    EXPECT_EQ(act("react", "\u2764"), "error: Not one of the reactions.");
    const int before = phones->changes.load();
    const std::string answered = act("pin", nullptr);
    EXPECT_NE(answered.find("\"pinned\":[1]"), std::string::npos) << answered;
    EXPECT_TRUE(eventually([&] {
        return events("channel").back().value("pinned", ordered_json()) == ordered_json::array({1});
    }));
    EXPECT_GT(phones->changes.load(), before);
    const std::string removed = act("remove", nullptr);
    // The removed message takes its files and its pin with it. Both keys vanish from the answer
    // instead of staying behind empty.
    EXPECT_EQ(removed.find("\"files\""), std::string::npos) << removed;
    EXPECT_EQ(removed.find("\"pinned\""), std::string::npos) << removed;
    EXPECT_FALSE(fs::exists(file));
    // bob's tab is closed: only its answer saying so is left.
    ASSERT_EQ(channel().turns.size(), 1u);
    // The remaining message keeps its number. Moving it up to 1 would break replies and marks that
    // refer to messages by number.
    EXPECT_EQ(channel().turns[0].n, 2u);
}

TEST_F(ChannelConversations, ClosingBobsTabTurnsEachOfHisWaitingEntriesIntoASkippedMessage) {
    ASSERT_NO_FATAL_FAILURE(start({}, {"bob"}));
    const std::string alice = tab("alice", false), bob = tab("bob", false);
    post("anyone?");
    post("@bob and you?");
    // Both entries are bob's. alice has an open tab but is not a member, so neither post asks her.
    ASSERT_EQ(channel().waiting.size(), 2u);
    ASSERT_TRUE(run("close_session", {{"session", bob}, {"archive", false}, {"dropCopy", false}}));
    // Holds as soon as the close has answered, so no entry waits for a tab that is gone. The event
    // is awaited below, since the windows may hear of it later.
    EXPECT_TRUE(channel().waiting.empty());
    EXPECT_EQ(said(), (std::vector<std::string>{"you person anyone?", "you person @bob and you?",
                                                "bob skipped Its tab was closed before it answered.",
                                                "bob skipped Its tab was closed before it answered."}));
    EXPECT_TRUE(eventually([&] { return events("channel").back()["turns"].size() == 4; }));
}

}  // namespace
}  // namespace trelvin::desktop
