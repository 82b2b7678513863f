// The tab tools on the state the running application builds, reached as an
// agent reaches them: MCP's own SDK client on the tool bridge with a tab's
// token. The tabs run the fake agent; the paired phones are a recording
// double.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "sessions/manager.hpp"
#include "support/app_commands.hpp"
#include "testing/async_run.hpp"
#include "testing/mcp_sdk_client.hpp"
#include "testing/sqlite_rows.hpp"

namespace trelvin::desktop {
namespace {

using app::phone::AttentionKind;
using json::ordered_json;
using trelvin::testing::mcp_sdk_call;

// Drives the tab tools through real bridge calls and checks the traces each call leaves: the
// reply, the phone pushes, the tool-use blocks in sessions.db and the window's agent-event
// entries. The fixture puts its recorder in place, then starts the application; `running_tab`
// prepares a tab and `client` sends the steps under that tab's token. Because the scripted agent
// only ends its turns, every tool call under test comes from `client`. The recorder is shared
// between the application and the test, so its list is kept under a mutex.
class RecordingPhone final : public app::phone::PhoneNotices {
public:
    struct Push {
        std::string tab;
        AttentionKind kind;
        std::optional<std::string> ask;
        std::optional<std::string> text;
        // Lets a test compare the whole list at once, so a missing, extra or reordered push fails
        // as well as a wrong field.
        bool operator==(const Push&) const = default;
    };
    void queue_phone_push(const std::string& tab, AttentionKind kind, std::optional<std::string> ask,
                          std::optional<std::string> text) override {
        std::lock_guard lock(mutex_);
        pushes_.push_back({tab, kind, std::move(ask), std::move(text)});
    }
    void notify_phones_changed() override {}
    // Returns a copy made under the lock, so the caller can compare it while further pushes
    // arrive.
    std::vector<Push> pushes() const {
        std::lock_guard lock(mutex_);
        return pushes_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Push> pushes_;
};

class TabToolsOfTheApp : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        // The skip returns from SetUp here, before any application is started, and gtest then
        // leaves the test body out.
        if (!trelvin::testing::mcp_sdk_ready()) GTEST_SKIP() << "node or the MCP SDK is missing";
        phone_ = recorder_;
        // A fatal failure inside the helper only returns from the helper; the wrapper makes it end
        // SetUp too.
        ASSERT_NO_FATAL_FAILURE(
            start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    }

    // A tab whose agent has started (one turn done); opened by `parent` when given.
    std::string running_tab(const std::optional<std::string>& parent = std::nullopt) {
        const std::string tab = new_fake_tab(folder_);
        if (parent)
            trelvin::testing::finish(runtime_, [&]() -> boost::asio::awaitable<void> {
                // The coroutine reaches `tab` and `parent` through the closure, a temporary that
                // lasts until the end of this full expression, so the work has to finish within
                // the `finish` call.
                auto session = co_await app::sessions::find_session(*state_->sessions, tab);
                auto state = co_await session->state.write();
                // Set before the first prompt, so the tab already counts as a child when its turn
                // runs.
                state->parent = *parent;
            }());
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(trelvin::testing::shown(run("send_prompt", {{"session", tab}, {"prompt", "hi"}})), "null");
        return tab;
    }

    ordered_json client(const std::string& tab, const std::vector<std::string>& steps) {
        return trelvin::testing::run_mcp_sdk_client(*state_->bridge.url,
                                                    state_->bridge.tokens->token_for(tab), steps);
    }

    // The stored tool-use blocks named `name`, in order.
    std::vector<ordered_json> stored_uses(const std::string& name) {
        // Filters by tool name only, not by tab: with two tabs open, the blocks of both come back,
        // in the order their messages were stored.
        std::vector<ordered_json> out;
        for (const auto& row : trelvin::testing::sqlite_rows(paths::config_dir() / "sessions.db",
                                                             "SELECT payload FROM messages ORDER BY id")) {
            const auto message = ordered_json::parse(row);
            for (const auto& block : message["content"])
                if (block.value("type", "") == "tool_use" && block.value("name", "") == name) {
                    EXPECT_EQ(message["role"], "assistant");
                    out.push_back(block);
                }
        }
        return out;
    }

    std::shared_ptr<RecordingPhone> recorder_ = std::make_shared<RecordingPhone>();
};

// Reads the first content block only; a block without text gives "".
std::string text_of(const ordered_json& result) { return result["content"][0].value("text", ""); }

TEST_F(TabToolsOfTheApp, ToolsListNamesTheTabToolsAmongTheCoreToolsInNameOrder) {
    const std::string tab = running_tab();
    const auto out = client(tab, {"list"});
    // Checked first because indexing a const JSON object with a missing key is undefined; the dump
    // then shows what the client returned instead.
    ASSERT_TRUE(out.contains("steps")) << out.dump();
    const auto names = out["steps"][0].get<std::vector<std::string>>();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Looks only for presence, so further tools may join the list as long as it stays sorted.
    for (const char* tool : {"ask", "flag", "open_tabs", "run_query"})
        EXPECT_NE(std::find(names.begin(), names.end(), tool), names.end()) << tool;
}

TEST_F(TabToolsOfTheApp, AskPushesOnlyForATabWithoutAParentAndKeepsTheCallAsSent) {
    const std::string tab = running_tab();
    const std::string child = running_tab(tab);
    // The stray spaces and the newline matter: the push must carry the trimmed "Ship it now?",
    // while the stored call must keep them.
    const ordered_json asked = {{"question", "  Ship it now?\n"}, {"choices", {"Yes, ship it", " Not yet"}}};
    // Five choices, one over the limit of four.
    const ordered_json refused = {{"question", "Which?"}, {"choices", {"a", "b", "c", "d", "e"}}};

    auto out = client(tab, {mcp_sdk_call("ask", asked), mcp_sdk_call("ask", refused)});
    ASSERT_TRUE(out.contains("steps")) << out.dump();
    // A reply that leaves out isError counts as a success.
    EXPECT_EQ(out["steps"][0].value("isError", false), false);
    EXPECT_TRUE(text_of(out["steps"][0]).starts_with("Asked. The person sees it in this chat as a card"));
    EXPECT_EQ(out["steps"][1].value("isError", false), true);
    EXPECT_EQ(text_of(out["steps"][1]), "At most 4 choices; the person can always type their own.");

    const ordered_json from_child = {{"question", "Use the staging database?"}, {"replaces_earlier", true}};
    out = client(child,
                 {mcp_sdk_call("ask", from_child), mcp_sdk_call("flag", {{"kind", "risk"}, {"text", "x"}})});
    ASSERT_TRUE(out.contains("steps")) << out.dump();
    EXPECT_EQ(out["steps"][0].value("isError", false), false);
    EXPECT_EQ(
        text_of(out["steps"][1]),
        "Flagged. The person sees it on this turn and in their list until they acknowledge it. Carry on.");

    // The child's question goes to its opener first: no push for it.
    EXPECT_EQ(
        recorder_->pushes(),
        (std::vector<RecordingPhone::Push>{{tab, AttentionKind::Question, std::nullopt, "Ship it now?"}}));
    const auto uses = stored_uses("ask");
    // Three ask calls were sent; the refused one leaves no block, which makes two.
    ASSERT_EQ(uses.size(), 2u);
    // Key order counts in an ordered_json comparison, and no default may have been filled in:
    // `asked` has no replaces_earlier.
    EXPECT_EQ(uses[0]["input"], asked);
    EXPECT_EQ(uses[1]["input"], from_child);
    for (const auto& use : uses) {
        const std::string id = use["id"];
        ASSERT_TRUE(id.starts_with("ask_")) << id;
        // The size check demands at least one digit, since all_of is true for an empty range:
        // "ask_12" passes on "12", a bare "ask_" fails.
        EXPECT_TRUE(id.size() > 4 && std::all_of(id.begin() + 4, id.end(), ::isdigit)) << id;
    }
}

// The window hears of every accepted ask and flag call with its calling
// tab, whatever the agent program titles the call; refused calls stay
// unheard.
TEST_F(TabToolsOfTheApp, EachAcceptedAskAndFlagIsAnnouncedForItsTab) {
    const std::string tab = running_tab();
    const ordered_json asked = {{"question", "Ship it now?"}, {"choices", {"Yes"}}};
    // The second call has a blank question and the fourth a capitalised kind; both must be
    // refused, so two events are expected from four calls.
    const auto out = client(tab, {mcp_sdk_call("ask", asked), mcp_sdk_call("ask", {{"question", " "}}),
                                  mcp_sdk_call("flag", {{"kind", "risk"}, {"text", "  Untested path. "}}),
                                  mcp_sdk_call("flag", {{"kind", "Risk"}, {"text", "x"}})});
    ASSERT_TRUE(out.contains("steps")) << out.dump();
    auto said = [&] {
        std::vector<ordered_json> found;
        for (const auto& e : events("agent-event"))
            if (e.value("kind", "") == "ask" || e.value("kind", "") == "flag") found.push_back(e);
        return found;
    };
    // Events may arrive after the client has returned, so this polls for at least two; the exact
    // count below then catches a surplus one.
    ASSERT_TRUE(trelvin::testing::eventually([&] { return said().size() >= 2; }));
    const auto got = said();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["session"], tab);
    EXPECT_EQ(got[0]["kind"], "ask");
    // Unlike the stored block, the announced input is filled out: replaces_earlier appears as
    // false though the caller left it out.
    EXPECT_EQ(
        got[0]["input"],
        ordered_json({{"question", "Ship it now?"}, {"choices", {"Yes"}}, {"replaces_earlier", false}}));
    // The announced question is the one recorded for the tab.
    const auto uses = stored_uses("ask");
    ASSERT_EQ(uses.size(), 1u);
    EXPECT_EQ(got[0]["id"], uses[0]["id"]);
    EXPECT_EQ(got[1]["session"], tab);
    EXPECT_EQ(got[1]["kind"], "flag");
    // The text was sent as "  Untested path. " and is announced without its outer spaces.
    EXPECT_EQ(got[1]["input"], ordered_json({{"kind", "risk"}, {"text", "Untested path."}}));
}

}  // namespace
}  // namespace trelvin::desktop
