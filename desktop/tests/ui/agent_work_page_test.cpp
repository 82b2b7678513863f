// What an agent's turn leaves behind, in the real window on a private X
// server with real git and the fake agent: the checkpoint taken before a
// prompt, listed with the two files its turn changed, one file's diff shown
// and reverted, and the whole folder restored from the turn after the
// question (contents checked on disk); a picture the answer names shown
// inline (its pixels read back from the window's picture) beside raw HTML
// that runs nothing; a sub-agent the agent started listed and stopped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/png_pixels.hpp"
#include "support/workspace_page.hpp"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class AgentWorkPage : public trelvin::testing::WorkspacePage {
protected:
    // A tab of the fake agent on the project folder, shown.
    void open_tab() {
        ASSERT_NO_FATAL_FAILURE(start_app());
        const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
        ASSERT_EQ(made["ok"], true) << made.dump();
        tab_ = made["value"]["id"].get<std::string>();
        ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
        eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
        const json active =
            trelvin::testing::read_until([&] { return invoke("list_agents")["value"]["active"]; },
                                         [&](const json& v) { return v == tab_; }, 500);
        ASSERT_EQ(active, tab_);
        ASSERT_TRUE(shows(".composer textarea"));
    }

    json checkpoints() { return invoke("checkpoints")["value"]; }

    std::string tab_;
};

TEST_F(AgentWorkPage, ATurnsCheckpointIsComparedRevertedAndRestored) {
    // The turn takes long enough for the test to change the files in it.
    configure(
        "on session/prompt\n  sleep 2000\n"
        "  update "
        "{\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":\"text\",\"text\":\"Done.\"}}\n"
        "  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(make_repository());
    std::ofstream(folder_ / "a.txt") << "one\n";
    std::ofstream(folder_ / "b.txt") << "two\n";
    trelvin::testing::ChildOptions options;
    options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}};
    options.cwd = folder_;
    const auto added = trelvin::testing::run_script(
        "git add a.txt b.txt && git -c user.name=T -c user.email=t@example.com commit -q -m files", options);
    ASSERT_TRUE(added && added->exit_code == 0) << (added ? added->err : std::string("no git"));
    ASSERT_NO_FATAL_FAILURE(open_tab());

    ASSERT_NO_FATAL_FAILURE(send_prompt("Change two files"));
    const json taken = trelvin::testing::read_until([&] { return checkpoints(); },
                                                    [](const json& v) { return v.size() == 1; }, 500);
    ASSERT_EQ(taken.size(), 1u) << taken.dump();
    std::ofstream(folder_ / "a.txt") << "one changed\n";
    std::ofstream(folder_ / "c.txt") << "new\n";
    ASSERT_TRUE(shows(".rail li.active .status.done"));

    // Once the turn is counted, its prompt offers the way back.
    ASSERT_TRUE(shows(".msg.user .turn-restore"));
    const json listed = checkpoints();
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["label"], "Change two files");
    EXPECT_EQ(listed[0]["files"], json::array({"a.txt", "c.txt"})) << listed.dump();

    // The pane lists it with its files; one file's diff is shown, then reverted.
    click(".pane-head .checkpoints-toggle");
    ASSERT_TRUE(shows(".checkpoint-row"));
    EXPECT_EQ(text_of(".checkpoint-row .checkpoint-label"), "Change two files");
    EXPECT_EQ(text_of(".checkpoint-row .checkpoint-note"), "2 files changed");
    click(".checkpoint-row");
    ASSERT_TRUE(shows(".checkpoint-file"));
    EXPECT_EQ(eval("return [...document.querySelectorAll('.checkpoint-file')].map(e => e.textContent);"),
              json::array({"a.txt", "c.txt"}));
    click(".checkpoint-file[data-path='a.txt']");
    ASSERT_TRUE(
        holds("(document.querySelector('.checkpoint-diff[data-path=\"a.txt\"]')?.textContent ?? '')"
              ".includes('one changed')"))
        << text_of(".checkpoints-panel");
    shot("checkpoint-diff");
    click(".checkpoint-revert[data-path='a.txt']");
    ASSERT_TRUE(shows(".checkpoint-reverted"));
    EXPECT_EQ(read_file(folder_ / "a.txt"), "one\n");
    EXPECT_EQ(read_file(folder_ / "c.txt"), "new\n");
    ASSERT_TRUE(shows(".checkpoint-same"));

    // The whole checkpoint from the turn: asked first, and a "no" changes nothing.
    std::ofstream(folder_ / "a.txt") << "edited again\n";
    click(".pane-head .checkpoints-toggle");
    click(".msg.user .turn-restore");
    ASSERT_TRUE(shows(".restore-ask"));
    EXPECT_EQ(text_of("#restore-ask-title"), "Restore the folder to before “Change two files”?");
    EXPECT_EQ(eval("return [...document.querySelectorAll('.restore-files li')].map(e => e.textContent);"),
              json::array({"a.txt", "c.txt"}));
    shot("checkpoint-restore-ask");
    click(".restore-ask-cancel");
    ASSERT_TRUE(holds("document.querySelector('.restore-ask') === null"));
    EXPECT_EQ(read_file(folder_ / "a.txt"), "edited again\n");

    click(".msg.user .turn-restore");
    click(".restore-ask-restore");
    ASSERT_TRUE(holds("document.querySelector('.restore-ask') === null"));
    EXPECT_EQ(text_of(".toast"), "");
    EXPECT_EQ(read_file(folder_ / "a.txt"), "one\n");
    EXPECT_EQ(read_file(folder_ / "b.txt"), "two\n");
    EXPECT_FALSE(fs::exists(folder_ / "c.txt"));

    // The restore kept the folder as it stood, so it can be undone too.
    const json after = trelvin::testing::read_until(
        [&] { return checkpoints(); },
        [](const json& v) { return v.size() == 2 && !v[0]["changed"].is_null(); }, 500);
    ASSERT_EQ(after.size(), 2u) << after.dump();
    EXPECT_EQ(after[0]["automatic"], true);
    EXPECT_EQ(after[1]["restored"], true);
    click(".pane-head .checkpoints-toggle");
    ASSERT_TRUE(holds("document.querySelectorAll('.checkpoint-row').length === 2"));
    EXPECT_EQ(text_of(".checkpoint-row.automatic .checkpoint-safety"), "taken before a restore");
    shot("checkpoint-restored");

    // One forgotten, then the rest cleared after a second click.
    click(".checkpoint-row.automatic");
    click(".checkpoint-forget");
    ASSERT_TRUE(holds("document.querySelectorAll('.checkpoint-row').length === 1"));
    EXPECT_EQ(checkpoints().size(), 1u);
    click(".checkpoints-clear");
    click(".checkpoints-clear-yes");
    ASSERT_TRUE(shows(".checkpoints-empty"));
    EXPECT_EQ(checkpoints(), json::array());
    // The prompt offers no way back once its checkpoint is gone.
    click(".pane-head .checkpoints-toggle");
    ASSERT_TRUE(shows(".msg.user"));
    EXPECT_EQ(eval("return document.querySelector('.msg.user .turn-restore');"), nullptr);
}

TEST_F(AgentWorkPage, AnAnswersPictureIsShownAndItsHtmlRunsNothing) {
    // 48 × 48 of one colour, so the window's own picture shows it plainly.
    fs::create_directories(folder_);
    const fs::path picture = folder_ / "plot.png";
    std::ofstream(picture, std::ios::binary) << trelvin::testing::solid_png(48, 48, 0xff, 0x00, 0xff);

    const std::string text =
        "Here is the plot:\n\n![the plot](" + picture.string() +
        ")\n\n<img src=x onerror=\"window.__ran = true\"> and ![far](https://example.com/t.png)";
    const json update = {{"sessionUpdate", "agent_message_chunk"},
                         {"content", {{"type", "text"}, {"text", text}}}};
    configure("on session/prompt\n  update " + update.dump() + "\n  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(open_tab());
    ASSERT_NO_FATAL_FAILURE(send_prompt("Draw it"));
    ASSERT_TRUE(
        holds("(() => { const i = document.querySelector('.msg.assistant img.chat-image-picture');"
              " return i !== null && i.complete && i.naturalWidth === 48; })()"))
        << text_of(".conversation");

    // Only the admitted picture is an image; the raw tag is text and ran nothing.
    EXPECT_EQ(eval("return document.querySelectorAll('.msg.assistant img').length;"), 1);
    EXPECT_EQ(eval("return document.querySelector('.msg.assistant img').alt;"), "the plot");
    EXPECT_EQ(
        eval("return document.querySelector('.msg.assistant img').src.startsWith('data:image/png;base64,');"),
        true);
    EXPECT_TRUE(eval("return document.querySelector('.msg.assistant').textContent.includes('<img src=x');")
                    .get<bool>());
    EXPECT_EQ(eval("return window.__ran === undefined;"), true);

    // The picture's middle, in the window's own picture of itself.
    const json at = eval(
        "const i = document.querySelector('.msg.assistant img.chat-image-picture'); i.scrollIntoView();"
        "const r = i.getBoundingClientRect(); return {x: Math.round(r.left + r.width / 2), y: "
        "Math.round(r.top + "
        "r.height / 2), w: r.width};");
    EXPECT_EQ(at["w"], 48);
    const fs::path shots = home_.root() / "shots";
    shot("answer-picture");
    const char* keep = std::getenv("TRELVIN_UI_SHOTS");
    const fs::path file = (keep != nullptr && *keep != '\0' ? fs::path(keep) : shots) / "answer-picture.png";
    auto seen = trelvin::testing::read_png(read_file(file));
    ASSERT_TRUE(seen.has_value()) << seen.error();
    const int x = at["x"].get<int>(), y = at["y"].get<int>();
    ASSERT_TRUE(x >= 0 && y >= 0 && x < static_cast<int>(seen->width) && y < static_cast<int>(seen->height))
        << at.dump();
    using Rgb = std::array<unsigned char, 3>;
    EXPECT_EQ(seen->rgb(x, y), (Rgb{0xff, 0x00, 0xff}));
    // And the page around it is not that colour.
    EXPECT_NE(seen->rgb(x, y > 40 ? y - 40 : y + 40), (Rgb{0xff, 0x00, 0xff}));
}

TEST_F(AgentWorkPage, ASubagentIsListedAndStopped) {
    const json task = {{"sessionUpdate", "tool_call"},
                       {"toolCallId", "call_1"},
                       {"title", "Task"},
                       {"status", "pending"},
                       {"rawInput",
                        {{"subagent_type", "explorer"},
                         {"description", "Look around"},
                         {"prompt", "Find the config files"}}}};
    const json step = {
        {"sessionUpdate", "tool_call"},    {"toolCallId", "call_2"},
        {"title", "Read a.txt"},           {"status", "pending"},
        {"rawInput", {{"path", "a.txt"}}}, {"_meta", {{"claudeCode", {{"parentToolUseId", "call_1"}}}}}};
    configure("on session/prompt\n  update " + task.dump() + "\n  update " + step.dump() +
              "\n  expect session/cancel\n  reply {\"stopReason\":\"cancelled\"}\n");
    ASSERT_NO_FATAL_FAILURE(open_tab());
    click(".pane-head .subagents-toggle");
    ASSERT_TRUE(shows(".subagents-empty"));
    ASSERT_NO_FATAL_FAILURE(send_prompt("Look around with a helper"));

    ASSERT_TRUE(holds("document.querySelector('.subagent')?.dataset.state === 'running'"))
        << text_of(".subagents-panel");
    EXPECT_EQ(text_of(".subagent .subagent-title"), "Look around");
    EXPECT_EQ(text_of(".subagent .subagent-model"), "explorer");
    ASSERT_TRUE(holds("document.querySelector('.subagent-line')?.textContent.includes('1 step')"))
        << text_of(".subagents-panel");
    click(".subagent-open");
    ASSERT_TRUE(shows(".subagent-task"));
    EXPECT_EQ(text_of(".subagent-task"), "Find the config files");
    shot("subagent-running");

    click(".subagent-stop");
    ASSERT_TRUE(holds("document.querySelector('.subagent')?.dataset.state === 'stopped'"))
        << text_of(".subagents-panel");
    const json listed = invoke("subagents")["value"];
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["state"], "stopped");
    EXPECT_EQ(listed[0]["session"], tab_);
    shot("subagent-stopped");

    // Ended runs are cleared.
    click(".subagents-clear");
    ASSERT_TRUE(shows(".subagents-empty"));
    EXPECT_EQ(invoke("subagents")["value"], json::array());
}

}  // namespace
