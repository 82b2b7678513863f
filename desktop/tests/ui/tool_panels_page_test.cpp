// The tool panels beside the conversation, in the real window on a private
// X server, driven through the page as a person would: the files of the
// tab's folder (tree, reader, diff, a new file taken back), a terminal
// running printf and a flood, a job an agent started and stopped from the jobs panel,
// and the SQL workspace on the test session's PostgreSQL (a connection made
// in its form, a query run, the grid scrolled, an edit previewed and taken
// back, another written and undone, a plan explained), and a worktree tab's
// database copy chosen, listed, skipped, made again and dropped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "paths/paths.hpp"
#include "process/child.hpp"
#include "support/session_bus.hpp"
#include "support/workspace_page.hpp"
#include "testing/async_run.hpp"
#include "testing/db_servers.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"
#include "testing/sqlite_rows.hpp"

namespace {

namespace fs = std::filesystem;
using trelvin::testing::read_until;
using json = nlohmann::json;

class ToolPanels : public trelvin::testing::WorkspacePage {
protected:
    explicit ToolPanels(trelvin::testing::AppNeeds needs = {.window_manager = true}) : WorkspacePage(needs) {}

    // The application with the fake agent playing `scenario`, and a tab of
    // the project made active from the rail.
    std::string start_with_tab(const std::string& scenario, const std::string& more_config = {}) {
        configure(scenario);
        if (!more_config.empty())
            std::ofstream(trelvin::paths::config_dir() / "config.toml", std::ios::app) << more_config;
        start_app();
        if (HasFatalFailure()) return {};
        const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
        EXPECT_EQ(made["ok"], true) << made.dump();
        const std::string id = made["value"].value("id", "");
        EXPECT_TRUE(shows(".rail .tab"));
        eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
        EXPECT_TRUE(shows(".composer textarea"));
        return id;
    }

    // Waits (bounded) until the text of `selector` holds `part`.
    bool reads(const std::string& selector, const std::string& part) {
        return read_until([&] { return text_of(selector); },
                          [&](const std::string& t) { return t.find(part) != std::string::npos; }, 500)
                   .find(part) != std::string::npos;
    }

    // Text typed into the terminal, one input event (and so one write) a character.
    void type_terminal(const std::string& text) {
        eval(
            "const t = document.querySelector('.term-screen .xterm-helper-textarea'); t.focus(); for (const "
            "ch of " +
            json(text).dump() +
            ") t.dispatchEvent(new InputEvent('input', {inputType: 'insertText', data: ch, bubbles: true})); "
            "return null;");
    }

    void git(const std::string& args) {
        auto r = trelvin::testing::run_script("git -c user.email=t@example.com -c user.name=T -C '" +
                                              folder_.string() + "' " + args);
        ASSERT_TRUE(r && r->exit_code == 0) << args << ": " << (r ? r->err : r.error().message());
    }
};

TEST_F(ToolPanels, AFolderIsListedReadDiffedAndAFileMadeAndTakenBack) {
    fs::create_directories(folder_ / "src");
    fs::create_directories(folder_ / ".github");
    std::ofstream(folder_ / "src" / "main.c") << "int main(void) {\n    return 0;\n}\n";
    std::ofstream(folder_ / ".github" / "ci.yml") << "on: push\n";
    std::ofstream(folder_ / ".gitignore") << "build/\n";
    fs::create_directories(folder_ / "build");
    std::ofstream(folder_ / "build" / "out.o") << "x";
    ASSERT_NO_FATAL_FAILURE(git("init -q -b main"));
    ASSERT_NO_FATAL_FAILURE(git("add -A"));
    ASSERT_NO_FATAL_FAILURE(git("commit -q -m start"));
    std::ofstream(folder_ / "src" / "main.c") << "int main(void) {\n    return 42;\n}\n";
    std::ofstream(folder_ / "src" / "dot.png") << "x";
    std::ofstream(folder_ / "src" / "page.html") << "<p>\n<img src=x onerror=\"window.ran = 1\">\n</p>\n";
    {
        std::ofstream big(folder_ / "src" / "big.js");
        for (int i = 1; big.tellp() <= 512 * 1024; ++i) big << "let x" << i << " = " << i << ";\n";
    }

    start_with_tab("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_FALSE(HasFailure());

    click(".tool-files");
    ASSERT_TRUE(shows(".tree-row[data-path='src']"));
    // Ignored and hidden entries are not listed; folders come first.
    EXPECT_EQ(eval("return [...document.querySelectorAll('.tree-row')].map(r => r.dataset.path);"),
              json::array({"src"}));
    click(".tree-row[data-path='src']");
    ASSERT_TRUE(shows(".tree-row[data-path='src/main.c']"));
    shot("files-1-tree");

    // Changed files are marked, and the folders that hold them.
    EXPECT_TRUE(reads(".tree-row[data-path='src'] .change-mark.inside", "•"));
    EXPECT_TRUE(reads(".tree-row[data-path='src/main.c'] .change-mark.modified", "M"));
    EXPECT_TRUE(reads(".tree-row[data-path='src/dot.png'] .change-mark.untracked", "U"));

    click(".tree-row[data-path='src/main.c']");
    ASSERT_TRUE(reads(".reader-lines", "return 42;"));
    EXPECT_EQ(text_of(".reader-lines .line:nth-child(2) .line-no"), "2");
    // C is coloured once the colouring has loaded; the text stays as it is.
    EXPECT_TRUE(
        holds("document.querySelector('.reader-lines .line:nth-child(2) .hljs-keyword')?.textContent === "
              "'return'"));
    EXPECT_EQ(text_of(".reader-lines .line:nth-child(2) .line-text"), "    return 42;");
    shot("files-2-reader");

    // The diff is drawn as every other diff in the window, line numbers and all.
    click(".reader .show-diff");
    ASSERT_TRUE(reads(".reader-diff .diff-view .diff-row.add[data-new='2']", "return 42;"));
    EXPECT_TRUE(reads(".reader-diff .diff-view .diff-row.del[data-old='2']", "return 0;"));
    EXPECT_TRUE(holds("!document.querySelector('.reader-diff').textContent.includes('diff --git')"));
    shot("files-3-diff");

    // An edit not saved is marked; opening another file asks first.
    const std::string ctrl_s =
        "document.querySelector('.reader-edit textarea').dispatchEvent(new KeyboardEvent('keydown', {key: "
        "'s', ctrlKey: true, bubbles: true, cancelable: true})); return null;";
    click(".reader .edit-file");
    ASSERT_TRUE(shows(".reader-edit textarea"));
    EXPECT_EQ(eval("return document.querySelector('.reader .unsaved-mark');"), nullptr);
    type_into(".reader-edit textarea", "int main(void) {\n    return 7;\n}\n");
    ASSERT_TRUE(shows(".reader .unsaved-mark"));
    click(".tree-row[data-path='src/page.html']");
    ASSERT_TRUE(shows(".leave-dialog"));
    shot("files-3-leave");
    click(".leave-dialog .keep-editing");
    EXPECT_TRUE(holds("document.querySelector('.leave-dialog') === null"));
    EXPECT_EQ(eval("return document.querySelector('.reader').getAttribute('aria-label');"),
              "File src/main.c");
    // Ctrl+S in the editor saves.
    eval(ctrl_s);
    ASSERT_TRUE(holds("document.querySelector('.reader .unsaved-mark') === null"));
    EXPECT_TRUE(reads(".reader-lines", "return 7;"));
    EXPECT_EQ(trelvin::testing::slurp(folder_ / "src" / "main.c"), "int main(void) {\n    return 7;\n}\n");
    // A second edit dropped on the way to another file leaves the file as saved.
    click(".reader .edit-file");
    type_into(".reader-edit textarea", "dropped\n");
    ASSERT_TRUE(shows(".reader .unsaved-mark"));
    click(".tree-row[data-path='src/page.html']");
    click(".leave-dialog .discard-edit");
    ASSERT_TRUE(
        holds("document.querySelector('.reader')?.getAttribute('aria-label') === 'File src/page.html'"));
    EXPECT_EQ(trelvin::testing::slurp(folder_ / "src" / "main.c"), "int main(void) {\n    return 7;\n}\n");

    // Markup in a file is text; a file over the colouring's cap is shown plain, and says so.
    click(".tree-row[data-path='src/page.html']");
    ASSERT_TRUE(reads(".reader-lines", "<img src=x onerror=\"window.ran = 1\">"));
    EXPECT_TRUE(holds("document.querySelector('.reader-lines .hljs-tag') !== null"));
    EXPECT_EQ(eval("return document.querySelectorAll('.reader-lines img').length + (window.ran || 0);"), 0);
    EXPECT_EQ(eval("return document.querySelector('.plain-note');"), nullptr);
    click(".tree-row[data-path='src/big.js']");
    ASSERT_TRUE(reads(".reader .plain-note", "Shown without colours: the file is larger than 512 KB."));
    EXPECT_TRUE(reads(".reader-lines", "let x1 = 1;"));
    EXPECT_EQ(eval("return document.querySelector('.reader-lines .hljs-keyword');"), nullptr);

    // An image shows as its picture.
    click(".tree-row[data-path='src/dot.png']");
    ASSERT_TRUE(shows(".reader-image img"));
    EXPECT_EQ(eval("return document.querySelector('.reader-image img').getAttribute('src');"),
              "data:image/png;base64,eA==");

    // Hidden entries come marked; .git never.
    click(".show-hidden input");
    ASSERT_TRUE(shows(".tree-row.hidden-entry[data-path='.github']"));
    EXPECT_EQ(eval("return document.querySelector(\".tree-row[data-path='.git']\");"), nullptr);
    EXPECT_EQ(eval("return document.querySelector(\".tree-row[data-path='build']\");"), nullptr);

    // A new file beside the chosen one, then taken back while still empty.
    click(".new-file");
    ASSERT_TRUE(shows(".naming input"));
    type_into(".naming input", "notes.md");
    click(".naming button[type=submit]");
    ASSERT_TRUE(shows(".tree-row[data-path='src/notes.md']"));
    EXPECT_TRUE(fs::is_regular_file(folder_ / "src" / "notes.md"));
    shot("files-4-new-file");
    click(".discard-new");
    ASSERT_TRUE(reads(".files-panel .note", "src/notes.md was taken back."));
    EXPECT_FALSE(fs::exists(folder_ / "src" / "notes.md"));
    EXPECT_TRUE(holds("document.querySelector(\".tree-row[data-path='src/notes.md']\") === null"));
}

TEST_F(ToolPanels, ATerminalRunsPrintfAndShowsItsOutput) {
    start_with_tab("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_FALSE(HasFailure());
    click(".tool-terminal");
    click(".new-terminal");
    ASSERT_TRUE(shows(".term-screen .xterm-rows"));
    type_terminal("printf 'sum-%s\\n' $((6*7)); pwd\r");
    EXPECT_TRUE(reads(".term-screen .xterm-rows", "sum-42")) << text_of(".term-screen .xterm-rows");
    // The shell starts in the tab's folder.
    EXPECT_TRUE(reads(".term-screen .xterm-rows", folder_.string())) << text_of(".term-screen .xterm-rows");
    shot("terminal-1-printf");

    // The shell was told the size the screen fits.
    const json rows = eval("return document.querySelectorAll('.term-screen .xterm-rows > div').length;");
    ASSERT_TRUE(rows.is_number() && rows.get<int>() > 1) << rows.dump();
    type_terminal("stty size | sed 's/^/size=/'\r");
    EXPECT_TRUE(reads(".term-screen .xterm-rows", "size=" + std::to_string(rows.get<int>()) + " "))
        << text_of(".term-screen .xterm-rows");

    // A selection dragged over the output is copied with Ctrl+Shift+C through the clipboard command.
    eval(
        "const s = document.querySelector('.term-screen .xterm-screen');"
        "const row = [...document.querySelectorAll('.term-screen .xterm-rows > div')].find(r => "
        "r.textContent.startsWith('sum-42'));"
        "const box = row.getBoundingClientRect(); const y = box.top + box.height / 2;"
        "const at = (type, x, target) => target.dispatchEvent(new MouseEvent(type, {clientX: x, clientY: y, "
        "button: 0, buttons: type === 'mouseup' ? 0 : 1, detail: 1, bubbles: true}));"
        "at('mousedown', box.left + 1, s); at('mousemove', box.right - 2, document);"
        "at('mouseup', box.right - 2, document); return null;");
    eval(
        "const t = document.querySelector('.term-screen .xterm-helper-textarea');"
        "t.dispatchEvent(new KeyboardEvent('keydown', {key: 'C', code: 'KeyC', ctrlKey: true, shiftKey: true,"
        " bubbles: true, cancelable: true})); return null;");
    trelvin::testing::ChildOptions clip;
    clip.env = {{"DISPLAY", x_->display()}};
    const std::string copied = read_until(
        [&] {
            auto out = trelvin::testing::run_child("/usr/bin/xclip", {"-o", "-selection", "clipboard"}, clip);
            return out ? out->out : std::string();
        },
        [](const std::string& t) { return t == "sum-42"; }, 100);
    EXPECT_EQ(copied, "sum-42");

    // A paste reaches the shell as typed text.
    eval(
        "const t = document.querySelector('.term-screen .xterm-helper-textarea'); const d = new "
        "DataTransfer();"
        "d.setData('text/plain', 'echo pasted-$((2+3))');"
        "t.dispatchEvent(new ClipboardEvent('paste', {clipboardData: d, bubbles: true, cancelable: true}));"
        "return null;");
    type_terminal("\r");
    EXPECT_TRUE(reads(".term-screen .xterm-rows", "pasted-5")) << text_of(".term-screen .xterm-rows");

    // Some five windows of output: the screen acknowledges what it drew, so
    // the backend goes on sending without waiting for a page it takes as gone.
    type_terminal("seq 1 3000000; echo seq-$((1+1))\r");
    EXPECT_TRUE(reads(".term-screen .xterm-rows", "seq-2")) << text_of(".term-screen .xterm-rows");
    EXPECT_TRUE(reads(".term-screen .xterm-rows", "3000000")) << text_of(".term-screen .xterm-rows");

    type_terminal("exit\r");
    EXPECT_TRUE(shows(".term-screen.exited"));
    click(".close-term");
    EXPECT_TRUE(shows(".terminal-panel .empty-note"));
}

TEST_F(ToolPanels, AJobAnAgentStartedIsListedAndStopped) {
    start_with_tab(R"(on session/prompt
  request terminal/create {"sessionId":"sess-1","command":"sleep","args":["1000"]}
  reply {"stopReason":"end_turn"}
)");
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(send_prompt("Start the indexer"));
    click(".tool-jobs");
    ASSERT_TRUE(reads(".jobs .job-command", "sleep 1000")) << text_of(".jobs-panel");
    shot("jobs-1-running");
    click(".jobs .stop-job");
    EXPECT_TRUE(shows(".jobs-panel .empty-note"));
    EXPECT_EQ(invoke("background_jobs")["value"], json::array());
    shot("jobs-2-stopped");
}

// The SQL workspace keeps passwords in the keyring: an unlocked one of the
// test's own, on the test's own bus, beside the application.
class SqlWorkspacePage : public ToolPanels {
protected:
    SqlWorkspacePage() : ToolPanels({.window_manager = true, .session_bus = true}) {}

    void SetUp() override {
        ToolPanels::SetUp();
        if (!ready()) return;
        if (std::getenv("TRELVIN_TEST_KEYRING") == nullptr)
            GTEST_SKIP() << "needs gnome-keyring, which scripts/test checks for";
        namespace process = trelvin::process;
        const fs::path data = home_.root() / "keyring-data", run = home_.root() / "keyring-run";
        fs::create_directories(data);
        fs::create_directories(run);
        fs::permissions(run, fs::perms::owner_all);
        process::Command cmd;
        cmd.program = "gnome-keyring-daemon";
        cmd.args = {"--foreground", "--unlock", "--components=secrets"};
        cmd.env = process::Environment::current();
        cmd.env.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        cmd.env.set("XDG_DATA_HOME", data.string());
        cmd.env.set("XDG_RUNTIME_DIR", run.string());
        cmd.stdin_io = process::Stdio::pipe();
        cmd.stdout_io = process::Stdio::null();
        cmd.stderr_io = process::Stdio::null();
        auto child = process::Child::spawn(cmd);
        ASSERT_TRUE(child) << child.error().message();
        keyring_ = std::move(*child);
        // The new login keyring's password, then end of input.
        const std::string password = "keyring-test";
        ASSERT_EQ(::write(keyring_.stdin_fd(), password.data(), password.size()),
                  static_cast<ssize_t>(password.size()));
        keyring_.close_stdin();
        GDBusConnection* peer = trelvin::testing::connect_to_bus(bus_->address());
        ASSERT_NE(peer, nullptr);
        const bool up =
            read_until([&] { return trelvin::testing::name_has_owner(peer, "org.freedesktop.secrets"); },
                       [](bool v) { return v; }, 1500);
        g_object_unref(peer);
        ASSERT_TRUE(up) << "the keyring never appeared on the test's bus";
    }

    trelvin::process::Child keyring_;
};

TEST_F(SqlWorkspacePage, APostgresConnectionRunsEditsAndExplains) {
    TRELVIN_REQUIRE_SERVER(pg, trelvin::db::testing::pg_server, "PostgreSQL");
    trelvin::db::testing::ScratchDatabase scratch(*pg);
    scratch.exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, note TEXT)");
    scratch.exec(
        "INSERT INTO items SELECT i, 'item ' || i, CASE WHEN i % 2 = 0 THEN NULL WHEN i = 3 THEN 'NULL' "
        "ELSE 'odd' END "
        "FROM generate_series(1, 100000) AS i");
    // Row estimates the plan reader trusts.
    scratch.exec("ANALYZE items");

    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    start_app();
    ASSERT_FALSE(HasFatalFailure());
    click(".tool-sql");
    click(".new-connection");
    ASSERT_TRUE(shows(".connection-form .conn-name"));
    type_into(".connection-form .conn-name", "pg");
    type_into(".connection-form .conn-host", pg->host);
    type_into(".connection-form .conn-port", std::to_string(pg->port));
    type_into(".connection-form .conn-database", scratch.name());
    type_into(".connection-form .conn-user", pg->user);
    type_into(".connection-form .conn-password", pg->password);
    click(".connection-form .conn-test");
    EXPECT_TRUE(reads(".connection-form .note", "The server answered."))
        << text_of(".connection-form .error");
    shot("sql-1-form");
    click(".connection-form .conn-save");
    ASSERT_TRUE(shows(".connection[data-name='pg']")) << text_of(".connection-form .error");

    // The connection's actions sit under it.
    click(".connections li.active .conn-actions .connect");
    ASSERT_TRUE(reads(".connections .conn-status", "Connected")) << text_of(".sql-panel .error");
    click(".load-schema");
    ASSERT_TRUE(shows(".schema-table[data-table='items']"));

    // The table opened from the schema: at most 500 rows, NULL marked.
    click(".schema-table[data-table='items']");
    ASSERT_TRUE(reads(".result-meta", "500 rows")) << text_of(".sql-panel .error");
    EXPECT_TRUE(reads(".result-meta", "500 rows — only the first 500 are shown"));
    EXPECT_TRUE(shows(".grid-row[data-row='1'] .null-cell"));
    // Only the visible rows are in the page, wherever the grid is scrolled.
    const json drawn = eval("return document.querySelectorAll('.grid-row').length;");
    EXPECT_LT(drawn.get<int>(), 100);
    eval(
        "const g = document.querySelector('.grid'); g.scrollTop = g.scrollHeight; g.dispatchEvent(new "
        "Event('scroll')); return null;");
    EXPECT_TRUE(shows(".grid-row[data-row='499']"));
    EXPECT_LT(eval("return document.querySelectorAll('.grid-row').length;").get<int>(), 100);
    shot("sql-2-grid");

    // An edit of the last row, previewed as its statement, then taken back.
    eval(
        "document.querySelector(\".grid-row[data-row='499'] .grid-cell:nth-child(3)\").dispatchEvent(new "
        "MouseEvent('dblclick', {bubbles: true})); return null;");
    ASSERT_TRUE(shows(".cell-input"));
    type_into(".cell-input", "renamed");
    eval(
        "document.querySelector('.cell-input').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', "
        "bubbles: true})); return null;");
    ASSERT_TRUE(shows(".edits-bar"));
    click(".preview-edits");
    ASSERT_TRUE(reads(".edit-preview", "renamed"));
    EXPECT_TRUE(reads(".edit-preview", "\"items\""));
    shot("sql-3-preview");
    click(".undo-edit");
    EXPECT_TRUE(holds("document.querySelector('.edits-bar') === null"));
    EXPECT_TRUE(reads(".grid-row[data-row='499'] .grid-cell:nth-child(3)", "item 500"));
    EXPECT_EQ(scratch.rows("SELECT name FROM items WHERE id = 500").rows,
              (std::vector<std::vector<std::string>>{{"item 500"}}));

    // An edit written, then undone: the grid puts the row back as it was.
    eval(
        "const g = document.querySelector('.grid'); g.scrollTop = 0; g.dispatchEvent(new Event('scroll')); "
        "return null;");
    ASSERT_TRUE(shows(".grid-row[data-row='2']"));
    // The text NULL is a text, SQL NULL beside it is marked.
    EXPECT_TRUE(reads(".grid-row[data-row='2'] .grid-cell:nth-child(4)", "NULL"));
    EXPECT_TRUE(holds("document.querySelector(\".grid-row[data-row='2'] .null-cell\") === null"));
    EXPECT_TRUE(shows(".grid-row[data-row='1'] .null-cell"));
    eval(
        "document.querySelector(\".grid-row[data-row='2'] .grid-cell:nth-child(4)\").dispatchEvent(new "
        "MouseEvent('dblclick', {bubbles: true})); return null;");
    ASSERT_TRUE(shows(".cell-input"));
    type_into(".cell-input", "written");
    eval(
        "document.querySelector('.cell-input').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', "
        "bubbles: true})); return null;");
    click(".apply-edits");
    ASSERT_TRUE(shows(".grid-write .undo-grid-write")) << text_of(".sql-panel .error");
    EXPECT_EQ(scratch.rows("SELECT note FROM items WHERE id = 3").rows,
              (std::vector<std::vector<std::string>>{{"written"}}));
    // Read again in key order, the written row keeps its place among the 500.
    EXPECT_TRUE(reads(".grid-row[data-row='2'] .grid-cell:nth-child(4)", "written"));
    shot("sql-4-written");
    click(".undo-grid-write");
    ASSERT_TRUE(reads(".sql-panel .note", "1 row put back.")) << text_of(".sql-panel .error");
    EXPECT_EQ(scratch.rows("SELECT coalesce(note, 'sql null') FROM items WHERE id = 3").rows,
              (std::vector<std::vector<std::string>>{{"NULL"}}));
    EXPECT_TRUE(holds("document.querySelector('.grid-write') === null"));
    EXPECT_TRUE(reads(".grid-row[data-row='2'] .grid-cell:nth-child(4)", "NULL"));
    EXPECT_TRUE(holds("document.querySelector(\".grid-row[data-row='2'] .null-cell\") === null"));
    EXPECT_TRUE(reads(".grid-row[data-row='2'] .grid-cell:nth-child(2)", "3"));

    // A plan in plain sentences: the filter reads the whole table.
    type_into(".sql-editor", "SELECT * FROM items WHERE note = 'odd'");
    // The editor's text is coloured beneath it, cell for cell.
    EXPECT_TRUE(
        holds("document.querySelector('.sql-colours.shown .hljs-keyword')?.textContent === 'SELECT'"));
    EXPECT_EQ(text_of(".sql-colours"), "SELECT * FROM items WHERE note = 'odd'\n");
    click(".explain-sql");
    ASSERT_TRUE(shows(".explained .finding.warn")) << text_of(".sql-panel .error");
    EXPECT_TRUE(reads(".explained .finding.warn p", "items"));
    EXPECT_TRUE(reads(".explained .finding.warn code", "CREATE INDEX"));
    shot("sql-5-explained");
}

// A table of 1200 rows opened from the schema: sorted by a header click
// (numbers as numbers), read 500 rows at a time, each read's time shown,
// the editor's typing kept through it all; then the connection form's ports
// and a pasted URL.
TEST_F(SqlWorkspacePage, ATablesRowsSortLoadPastTheFirst500AndAUrlFillsTheForm) {
    const fs::path source = home_.root() / "shop.db";
    ASSERT_EQ(
        trelvin::testing::sqlite_exec(
            source,
            "CREATE TABLE items (id INTEGER PRIMARY KEY, n INTEGER, name TEXT); WITH RECURSIVE s(i) AS "
            "(SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 1200) INSERT INTO items SELECT i, "
            "CASE i WHEN 1 THEN 10 WHEN 2 THEN 9 WHEN 3 THEN 100 ELSE 1000 + i END, 'item ' || i FROM s"),
        "");
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    std::ofstream(trelvin::paths::config_dir() / "config.toml", std::ios::app)
        << "[connections.shop]\ndriver = \"sqlite\"\ndatabase = \"" << source.string() << "\"\n";
    start_app();
    ASSERT_FALSE(HasFatalFailure());
    click(".tool-sql");
    ASSERT_TRUE(shows(".connection[data-name='shop']"));
    click(".connections li.active .conn-actions .connect");
    ASSERT_TRUE(shows(".schema-table[data-table='items']")) << text_of(".sql-panel .error");
    // What the person typed stays in the editor as a table is opened.
    const std::string typed = "SELECT count(*) FROM items WHERE n > 5";
    const std::string editor_text = "return document.querySelector('.sql-editor').value;";
    type_into(".sql-editor", typed);
    click(".schema-table[data-table='items']");
    ASSERT_TRUE(reads(".result-meta", "500 rows — only the first 500 are shown"))
        << text_of(".sql-panel .error");
    EXPECT_EQ(eval(editor_text), typed);
    EXPECT_TRUE(holds("/ · \\d+ ms$/.test(document.querySelector('.result-meta .query-time').textContent)"))
        << text_of(".result-meta");

    const std::string n_column =
        "return [0, 1, 2].map(r => document.querySelector(`.grid-row[data-row='${r}'] "
        ".grid-cell:nth-child(3)`).textContent);";
    click(".grid-head .grid-cell:nth-child(3) .sort-column");
    ASSERT_TRUE(
        holds("document.querySelector('.grid-head .grid-cell:nth-child(3)').ariaSort === 'ascending'"));
    EXPECT_EQ(eval(n_column), json::array({"9", "10", "100"}));
    click(".grid-head .grid-cell:nth-child(3) .sort-column");
    EXPECT_EQ(eval(n_column)[0], "1500");
    click(".grid-head .grid-cell:nth-child(3) .sort-column");
    EXPECT_EQ(eval(n_column), json::array({"10", "9", "100"}));
    shot("sql-sorted");

    // A filter typed but not applied is not what the shown rows were read under.
    type_into(".filter-where", "id < 0");
    click(".load-more");
    ASSERT_TRUE(reads(".result-meta", "1000 rows — only the first 1000 are shown"))
        << text_of(".sql-panel .error");
    click(".load-more");
    ASSERT_TRUE(reads(".result-meta", "1200 rows")) << text_of(".sql-panel .error");
    EXPECT_TRUE(holds("document.querySelector('.result-meta .truncated-mark') === null"));
    EXPECT_TRUE(holds("document.querySelector('.load-more') === null"));
    eval(
        "const g = document.querySelector('.grid'); g.scrollTop = g.scrollHeight; g.dispatchEvent(new "
        "Event('scroll')); return null;");
    EXPECT_TRUE(reads(".grid-row[data-row='1199'] .grid-cell:nth-child(2)", "1200"));

    // Another tool opened and the SQL workspace again: the editor's text is there.
    click(".tool-jobs");
    ASSERT_TRUE(shows(".jobs-panel"));
    click(".tool-sql");
    ASSERT_TRUE(shows(".sql-editor"));
    EXPECT_EQ(eval(editor_text), typed);
    // A saved query picked goes after the typing, and Run runs it.
    type_into(".query-name", "big");
    click(".save-query");
    ASSERT_TRUE(shows(".saved-query")) << text_of(".sql-panel .error");
    type_into(".sql-editor", "SELECT 1 AS one");
    click(".saved-query");
    EXPECT_TRUE(holds("document.querySelector('.sql-editor').value === " +
                      json("SELECT 1 AS one;\n\n" + typed).dump()))
        << eval(editor_text);
    click(".run-sql");
    EXPECT_TRUE(reads(".grid-head", "count(*)")) << text_of(".sql-panel .error");

    // A new connection starts on the server's port; a pasted URL fills the form.
    click(".new-connection");
    ASSERT_TRUE(shows(".connection-form .conn-url"));
    const std::string value_of = "return document.querySelector('.connection-form .conn-port').value;";
    EXPECT_EQ(eval(value_of), "5432");
    eval(
        "const s = document.querySelector('.connection-form .conn-driver'); s.value = 'mysql'; "
        "s.dispatchEvent(new Event('change', {bubbles: true})); return null;");
    EXPECT_TRUE(holds("document.querySelector('.connection-form .conn-port').value === '3306'"));
    type_into(".connection-form .conn-url", "postgresql://ann@db.example:6543/sales");
    EXPECT_TRUE(holds("document.querySelector('.connection-form .conn-driver').value === 'postgres'"));
    EXPECT_EQ(eval("return ['host', 'port', 'database', 'user'].map(k => "
                   "document.querySelector('.connection-form .conn-' + k).value);"),
              json::array({"db.example", "6543", "sales", "ann"}));
}

TEST_F(SqlWorkspacePage, AWorktreeTabsDatabaseCopyIsChosenListedSkippedMadeAgainAndDropped) {
    const fs::path source = home_.root() / "shop.db";
    ASSERT_EQ(trelvin::testing::sqlite_exec(source,
                                            "CREATE TABLE items (id INTEGER PRIMARY KEY); INSERT INTO "
                                            "items VALUES (1)"),
              "");
    ASSERT_NO_FATAL_FAILURE(make_repository());
    start_with_tab("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n",
                   "[connections.shop]\ndriver = \"sqlite\"\ndatabase = \"" + source.string() + "\"\n");
    ASSERT_FALSE(HasFailure());
    click(".tool-sql");
    click(".show-copies");
    ASSERT_TRUE(shows(".copies-empty"));
    const std::string choice = ".space-databases li[data-name='shop'] .copy-on input";
    click(choice);
    ASSERT_TRUE(holds("document.querySelector(\"" + choice + "\").checked"))
        << text_of(".copies-panel .error");
    // The box ticks as it is clicked; the choice is stored when its command answers.
    EXPECT_TRUE(trelvin::testing::eventually([&] {
        return invoke("space_databases", {{"path", folder_.string()}})["value"][0]["on"] == true;
    }));

    // A tab in a worktree of its own gets its copy, listed with its size.
    const json made =
        invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}, {"branch", "feat"}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    ASSERT_TRUE(shows(".copies .copy.ready")) << text_of(".copies-panel");
    EXPECT_EQ(text_of(".copies .copy .copy-status"), "Ready");
    EXPECT_EQ(text_of(".copies .copy .copy-size").find("size unknown"), std::string::npos);
    EXPECT_EQ(text_of(".copies .copy .copy-label").empty(), false);
    const fs::path copy = invoke("db_copies")["value"][0]["name"].get<std::string>();
    EXPECT_TRUE(fs::exists(copy));
    shot("copies-1-ready");

    // Skipped: the copy goes and stays away until it is made again.
    click(".copies .skip-copy");
    ASSERT_TRUE(shows(".copies .copy.skipped")) << text_of(".copies-panel .error");
    EXPECT_EQ(text_of(".copies .copy .copy-status"), "Skipped");
    EXPECT_FALSE(fs::exists(copy));
    click(".copies .retry-copy");
    ASSERT_TRUE(reads(".copies-panel .note", "was made again.")) << text_of(".copies-panel .error");
    EXPECT_TRUE(shows(".copies .copy.ready"));
    EXPECT_TRUE(fs::exists(copy));
    shot("copies-2-made-again");

    // Dropped after a confirmation: the database and its entry go.
    click(".copies .drop-copy");
    ASSERT_TRUE(shows(".copies .copy-confirm"));
    click(".copies .confirm-drop");
    ASSERT_TRUE(reads(".copies-panel .note", "was dropped.")) << text_of(".copies-panel .error");
    EXPECT_TRUE(shows(".copies-empty"));
    EXPECT_FALSE(fs::exists(copy));
    shot("copies-3-dropped");
}

}  // namespace
