// The see_app tool on the state the running application assembles, with a
// scripted main window answering "see_app" as the page does: the
// description for the tab on screen, the other-tab sentence for a tab that
// is not.
#include "app_control/see_tool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_control/invoke.hpp"
#include "sessions/manager.hpp"
#include "state/app_state.hpp"
#include "support/app_control_fixture.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/mcp_sdk_client.hpp"

namespace trelvin::testing {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;

// The tests compare these texts whole, so a changed character fails them. This one and kOther are
// what the scripted window sends; kNoScreenshot and kTryAgain are added on the tool's side.
constexpr const char* kDescription = "Space: proj (/home/p/proj)\nTab: \u201cMine\u201d \u00b7 agent a-1";
constexpr const char* kOther =
    "The person is looking at another tab, not yours: nothing of it is shown to you.";
// The leading newline lets this follow directly on a description or on the sentence about a window
// that did not describe itself.
constexpr const char* kNoScreenshot = "\n(No screenshot: screenshots are macOS only for now.)";
constexpr const char* kTryAgain =
    "The window did not describe itself (still loading, or signed out). Try again, or pass screenshot: true "
    "to look at it.";

// Two tabs share one space and one folder, so what sets them apart for the tool is which one is on
// screen. Each call goes out as a "see_app" request to the scripted window, and the tool's text is
// built from the answer.
class SeeAppTest : public AppControlFixture {
protected:
    void SetUp() override {
        // A fatal failure inside a helper returns from the helper alone. The wrapper makes it end
        // SetUp too, before the lines below use a state that was never built.
        ASSERT_NO_FATAL_FAILURE(start_app());
        shown_ = add_tab("proj", git_.root(), "Mine");
        hidden_ = add_tab("proj", git_.root(), "Other");
        // The tab on screen is set explicitly, so the tests do not depend on which tab was added
        // first or last.
        finish(runtime_, app::sessions::set_active_tab(*state_->sessions, shown_->id));
        tool_ = app::app_control::see_tool::make_see_app_tool(state_->app_control);
        window_answers_as_the_page();
    }
    // The page's answer: its own tab's description, the other-tab sentence,
    // or the tab on screen with the no-tab line.
    void window_answers_as_the_page() {
        // The script reads hidden_ when a request arrives, not when it is installed, so both tabs
        // must be set before the first call.
        window_->set_script([this](const ordered_json& request) {
            const auto& session = request["args"]["session"];
            ordered_json text = kDescription;
            // A null session means a caller without a tab. The line about having no tab is part of
            // the window's answer here, so the tool has only to pass it on. The tab on screen
            // matches neither branch and keeps the plain description.
            if (session.is_null())
                text =
                    std::string("You have no tab of your own; this is the tab on screen.\n") + kDescription;
            else if (session == hidden_->id)
                text = kOther;
            // The answer repeats the request's id, which ties it to the call that is waiting.
            return std::vector<ordered_json>{ok_answer(request["id"].get<std::uint64_t>(), text)};
        });
    }
    void window_answers(std::function<ordered_json(std::uint64_t id)> answer) {
        // This replaces the script from SetUp. `answer` is captured by value because the script
        // runs after this method has returned.
        window_->set_script([answer](const ordered_json& request) {
            return std::vector<ordered_json>{answer(request["id"].get<std::uint64_t>())};
        });
    }

    app::sessions::SessionPtr shown_;
    app::sessions::SessionPtr hidden_;
};

TEST_F(SeeAppTest, AnswersForTheTabOnScreenAnotherTabAndNoTab) {
    struct Case {
        const char* what;
        ordered_json args;
        int from;  // 0 on screen, 1 not on screen, 2 no tab
        std::string text;
        // No case sets this to true: the sentence about another tab is an ordinary answer, not an
        // error.
        bool error = false;
    };
    const Case cases[] = {
        {"on screen", ordered_json::object(), 0, kDescription},
        {"unknown keys are ignored", {{"zoom", 2}}, 0, kDescription},
        {"on screen with a screenshot", {{"screenshot", true}}, 0, std::string(kDescription) + kNoScreenshot},
        {"not on screen", ordered_json::object(), 1, kOther},
        {"not on screen with a screenshot", {{"screenshot", true}}, 1, kOther},
        {"no tab", ordered_json::object(), 2,
         std::string("You have no tab of your own; this is the tab on screen.\n") + kDescription},
        {"no tab with a screenshot",
         {{"screenshot", true}},
         2,
         std::string("You have no tab of your own; this is the tab on screen.\n") + kDescription +
             kNoScreenshot},
    };
    // The order has to match the numbers in Case::from, with the null pointer at 2 for no tab.
    const app::sessions::SessionPtr tabs[] = {shown_, hidden_, nullptr};
    for (const Case& c : cases) {
        const auto out = call(c.args, tabs[c.from]);
        EXPECT_EQ(out.text, c.text) << c.what;
        EXPECT_EQ(out.is_error, c.error) << c.what;
    }
    // One request is expected per case, in case order, so index 5 below is the first "no tab"
    // case.
    const auto sent = window_->wait_for(std::size(cases));
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)[0]["cmd"], "see_app");
    // The whole `args` object is compared, so an additional key would fail here. For no tab the
    // session is sent as null and not left out.
    EXPECT_EQ((*sent)[0]["args"].dump(), ordered_json({{"session", shown_->id}}).dump());
    EXPECT_EQ((*sent)[5]["args"].dump(), R"({"session":null})");
}

TEST_F(SeeAppTest, ReadsOnlyABooleanAndTakesAnyOtherAnswerAsEmpty) {
    // The string "yes" is refused and not read as true, and the refusal comes before the window is
    // asked, as the empty event list shows.
    const auto bad = call({{"screenshot", "yes"}}, shown_);
    EXPECT_TRUE(bad.is_error);
    EXPECT_TRUE(bad.text.starts_with("bad input: ")) << bad.text;
    EXPECT_TRUE(window_->events().empty());

    // These answers are successful but hold no text. They give an empty result without an error,
    // unlike a failed answer, which gives the try-again sentence.
    for (const ordered_json& answer :
         {ordered_json(42), ordered_json(nullptr), ordered_json{{"text", "x"}}}) {
        window_answers([answer](std::uint64_t id) { return ok_answer(id, answer); });
        const auto out = call(ordered_json::object(), shown_);
        EXPECT_EQ(out.text, "") << answer.dump();
        EXPECT_FALSE(out.is_error) << answer.dump();
    }
}

TEST_F(SeeAppTest, AWindowThatFailsGivesTheTryAgainSentenceUnlessAScreenshotIsAsked) {
    // The window's own error, "boom", does not reach the caller: the expected texts below hold
    // only the tool's sentences.
    window_answers([](std::uint64_t id) {
        return ordered_json{{"id", id}, {"ok", false}, {"error", "boom"}};
    });
    auto failed = call(ordered_json::object(), shown_);
    EXPECT_EQ(failed.text, kTryAgain);
    EXPECT_TRUE(failed.is_error);
    // With a screenshot asked for, the same failure is not an error. The advice to pass
    // `screenshot: true` is dropped, as the caller already did.
    auto pictured = call({{"screenshot", true}}, shown_);
    EXPECT_EQ(
        pictured.text,
        std::string("The window did not describe itself (still loading, or signed out).") + kNoScreenshot);
    EXPECT_FALSE(pictured.is_error);
    // The caller's tab is open and not on screen: no picture is attempted.
    pictured = call({{"screenshot", true}}, hidden_);
    EXPECT_EQ(pictured.text, "The window did not describe itself (still loading, or signed out).");

    // A window that does not exist gives the same result as one that answers with a failure.
    window_->set_exists(false);
    failed = call(ordered_json::object(), shown_);
    EXPECT_EQ(failed.text, kTryAgain);
    EXPECT_TRUE(failed.is_error);
}

TEST_F(SeeAppTest, ASilentWindowIsGivenUpAfterFiveSeconds) {
    // An empty list means the window takes the request and sends nothing back.
    window_->set_script([](const ordered_json&) { return std::vector<ordered_json>{}; });
    const auto out = call(ordered_json::object(), shown_);
    EXPECT_EQ(out.text, kTryAgain);
    EXPECT_TRUE(out.is_error);
    // The request that was given up must leave the pending table, or entries would pile up with
    // each silent window.
    EXPECT_EQ(requests_->pending(), 0u);
    EXPECT_EQ(app::app_control::see_tool::kSeeAppLimit, std::chrono::seconds(5));
}

// Offered over the bridge the app assembles, as MCP's own SDK client sees
// it; each call carries its own tab.
TEST_F(SeeAppTest, IsOfferedOverTheBridgeWithItsSchema) {
    // Parsing and dumping the expected text removes its line breaks and indentation. Key order
    // survives in an ordered_json, so a reordered schema fails as well.
    EXPECT_EQ(
        tool_->input_schema().dump(),
        ordered_json::parse(R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"Input",
                "type":"object","properties":{"screenshot":{"description":"Also return a PNG of the Trelvin window, when the text is not enough\n(a layout, a colour, a chart). Costs far more than the text.","type":"boolean","default":false}}})")
            .dump());
    EXPECT_TRUE(
        tool_->description().starts_with("See what the person sees in the Trelvin window right now: "));
    EXPECT_TRUE(tool_->description().ends_with("it works only while your tab is the one on screen."));

    // The schema and description are already checked at this point, so a machine without node
    // skips the bridge part alone.
    if (!mcp_sdk_ready()) GTEST_SKIP() << "node or the MCP SDK is missing; run scripts/setup";
    ASSERT_TRUE(state_->bridge.url);
    // The results in `steps` follow the order of this list: the tool names, a plain call, one with
    // a screenshot and one with a bad input. The caller's tab is known from the token, since the
    // arguments never name it.
    const auto mine = run_mcp_sdk_client(
        *state_->bridge.url, state_->bridge.tokens->token_for(shown_->id),
        {"list", mcp_sdk_call("see_app", ordered_json::object()),
         mcp_sdk_call("see_app", {{"screenshot", true}}), mcp_sdk_call("see_app", {{"screenshot", 1}})});
    ASSERT_FALSE(mine.contains("error")) << mine.dump();
    bool offered = false;
    for (const auto& name : mine["steps"][0]) offered = offered || name == "see_app";
    EXPECT_TRUE(offered);
    EXPECT_EQ(mine["steps"][1]["content"][0]["text"], kDescription);
    EXPECT_EQ(mine["steps"][2]["content"][0]["text"], std::string(kDescription) + kNoScreenshot);
    // The number 1 is not taken for true.
    EXPECT_EQ(mine["steps"][3]["isError"], true);

    // The same arguments under the hidden tab's token give the other-tab sentence, without a note
    // on screenshots.
    const auto other = run_mcp_sdk_client(*state_->bridge.url, state_->bridge.tokens->token_for(hidden_->id),
                                          {mcp_sdk_call("see_app", {{"screenshot", true}})});
    ASSERT_FALSE(other.contains("error")) << other.dump();
    EXPECT_EQ(other["steps"][0]["content"][0]["text"], kOther);
    EXPECT_NE(other["steps"][0]["isError"], true);
}

}  // namespace
}  // namespace trelvin::testing
