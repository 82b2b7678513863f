// The notes pane in the real window on a private X server: a vault picked
// through the folder dialog, synced while a loopback hub serves the
// embedding model (its download shown as it goes), searched as one types,
// a similar note opened and the graph around it drawn. A note holding raw
// HTML shows it as text and runs nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/workspace_page.hpp"
#include "testing/http_server.hpp"
#include "testing/stand_in_model.hpp"
#include "testing/temp_dir.hpp"
#include "util/fs.hpp"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

class NotesPage : public trelvin::testing::WorkspacePage {
protected:
    void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(trelvin::util::write_atomic_with_mode(file, text, 0644));
    }

    // Serves the model's files at the hub's paths, in pieces with a pause
    // between them, so the window sees the download go.
    void serve_model() {
        auto placed = trelvin::testing::place_stand_in_model_files(files_.path());
        ASSERT_TRUE(placed) << placed.error().message();
        hub_.set_handler([folder = files_.path()](const trelvin::testing::RecordedRequest& r) {
            const std::string prefix = "/intfloat/multilingual-e5-small/resolve/main/";
            auto body = r.target.starts_with(prefix)
                            ? trelvin::util::read_file(folder / r.target.substr(prefix.size()))
                            : trelvin::Result<std::string>(std::unexpected(trelvin::CoreError::config("")));
            if (!body) return trelvin::testing::ScriptedResponse::text(404, "no such file");
            auto s = trelvin::testing::ScriptedResponse::text(200, *body, "application/octet-stream");
            s.parts = trelvin::testing::split_at(*body, {body->size() / 3, 2 * body->size() / 3});
            s.gap = std::chrono::milliseconds(40);
            return s;
        });
    }

    // The window remembers the vault from an earlier run and opens the pane on it.
    void open_remembered_vault() {
    eval("window.__beforeReload = 1; localStorage.setItem('trelvin.notesVault', " +
         json(vault_.string()).dump() + "); location.reload(); return null;");
    ASSERT_TRUE(
        holds("window.__beforeReload === undefined && document.querySelector('.pane-head .notes-toggle') "
              "!== null"));
    click(".pane-head .notes-toggle");
    ASSERT_TRUE(
        holds("document.querySelector('.notes-vault')?.textContent === " + json(vault_.string()).dump()));
    }

    trelvin::testing::TempDir files_{"trelvin-notes-page-model"};
    trelvin::testing::HttpServer hub_;
    fs::path vault_ = home_.root() / "vault";
};

TEST_F(NotesPage, AVaultIsPickedSyncedSearchedAndASimilarNoteOpenedWithItsGraph) {
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    write(vault_ / "kiwi.md", "# Kiwi\nA kiwi is a green fruit. See [[mango]].\n");
    write(vault_ / "mango.md", "# Mango\nA mango is a sweet fruit, as a kiwi is.\n");
    write(vault_ / "zebra.md", "# Zebra\nStripes on a horse; links [[kiwi]].\n");
    write(vault_ / "trap.md", "# Trap\n<img src=x onerror=\"window.__notesRan = 1\"> kiwi trap\n");
    ASSERT_NO_FATAL_FAILURE(serve_model());
    trelvin::testing::AppOptions options;
    options.env = {{"TRELVIN_MODEL_HUB", hub_.base_url()}};
    ASSERT_NO_FATAL_FAILURE(start_app(options));
    click(".pane-head .notes-toggle");
    ASSERT_TRUE(shows(".notes-panel"));
    EXPECT_EQ(text_of(".notes-vault"), "No vault chosen");

    // The folder dialog opens and the vault is chosen in it.
    click(".notes-pick");
    const json shown = trelvin::testing::read_until(
        [&] {
            return ok({{"op", "dialogs"}})["dialogs"];
        },
        [](const json& d) { return d.size() == 1; }, 500);
    ASSERT_EQ(shown.size(), 1u) << shown.dump();
    EXPECT_EQ(shown[0]["action"], "folder");
    ok({{"op", "dialog_choose"}, {"paths", {vault_.string()}}});
    const std::string chosen =
        "document.querySelector('.notes-vault')?.textContent === " + json(vault_.string()).dump();
    ASSERT_TRUE(holds(chosen)) << text_of(".notes-panel");
    EXPECT_EQ(eval("return localStorage.getItem('trelvin.notesVault');"), json(vault_.string()));

    // Synced: the model's download shows, then the report.
    // Every text the progress line shows is kept, to see the download go.
    eval(
        "window.__progress = []; new MutationObserver(() => { const t = "
        "document.querySelector('.notes-progress-text')?.textContent; if (t && window.__progress.at(-1) !== "
        "t) "
        "window.__progress.push(t); }).observe(document.querySelector('.notes-panel'), {subtree: true, "
        "childList: true, characterData: true}); return null;");
    click(".notes-sync");
    ASSERT_TRUE(shows(".notes-progress")) << text_of(".notes-panel");
    shot("notes-model-download");
    ASSERT_TRUE(shows(".notes-report")) << text_of(".notes-panel");
    EXPECT_EQ(text_of(".notes-report"), "4 notes indexed, 4 embedded.");
    EXPECT_EQ(text_of(".notes-progress-text"), "The embedding model is downloaded.");
    EXPECT_FALSE(hub_.requests().empty());
    EXPECT_EQ(eval("return window.__progress.some(t => t.startsWith('Downloading the embedding model: '));"),
              true)
        << eval("return window.__progress;").dump();

    // Searched as one types: the hits, the query's word marked.
    type_into(".notes-search", "kiwi");
    ASSERT_TRUE(holds("document.querySelectorAll('.notes-hit').length === 4")) << text_of(".notes-panel");
    EXPECT_EQ(
        eval(
            "return [...document.querySelectorAll('.notes-hit mark')].every(m => m.textContent.toLowerCase() "
            "=== 'kiwi');"),
        true);
    // The trap's snippet is letters on the screen, never an element.
    EXPECT_NE(text_of(".notes-hit[data-path='trap.md'] .notes-hit-snippet").find("<img src=x"),
              std::string::npos)
        << text_of(".notes-hits");
    shot("notes-search");

    // The trap opened: its HTML is text in the body, and nothing ran.
    click(".notes-hit[data-path='trap.md']");
    ASSERT_TRUE(holds("document.querySelector('.notes-note')?.dataset.path === 'trap.md'"));
    ASSERT_TRUE(holds("document.querySelector('.notes-body')?.textContent.includes('<img src=x')"))
        << text_of(".notes-panel");
    EXPECT_EQ(eval("return document.querySelectorAll('.notes-panel img').length;"), 0);
    EXPECT_EQ(eval("return window.__notesRan === undefined;"), true);

    // Kiwi opened: its links and backlinks, and its similar notes.
    click(".notes-hit[data-path='kiwi.md']");
    ASSERT_TRUE(holds("document.querySelector('.notes-note')?.dataset.path === 'kiwi.md'"));
    ASSERT_TRUE(shows(".notes-link-group[data-group='Links'] .notes-link")) << text_of(".notes-note");
    EXPECT_EQ(text_of(".notes-link-group[data-group='Links'] .notes-link"), "mango.md");
    EXPECT_EQ(text_of(".notes-link-group[data-group='Backlinks'] .notes-link"), "zebra.md");
    // Its body's [[mango]] is a link that opens mango, and back.
    ASSERT_TRUE(holds("document.querySelector('.notes-body a')?.textContent === 'mango'"))
        << text_of(".notes-body");
    click(".notes-body a");
    ASSERT_TRUE(holds("document.querySelector('.notes-note')?.dataset.path === 'mango.md'"));
    click(".notes-link-group[data-group='Backlinks'] .notes-link");
    ASSERT_TRUE(holds("document.querySelector('.notes-note')?.dataset.path === 'kiwi.md'"));
    // Every other note is among the eight nearest; one that links is taken,
    // so the graph around it has more than itself.
    ASSERT_TRUE(shows(".notes-similar[data-path='mango.md']")) << text_of(".notes-note");
    const json similar = "mango.md";

    // A similar note opened, and the graph around it drawn.
    click(".notes-similar");
    ASSERT_TRUE(holds("document.querySelector('.notes-note')?.dataset.path === " + similar.dump()));
    const json graph = invoke("notes_graph", {{"vault", vault_.string()}, {"center", similar}, {"hops", 2}});
    ASSERT_EQ(graph["ok"], true) << graph.dump();
    const std::size_t nodes = graph["value"]["nodes"].size();
    // Kiwi is a link away, zebra two.
    ASSERT_GE(nodes, 3u) << graph.dump();
    ASSERT_TRUE(
        holds("Number(document.querySelector('.notes-graph')?.dataset.nodes) === " + std::to_string(nodes)))
        << text_of(".notes-note");
    // Something is drawn on the canvas.
    EXPECT_EQ(
        eval("const c = document.querySelector('.notes-graph'); const d = c.getContext('2d')"
             ".getImageData(0, 0, c.width, c.height).data; for (let i = 3; i < d.length; i += 4) if (d[i]) "
             "return true; return false;"),
        true);
    shot("notes-graph");

    // One hop around it: the graph asked again.
    eval(
        "const s = document.querySelector('.notes-hops'); s.value = '1'; s.dispatchEvent(new Event('change', "
        "{bubbles: true})); return null;");
    const json near = invoke("notes_graph", {{"vault", vault_.string()}, {"center", similar}, {"hops", 1}});
    ASSERT_EQ(near["ok"], true);
    EXPECT_TRUE(holds("Number(document.querySelector('.notes-graph').dataset.nodes) === " +
                      std::to_string(near["value"]["nodes"].size())));
}

// Offline the model's download fails: the window says so once, with no bar
// that goes on moving.
TEST_F(NotesPage, OfflineTheModelsFailureIsSaidOnce) {
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    write(vault_ / "kiwi.md", "# Kiwi\nA green fruit.\n");
    hub_.set_handler([](const trelvin::testing::RecordedRequest&) {
        return trelvin::testing::ScriptedResponse::text(503, "offline");
    });
    trelvin::testing::AppOptions options;
    options.env = {{"TRELVIN_MODEL_HUB", hub_.base_url()}};
    ASSERT_NO_FATAL_FAILURE(start_app(options));
    ASSERT_NO_FATAL_FAILURE(open_remembered_vault());
    click(".notes-sync");
    ASSERT_TRUE(holds("document.querySelector('.notes-sync') && !document.querySelector('.notes-sync').disabled && "
                      "document.querySelector('[role=alert]') !== null"))
        << text_of(".notes-panel");
    shot("notes-offline");
    const std::string said = text_of(".notes-progress-text");
    const std::string prefix = "The embedding model did not download: ";
    ASSERT_TRUE(said.starts_with(prefix)) << text_of(".notes-panel");
    const std::string why = said.substr(prefix.size());
    ASSERT_FALSE(why.empty());
    EXPECT_EQ(eval("return document.querySelector('.notes-panel').textContent.split(" + json(why).dump() +
                   ").length - 1;"),
              1)
        << text_of(".notes-panel");
    EXPECT_EQ(eval("return document.querySelectorAll('.notes-panel progress').length;"), 0)
        << text_of(".notes-panel");
}

TEST_F(NotesPage, AMissingVaultIsSaidAndItsPathRemembered) {
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    // The folder is gone.
    ASSERT_NO_FATAL_FAILURE(open_remembered_vault());
    click(".notes-sync");
    ASSERT_TRUE(shows(".notes-error")) << text_of(".notes-panel");
    EXPECT_EQ(text_of(".notes-error"), vault_.string() + ": the folder is missing; its index is kept.");
}

}  // namespace
