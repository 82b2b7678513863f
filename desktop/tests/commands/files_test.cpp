// The workspace file rows as the main window calls them, on the state the
// running application builds: the folder of the active tab chosen through
// the window's picker (a stand-in, and once the real chooser), listed,
// read, written and worked on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "paths/paths.hpp"
#include "platform/dialogs.hpp"
#include "platform/opener.hpp"
#include "support/app_commands.hpp"
#include "support/app_session.hpp"
#include "support/file_manager.hpp"
#include "support/stand_in_dialogs.hpp"
#include "testing/async_run.hpp"
#include "testing/slurp.hpp"
#include "testing/stuck_folder.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using testing::shown;
using testing::slurp;

using testing::StandInDialogs;

class FileRows : public testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        app_.state().manage(std::shared_ptr<DialogService>(dialogs_));
    }
    std::shared_ptr<StandInDialogs> dialogs_ = std::make_shared<StandInDialogs>();
};

TEST_F(FileRows, ChoosingAndClosingTheWorkspaceFolder) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(""));
    const std::string id = new_fake_tab(folder_);
    EXPECT_EQ(shown(run("workspace", ordered_json::object())), ordered_json(folder_.string()).dump());

    const fs::path other = home_.root() / "other";
    fs::create_directories(other);
    dialogs_->next = FileAnswer{other.string()};
    EXPECT_EQ(shown(run("choose_workspace", ordered_json::object())), ordered_json(other.string()).dump());
    EXPECT_TRUE(dialogs_->last.directory);
    EXPECT_TRUE(dialogs_->last.title.empty());
    EXPECT_EQ(slurp(paths::config_dir() / "workspace"), other.string());
    bool told = false;
    for (const auto& e : events("session-event"))
        told |= e["id"] == id && e["folder"] == "other" && e["path"] == other.string();
    EXPECT_TRUE(told);
    EXPECT_NE(slurp(paths::config_dir() / "tabs.json").find(other.string()), std::string::npos);

    // Cancelled, and a picker that never answers: nothing changes.
    dialogs_->next = FileAnswer{};
    EXPECT_EQ(shown(run("choose_workspace", ordered_json::object())), "null");
    EXPECT_EQ(shown(run("pick_folder", ordered_json::object())), "null");
    dialogs_->next.reset();
    EXPECT_EQ(shown(run("choose_workspace", ordered_json::object())),
              "error: the folder dialog closed unexpectedly");
    EXPECT_EQ(shown(run("workspace", ordered_json::object())), ordered_json(other.string()).dump());
    dialogs_->next = FileAnswer{folder_.string()};
    EXPECT_EQ(shown(run("pick_folder", ordered_json::object())), ordered_json(folder_.string()).dump());
    EXPECT_EQ(slurp(paths::config_dir() / "workspace"), other.string());

    EXPECT_EQ(shown(run("close_workspace", ordered_json::object())), "null");
    EXPECT_FALSE(fs::exists(paths::config_dir() / "workspace"));
    EXPECT_EQ(shown(run("workspace", ordered_json::object())), "null");
}

TEST_F(FileRows, TheActiveTabsFolderIsListed) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(""));
    EXPECT_EQ(shown(run("list_files", ordered_json::object())), "error: No workspace folder is open.");
    std::ofstream(folder_ / "README.md") << "hi\n";
    fs::create_directories(folder_ / ".github");
    new_fake_tab(folder_);
    EXPECT_EQ(shown(run("list_files", ordered_json::object())),
              R"([{"path":"README.md","name":"README.md","is_dir":false,"depth":0}])");
    EXPECT_EQ(shown(run("list_hidden_files", ordered_json::object())),
              R"([{"path":".github","name":".github","is_dir":true,"depth":0},)"
              R"({"path":"README.md","name":"README.md","is_dir":false,"depth":0}])");
}

TEST_F(FileRows, TheEditorReadsWritesAndDiffsWorkspaceFiles) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(""));
    new_fake_tab(folder_);
    EXPECT_EQ(shown(run("write_workspace_file", {{"path", "docs/a.md"}, {"content", "hello\n"}})), "null");
    EXPECT_EQ(slurp(folder_ / "docs/a.md"), "hello\n");
    EXPECT_EQ(shown(run("read_workspace_file", {{"path", "docs/a.md"}})), R"("hello\n")");
    EXPECT_EQ(shown(run("read_workspace_file", {{"path", "../x"}})),
              "error: config error: path escapes the working directory: ../x");
    const auto diff = run("workspace_file_diff", {{"path", "docs/a.md"}});
    ASSERT_TRUE(diff) << diff.error();
    EXPECT_NE(diff->get<std::string>().find("+hello"), std::string::npos);
}

TEST_F(FileRows, FileActionsWorkOnTheActiveTabsFolder) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(""));
    auto bus = testing::SessionBus::start();
    ASSERT_TRUE(bus) << bus.error();
    testing::FakeFileManager file_manager((*bus)->address());
    GDBusConnection* connection = testing::connect_to_bus((*bus)->address());
    ASSERT_NE(connection, nullptr);
    app_.state().manage(std::make_shared<Opener>(ScopeValues{}, connection));
    g_object_unref(connection);
    new_fake_tab(folder_);

    EXPECT_EQ(shown(run("create_workspace_file", {{"path", "plan.md"}})), "null");
    EXPECT_EQ(shown(run("duplicate_workspace_path", {{"path", "plan.md"}})), R"("plan copy.md")");
    EXPECT_EQ(shown(run("rename_workspace_path", {{"from", "plan copy.md"}, {"to", "plan.md"}})),
              "error: plan.md already exists.");
    EXPECT_EQ(shown(run("create_workspace_dir", {{"path", "d"}})), "null");
    EXPECT_EQ(shown(run("discard_new_workspace_path", {{"path", "d"}})), "true");
    EXPECT_EQ(shown(run("trash_workspace_path", {{"path", "plan copy.md"}})), "null");
    EXPECT_TRUE(fs::exists(home_.data() / "Trash/files/plan copy.md"));

    EXPECT_EQ(shown(run("reveal_workspace_path", {{"path", "plan.md"}})), "null");
    const auto calls = file_manager.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, std::vector<std::string>{"file://" + folder_.string() + "/plan.md"});
    EXPECT_TRUE(
        shown(run("reveal_workspace_path", {{"path", "missing"}})).starts_with("error: the path to reveal"));
    EXPECT_EQ(shown(run("reveal_workspace_path", {{"path", ".git"}})), "error: .git: .git is off limits.");
}

// A tab's folder on a file system that stopped answering, as a network
// share whose server went away: its reads hold blocking-pool threads only,
// so the window's other commands answer meanwhile, and once the folder
// lets go the reads end with an error.
TEST_F(FileRows, ReadsInAStuckFolderLeaveTheOtherCommandsAnswering) {
    auto stuck = testing::StuckFolder::mount(home_.root() / "share");
    if (!stuck) GTEST_SKIP() << stuck.error();
    const fs::path share = (*stuck)->path();
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(""));
    new_fake_tab(share);
    EXPECT_EQ(shown(run("read_workspace_file", {{"path", "ok.txt"}})), R"("ok\n")");

    // More reads than the runtime has I/O threads, through the editor's
    // and the local file viewer's rows.
    const std::vector<int> reads = {send("read_workspace_file", {{"path", "stuck.txt"}}),
                                    send("read_workspace_file", {{"path", "stuck2.txt"}}),
                                    send("read_local_file", {{"path", (share / "stuck.txt").string()}})};
    // At least two of them wait in the file system (the blocking pool has two threads).
    ASSERT_TRUE(testing::eventually([&] { return std::stoi(slurp(share / "waiting")) >= 2; }));
    EXPECT_EQ(shown(run("workspace", ordered_json::object())), ordered_json(share.string()).dump());

    (*stuck)->let_go();
    for (int call : reads) EXPECT_TRUE(shown(answer(call)).starts_with("error: ")) << call;
}

// The audit log on a file system that stopped answering: its reads answer
// within their bound with the reason, one read at a time holds the pool,
// and the window's other commands answer meanwhile.
TEST_F(FileRows, AuditReadsOnAStuckFileSystemAnswerWithTheReason) {
    auto stuck = testing::StuckFolder::mount(home_.root() / "share");
    if (!stuck) GTEST_SKIP() << stuck.error();
    const fs::path share = (*stuck)->path();
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(""));
    new_fake_tab(folder_);
    fs::create_symlink(share / "stuck.txt", state_->audit->path());

    const std::vector<int> reads = {send("audit_tail", {{"limit", 5}}), send("audit_tail", {{"limit", 5}}),
                                    send("audit_counts", {{"sinceMs", 0}}),
                                    send("audit_counts", {{"sinceMs", 0}})};
    for (int call : reads) {
        const std::string said = shown(answer(call));
        EXPECT_TRUE(said.starts_with("error: The audit log ")) << said;
        EXPECT_NE(said.find("did not answer within 5 seconds"), std::string::npos) << said;
    }
    // Only the first read waits in the file system.
    EXPECT_EQ(std::stoi(slurp(share / "waiting")), 1);
    EXPECT_EQ(shown(run("workspace", ordered_json::object())), ordered_json(folder_.string()).dump());
    (*stuck)->let_go();
}

// The real window, its folder chooser answered through the control socket.
class RealChooser : public testing::AppSession {
protected:
    RealChooser() : AppSession({.window_manager = true, .start_app = true}) {}
};

TEST_F(RealChooser, ChooseWorkspaceTakesTheFolderThePersonChose) {
    const fs::path chosen = home_.home() / "chosen";
    fs::create_directories(chosen);
    eval("window.__pending = call('choose_workspace'); return null;");
    const auto dialogs = testing::read_until(
        [&] {
            return ok({{"op", "dialogs"}})["dialogs"];
        },
        [](const nlohmann::json& d) { return d.size() == 1; }, 1500);
    ASSERT_EQ(dialogs.size(), 1u) << dialogs.dump();
    EXPECT_EQ(dialogs[0]["action"], "folder");
    ok({{"op", "dialog_choose"}, {"paths", {chosen.string()}}});
    EXPECT_EQ(eval("return await window.__pending;"),
              (nlohmann::json{{"ok", true}, {"value", chosen.string()}}));
    EXPECT_EQ(slurp(paths::config_dir() / "workspace"), chosen.string());
}

}  // namespace
}  // namespace trelvin::desktop
