// The test window keeps a tab's prompts as the front-end does: the queue
// rules of "tab-message", and sending once the tab can take a prompt.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/test_window.hpp"

namespace {

using trelvin::json::ordered_json;
using trelvin::testing::PromptQueues;
using trelvin::testing::read_tab_message;
using trelvin::testing::TabMessage;
using trelvin::testing::TestWindow;

// Two levels are tested here: a bare PromptQueues fed TabMessage values, and a whole TestWindow
// fed the JSON events it reads. The helpers msg, tab and message all build input for the one tab
// "t", so it meets in a single queue. Each queue case starts from a fresh PromptQueues, while the
// steps of the window test share one window, so a step's result depends on the steps before it.
TabMessage msg(std::string text, std::optional<std::string> replace = std::nullopt, bool update = false) {
    return {"t", std::move(text), std::move(replace), update};
}

std::vector<std::string> texts(const std::vector<trelvin::testing::QueuedPrompt>& queue) {
    std::vector<std::string> out;
    for (const auto& q : queue) out.push_back(q.text);
    return out;
}

TEST(TestWindowQueue, TabMessagesFollowTheWindowsRules) {
    struct Case {
        const char* name;
        std::vector<TabMessage> messages;
        std::vector<std::string> kept;
        // The person stops the tab after the first `pause_after` messages.
        std::optional<std::size_t> pause_after = std::nullopt;
        bool paused = false;
    };
    // In the first case the queue is a, list v1, b when "list v2" arrives. Its key matches the
    // second entry, and only that entry's text is overwritten, so the place is kept. In the pause
    // cases, an update with empty text returns before the pause is cleared, while an update with
    // text clears it first and is dropped afterwards.
    const std::vector<Case> cases = {
        {"a replace key stands once, in its latest version, keeping its place",
         {msg("a"), msg("list v1", "approvals:t"), msg("b"), msg("list v2", "approvals:t")},
         {"a", "list v2", "b"}},
        {"an empty text under a queued key removes it", {msg("x", "k"), msg("", "k")}, {}},
        {"an update with an empty text removes the queued message", {msg("x", "k"), msg("", "k", true)}, {}},
        {"an update refreshes only what is still queued", {msg("late", "k", true)}, {}},
        {"an update refreshes a queued message", {msg("v1", "k"), msg("v2", "k", true)}, {"v2"}},
        {"an empty text with a key and nothing queued is dropped", {msg("", "k")}, {}},
        {"messages without a key are all kept", {msg("a"), msg("a")}, {"a", "a"}},
        {"a removal leaves a stopped queue paused", {msg("x", "k"), msg("", "k", true)}, {}, 1, true},
        {"a dropped update still un-pauses the queue", {msg("late", "k", true)}, {}, 0, false},
        {"a new message un-pauses the queue", {msg("x"), msg("y")}, {"x", "y"}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PromptQueues q;
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            // An empty pause_after equals no index, so those cases never pause. With 1 the pause
            // falls between the first and second message, with 0 before any message.
            if (c.pause_after == i) q.pause("t");
            q.receive(c.messages[i]);
        }
        EXPECT_EQ(texts(q.queued("t")), c.kept);
        EXPECT_EQ(q.is_paused("t"), c.paused);
    }
}

TEST(TestWindowQueue, ReadsOnlyMessagesForATab) {
    EXPECT_FALSE(read_tab_message(ordered_json::parse(R"({"id":"","text":"hi"})")));
    EXPECT_FALSE(read_tab_message(ordered_json::parse(R"({"id":"t","text":5})")));
    // A bare JSON string is no object, so it is refused before any key is looked up.
    EXPECT_FALSE(read_tab_message(ordered_json("text")));
    auto read = read_tab_message(ordered_json::parse(R"({"id":"t","text":"hi"})"));
    ASSERT_TRUE(read);
    // Keys that are absent leave the defaults: no replace key, and not an update.
    EXPECT_EQ(read->replace, std::nullopt);
    EXPECT_FALSE(read->update);
}

// The string id, title and status are what make the window accept this as a tab's record. Of the
// spend, it reads only "paused".
ordered_json tab(const std::string& status, bool spend_paused = false) {
    return {{"id", "t"},
            {"title", "T"},
            {"status", status},
            {"spend", {{"tokens", 0}, {"usd", 0.0}, {"paused", spend_paused}}}};
}
ordered_json message(const std::string& text, std::optional<std::string> replace = std::nullopt,
                     bool update = false) {
    // A null "replace" is not a string, so it is read as no key at all and the message joins the
    // end of the queue.
    ordered_json m = {{"id", "t"}, {"text", text}, {"replace", nullptr}, {"update", update}};
    if (replace) m["replace"] = *replace;
    return m;
}

TEST(TestWindowQueue, SendsOneAtATimeWhenTheTabCanTakeIt) {
    // The application answers a prompt by putting the tab to work, on the
    // sender's own thread, before the window sends the next one.
    std::vector<std::string> given;
    // The sender needs the window it is passed to, so it goes through this pointer, which must be
    // set before the first event can let a prompt go.
    TestWindow* self = nullptr;
    TestWindow window([&](const TestWindow::Sent& s) {
        given.push_back(s.text);
        // The window calls the sender with its mutex released, so this nested emit does not
        // deadlock. It marks the tab as working, which holds the next prompt until a later step
        // frees the tab.
        self->emit("session-event", tab("working"));
    });
    self = &window;

    struct Step {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> sent;  // everything sent so far
        std::vector<std::string> queued;
    };
    const std::vector<Step> steps = {
        {"a tab the window has not shown takes nothing",
         [&] { window.emit("tab-message", message("a")); },
         {},
         {"a"}},
        {"a working tab takes nothing", [&] { window.show_tab(tab("working")); }, {}, {"a"}},
        {"the person's prompt waits behind it", [&] { window.submit("t", "mine"); }, {}, {"a", "mine"}},
        {"an idle tab takes the first", [&] { window.emit("session-event", tab("idle")); }, {"a"}, {"mine"}},
        {"the next goes when it is idle again",
         [&] { window.emit("session-event", tab("done")); },
         {"a", "mine"},
         {}},
        {"a stop pauses the queue",
         [&] {
             window.stop("t");
             window.emit("tab-message", message("b"));
             // Receiving "b" cleared the first stop, and "b" stayed queued only because the tab
             // was still working on "mine". Without this second stop the idle record below would
             // send it.
             window.stop("t");
             window.emit("session-event", tab("idle"));
         },
         {"a", "mine"},
         {"b"}},
        {"a removal does not un-pause",
         [&] { window.emit("tab-message", message("", "k", true)); },
         {"a", "mine"},
         {"b"}},
        {"a paused spend holds what a message un-paused",
         [&] {
             // The paused spend must be shown first. The tab is already idle, so "c" arriving
             // before it would clear the stop and let "b" go at once.
             window.emit("session-event", tab("idle", true));
             window.emit("tab-message", message("c"));
         },
         {"a", "mine"},
         {"b", "c"}},
        {"blocked holds too",
         [&] { window.emit("session-event", tab("blocked")); },
         {"a", "mine"},
         {"b", "c"}},
        {"a free tab takes the next",
         [&] { window.emit("session-event", tab("failed")); },
         {"a", "mine", "b"},
         {"c"}},
        {"a closed tab keeps nothing", [&] { window.close("t"); }, {"a", "mine", "b"}, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        std::vector<std::string> sent;
        for (const auto& x : window.sent()) sent.push_back(x.text);
        EXPECT_EQ(sent, s.sent);
        // Sending ends before the step's call returns, so no wait is needed. The sender must have
        // been given the same prompts, in the same order, as the window recorded.
        EXPECT_EQ(given, s.sent);
        EXPECT_EQ(texts(window.queued("t")), s.queued);
    }
    // The flag tells the origins apart: "a" came as a tab-message, "mine" through submit.
    EXPECT_EQ(window.sent()[0], (TestWindow::Sent{"t", "a", true}));
    EXPECT_EQ(window.sent()[1], (TestWindow::Sent{"t", "mine", false}));
}

}  // namespace
