// The workflows tab in the real window on a private X server, with real git
// and the fake agent: the list of the repository's and the person's
// workflows with their marks; a definition with a check step written in the
// editor, refused at its line, mended, saved into the repository's folder
// and listed; a saved one opened again; an import; a delete after asking.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/workspace_page.hpp"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class WorkflowsPage : public trelvin::testing::WorkspacePage {
protected:
    // A tab on the repository, whose package scripts give a check to
    // suggest, with the workflows pane open.
    void open_workflows() {
        configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
        ASSERT_NO_FATAL_FAILURE(make_repository());
        std::ofstream(folder_ / "package.json") << R"({"scripts": {"lint": "true"}})";
        std::ofstream(folder_ / "yarn.lock") << "";
        const fs::path personal = trelvin::paths::config_dir() / "workflows";
        fs::create_directories(personal);
        std::ofstream(personal / "tidy.toml")
            << "name = \"Tidy\"\ndescription = \"<img src=x onerror=window.__hit=1>\"\n\n"
               "[[step]]\nid = \"tidy\"\ntitle = \"Tidy up\"\n";
        std::ofstream(personal / "broken.toml") << "name = \"Broken\"\n[[step]]\nid = \"x\"\n";
        ASSERT_NO_FATAL_FAILURE(start_app());
        const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
        ASSERT_EQ(made["ok"], true) << made.dump();
        tab_ = made["value"]["id"].get<std::string>();
        ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
        eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
        click(".pane-head .workflows-toggle");
        ASSERT_TRUE(shows(".workflows-panel .workflow-new"));
    }

    json row_ids() {
        return eval(
            "return [...document.querySelectorAll('.workflow-row')].map(r => r.dataset.scope + ':' + "
            "r.dataset.id);");
    }

    std::string tab_;
};

TEST_F(WorkflowsPage, ACheckWorkflowIsWrittenRefusedAtItsLineMendedSavedAndListed) {
    ASSERT_NO_FATAL_FAILURE(open_workflows());
    ASSERT_TRUE(holds("document.querySelectorAll('.workflow-row').length === 2"))
        << text_of(".workflows-panel");
    EXPECT_EQ(row_ids(), json::array({"personal:broken", "personal:tidy"}));
    // The broken file shows why; the description is text and runs nothing.
    EXPECT_EQ(text_of(".workflow-row[data-id='broken'] .workflow-mark"), "Cannot be read");
    EXPECT_EQ(text_of(".workflow-row[data-id='broken'] .workflow-sub"), "step 1 title: required");
    EXPECT_EQ(text_of(".workflow-row[data-id='tidy'] .workflow-sub"), "<img src=x onerror=window.__hit=1>");
    EXPECT_EQ(eval("return document.querySelectorAll('.workflows-panel img').length + (window.__hit ?? 0);"),
              0);
    shot("workflows-listed");

    click(".workflow-new");
    ASSERT_TRUE(shows(".wf-editor .wf-text"));
    type_into(".wf-text",
              "name = \"Ship it\"\n\n[[step]]\nid = \"build\"\ntitle = \"Build\"\non_fail = \"retry\"\n"
              "retries = \"many\"\n");
    ASSERT_TRUE(shows(".wf-refusal")) << text_of(".wf-editor");
    EXPECT_EQ(eval("return document.querySelector('.wf-refusal').dataset.line;"), "7");
    EXPECT_EQ(text_of(".wf-refused-line"), "7");
    EXPECT_NE(text_of(".wf-refusal-hint").find("retries takes a whole number from 1 to 5"), std::string::npos)
        << text_of(".wf-refusal");
    EXPECT_TRUE(eval("return document.querySelector('.wf-save').disabled;").get<bool>());
    // The file name follows the definition's name even while it is refused.
    EXPECT_EQ(eval("return document.querySelector('.wf-id').value;"), "ship-it");
    shot("workflow-refused");

    // The folder's script offered as a check step, and the line mended.
    ASSERT_TRUE(
        holds("[...document.querySelectorAll('.wf-suggested')].some(b => b.textContent === 'yarn run lint')"))
        << text_of(".wf-editor");
    eval(
        "[...document.querySelectorAll('.wf-suggested')].find(b => b.textContent === 'yarn run "
        "lint').click();"
        "return null;");
    ASSERT_TRUE(holds("document.querySelector('.wf-text').value.includes('check = \"yarn run lint\"')"));
    eval(
        "const t = document.querySelector('.wf-text'); t.value = t.value.replace('\"many\"', '3');"
        "t.dispatchEvent(new Event('input', {bubbles: true})); return null;");
    ASSERT_TRUE(
        holds("document.querySelector('.wf-refusal') === null && "
              "document.querySelector('.wf-parsed') !== null"))
        << text_of(".wf-editor");
    EXPECT_EQ(text_of(".wf-parsed"), "2 steps: Build, Run yarn run lint");
    EXPECT_EQ(eval("return document.querySelector('.wf-id').value;"), "ship-it");
    EXPECT_EQ(eval("return document.querySelector('.wf-scope').value;"), "repo");
    click(".wf-save");

    ASSERT_TRUE(shows(".workflow-row[data-id='ship-it']")) << text_of(".workflows-panel");
    EXPECT_EQ(row_ids(), json::array({"repo:ship-it", "personal:broken", "personal:tidy"}));
    EXPECT_EQ(eval("return document.querySelector(\".workflow-row[data-id='ship-it']\").dataset.trusted;"),
              "true");
    const fs::path file = folder_ / ".trelvin" / "workflows" / "ship-it.toml";
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_NE(read_file(file).find("yarn run lint"), std::string::npos) << read_file(file);
    const json listed = invoke("workflows", {{"session", tab_}})["value"];
    ASSERT_EQ(listed.size(), 3u) << listed.dump();
    shot("workflow-saved");

    // Opened again, the saved definition reads back as it was.
    click(".workflow-row[data-id='ship-it'] .workflow-edit");
    ASSERT_TRUE(
        holds("document.querySelector('.wf-parsed')?.textContent.trim() === "
              "'2 steps: Build, Run yarn run lint'"))
        << text_of(".wf-editor");
    EXPECT_NE(eval("return document.querySelector('.wf-text').value;").get<std::string>().find("retries = 3"),
              std::string::npos);
    EXPECT_TRUE(eval("return document.activeElement === document.querySelector('.wf-text');").get<bool>());
    click(".wf-cancel");
    ASSERT_TRUE(shows(".workflow-row[data-id='ship-it']"));

    // A file that could not be read opens as its own text, refused at its
    // step, and mended in place.
    click(".workflow-row[data-id='broken'] .workflow-edit");
    ASSERT_TRUE(shows(".wf-refusal")) << text_of(".wf-editor");
    EXPECT_EQ(eval("return document.querySelector('.wf-refusal').dataset.line;"), "2");
    EXPECT_EQ(eval("return document.querySelector('.wf-id').value;"), "broken");
    EXPECT_EQ(eval("return document.querySelector('.wf-scope').value;"), "personal");
    eval(
        "const t = document.querySelector('.wf-text'); t.value += 'title = \"Mended\"\\n';"
        "t.dispatchEvent(new Event('input', {bubbles: true})); return null;");
    ASSERT_TRUE(holds("document.querySelector('.wf-parsed')?.textContent === '1 step: Mended'"))
        << text_of(".wf-editor");
    // Saved from the keyboard.
    eval(
        "document.querySelector('.wf-text').dispatchEvent(new KeyboardEvent('keydown', {key: 's', ctrlKey: "
        "true, bubbles: true})); return null;");
    ASSERT_TRUE(
        holds("document.querySelector(\".workflow-row[data-id='broken'] .workflow-sub\")?.textContent "
              "=== '1 step'"))
        << text_of(".workflows-panel");
    EXPECT_NE(read_file(trelvin::paths::config_dir() / "workflows" / "broken.toml").find("Mended"),
              std::string::npos);

    // A tab without a folder lists the person's workflows only. Each tab
    // keeps its own view: that tab opens on its chat.
    eval("document.querySelectorAll('.rail .tab')[0].click(); return null;");
    ASSERT_TRUE(shows(".conversation"));
    click(".pane-head .workflows-toggle");
    ASSERT_TRUE(holds("document.querySelector(\".workflow-row[data-id='ship-it']\") === null"))
        << text_of(".workflows-panel");
    ASSERT_TRUE(holds("document.querySelectorAll('.workflow-row').length === 2"))
        << text_of(".workflows-panel");
    EXPECT_EQ(row_ids(), json::array({"personal:broken", "personal:tidy"}));
}

TEST_F(WorkflowsPage, AnImportIsMarkedForReviewAndADeleteAsksFirst) {
    ASSERT_NO_FATAL_FAILURE(open_workflows());
    ASSERT_TRUE(holds("document.querySelectorAll('.workflow-row').length === 2"));

    click(".workflow-import");
    type_into(".workflow-import-text",
              "name = \"Shared\"\n\n[[step]]\nid = \"lint\"\nkind = \"check\"\ntitle = \"Lint\"\ncheck = "
              "\"true\"\n");
    click(".workflow-import-go");
    ASSERT_TRUE(shows(".workflow-row[data-id='shared']")) << text_of(".workflows-panel");
    EXPECT_EQ(eval("return [...document.querySelectorAll(\".workflow-row[data-id='shared'] .workflow-mark\")]"
                   ".map(m => m.dataset.mark);"),
              json::array({"untrusted", "first-run"}));
    EXPECT_TRUE(fs::is_regular_file(trelvin::paths::config_dir() / "workflows" / "shared.toml"));

    // Kept when the question is answered no, gone when yes.
    click(".workflow-row[data-id='tidy'] .workflow-delete");
    ASSERT_TRUE(shows(".workflow-confirm"));
    // The safe answer has the focus.
    EXPECT_TRUE(
        eval("return document.activeElement === document.querySelector('.workflow-delete-no');").get<bool>());
    shot("workflow-delete-asked");
    click(".workflow-delete-no");
    ASSERT_TRUE(holds("document.querySelector('.workflow-confirm') === null"));
    EXPECT_TRUE(fs::exists(trelvin::paths::config_dir() / "workflows" / "tidy.toml"));
    click(".workflow-row[data-id='tidy'] .workflow-delete");
    click(".workflow-delete-yes");
    ASSERT_TRUE(holds("document.querySelector(\".workflow-row[data-id='tidy']\") === null"))
        << text_of(".workflows-panel");
    EXPECT_FALSE(fs::exists(trelvin::paths::config_dir() / "workflows" / "tidy.toml"));
    EXPECT_EQ(row_ids(), json::array({"personal:broken", "personal:shared"}));
}

}  // namespace
