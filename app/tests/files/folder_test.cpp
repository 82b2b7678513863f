// The workspace folder of the active tab: resolving paths inside it, and
// choosing or closing it with the remembered folder, the window's event and
// tabs.json changing together.
#include "files/folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "sessions/rail.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/slurp.hpp"

namespace trelvin::app::files {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;
using testing::slurp;
using testing::spit;

// Answers the picker with a fixed choice.
class FixedChooser final : public FolderChooser {
public:
    // The choice has three forms: a path, an empty optional for a cancelled dialog, and an error
    // for a picker that failed.
    explicit FixedChooser(FolderChoice choice) : choice_(std::move(choice)) {}
    // Hands out a copy, so the same chooser can answer several calls in a row with the same
    // choice.
    awaitable<FolderChoice> choose_folder_dialog() override { co_return choice_; }

private:
    FolderChoice choice_;
};

// No tab is open after SetUp. Each test adds the kind it needs through tab_in: local, without a
// folder, or remote. The tests then follow one change through the places that must agree: the
// tab's state, the remembered folder, the event to the window and the saved rail.
class WorkspaceFolder : public testing::SessionsTest {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "src");
        spit(root_ / "README.md", "hi\n");
        fs::create_directories(home_.root() / "outside");
        fs::create_directory_symlink(home_.root() / "outside", root_ / "out");
        fs::create_symlink(home_.root() / "nowhere", root_ / "dangling");
    }
    // Only the first tab of a manager becomes active by being added; a later one needs
    // set_active_tab as well.
    sessions::SessionPtr tab_in(std::optional<fs::path> folder,
                                std::optional<sessions::RemoteSpace> remote = std::nullopt) {
        return run(sessions::add_tab(*manager_, "main", std::move(folder), std::move(remote), "t"));
    }
    std::string resolved(const std::string& path) {
        auto r = run(resolve_workspace_path(*manager_, path));
        return r ? r->string() : "error: " + r.error();
    }
    // Reads the folder from the tab's own state, not from the remembered one. The coroutine uses
    // its lambda's captures, and the lambda lives only until the end of this statement, so run has
    // to finish the coroutine before it returns.
    std::optional<fs::path> tab_space(sessions::Session& tab) {
        return run(
            [&]() -> awaitable<std::optional<fs::path>> { co_return (co_await tab.state.read())->space; }());
    }
    // Other kinds of event are left out, so the counts in the tests mean changes reported for a
    // tab.
    std::vector<testing::RecordingEvents::Sent> session_events() {
        std::vector<testing::RecordingEvents::Sent> out;
        for (auto& s : events_->sent())
            if (s.event == "session-event") out.push_back(s);
        return out;
    }
    static fs::path remembered() { return paths::config_dir() / "workspace"; }

    fs::path root_ = home_.root() / "site";
    std::shared_ptr<sessions::SessionsManager> manager_ = make_manager();
};

// The refusals of one path table for every command: files/file_ops_test.cpp.
TEST_F(WorkspaceFolder, ResolvesPathsInsideTheActiveTabsFolder) {
    // Unlike the file actions, resolving works out "..", so src/../README.md is accepted because
    // it ends inside. An empty path means the folder itself, a full path passes when it lies
    // inside, and .git is not held back at this stage.
    tab_in(root_);
    const std::string r = root_.string();
    const struct {
        std::string path, want;
    } cases[] = {
        {"src/../README.md", r + "/README.md"},
        {"", r},
        {r + "/src", r + "/src"},
        {".git/config", r + "/.git/config"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolved(c.path), c.want) << c.path;
}

TEST_F(WorkspaceFolder, NoTabATabWithoutFolderAndAnSshTabHaveNoFolder) {
    EXPECT_EQ(resolved("x"), "error: No workspace folder is open.");
    // Having no folder is an error when resolving a path, but a plain null when asking which
    // folder is open.
    EXPECT_EQ(run(workspace_command(*manager_))->dump(), "null");
    auto chat = tab_in(std::nullopt);
    EXPECT_EQ(resolved("x"), "error: No workspace folder is open.");
    // A local folder chosen on an SSH tab never lends it local paths.
    auto ssh = tab_in(root_, sessions::RemoteSpace{"box", "/srv"});
    // Without this the chat tab would stay active, and the checks below would pass for the wrong
    // reason, since it has no folder either.
    ASSERT_TRUE(run(sessions::set_active_tab(*manager_, ssh->id)));
    EXPECT_EQ(run(active_tab_folder(*manager_)), std::nullopt);
    EXPECT_EQ(resolved("README.md"), "error: No workspace folder is open.");
    EXPECT_EQ(run(workspace_command(*manager_))->dump(), "null");
}

// One choice has to show up in four places: the tab, the remembered file, one event and the rail
// on disk. Closing then has to undo it.
TEST_F(WorkspaceFolder, ChoosingAFolderChangesTabRememberedFolderWindowAndRail) {
    auto tab = tab_in(std::nullopt);
    FixedChooser chooser(std::optional<std::string>(root_.string()));
    auto answer = run(choose_workspace(*manager_, *events_, chooser));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, json::ordered_json(root_.string()));
    // The file holds the bare path without a newline, so it can be compared as it is.
    EXPECT_EQ(slurp(remembered()), root_.string());
    EXPECT_EQ(tab_space(*tab), root_);
    auto sent = session_events();
    ASSERT_EQ(sent.size(), 1u);
    // The event carries the last part of the path as a label, "site" here, next to the full path.
    EXPECT_EQ(sent[0].payload["folder"], "site");
    EXPECT_EQ(sent[0].payload["path"], root_.string());
    // The rail is loaded from disk again, so this checks what was saved and not what is in memory.
    auto rail = sessions::load_rail();
    ASSERT_EQ(rail.size(), 1u);
    EXPECT_EQ(rail[0].space, root_);
    EXPECT_EQ(run(workspace_command(*manager_))->dump(), json::ordered_json(root_.string()).dump());

    auto closed = run(close_workspace(*manager_, *events_));
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->dump(), "null");
    // Closing removes the file instead of leaving it empty, and the window's label becomes a dash.
    EXPECT_FALSE(fs::exists(remembered()));
    EXPECT_EQ(tab_space(*tab), std::nullopt);
    ASSERT_EQ(session_events().size(), 2u);
    EXPECT_EQ(session_events()[1].payload["folder"], "\u2014");
    // Nothing remembered: closing again still answers null.
    EXPECT_EQ(run(close_workspace(*manager_, *events_))->dump(), "null");
}

TEST_F(WorkspaceFolder, TheRootFolderIsLabelledWithADash) {
    auto tab = tab_in(std::nullopt);
    // "/" has no last part to use as a label, so it gets the same dash as a tab with no folder.
    ASSERT_TRUE(run(set_workspace_folder(*manager_, *events_, fs::path("/"))));
    EXPECT_EQ(run([&]() -> awaitable<std::string> { co_return (co_await tab->state.read())->folder; }()),
              "\u2014");
}

// With no tab there is nothing to tell the window, so no event is sent, but the remembered folder
// is still written by choosing and removed by closing.
TEST_F(WorkspaceFolder, WithoutATabOnlyTheRememberedFolderChanges) {
    FixedChooser chooser(std::optional<std::string>(root_.string()));
    auto answer = run(choose_workspace(*manager_, *events_, chooser));
    ASSERT_TRUE(answer);
    EXPECT_EQ(slurp(remembered()), root_.string());
    EXPECT_TRUE(session_events().empty());
    EXPECT_EQ(run(close_workspace(*manager_, *events_))->dump(), "null");
    EXPECT_FALSE(fs::exists(remembered()));
}

TEST_F(WorkspaceFolder, CancelAndPickerFailuresChangeNothing) {
    auto tab = tab_in(root_);
    fs::create_directories(paths::config_dir());
    // A value that neither choice could produce, so a write to the file would be seen.
    spit(remembered(), "/before");
    const FolderChoice choices[] = {std::optional<std::string>(),
                                    std::unexpected(std::string(kFolderDialogClosed))};
    for (const auto& choice : choices) {
        FixedChooser chooser(choice);
        auto answer = run(choose_workspace(*manager_, *events_, chooser));
        // This asks whether the picker failed, not whether a folder was chosen. A cancelled dialog
        // is a success that holds an empty optional, so it takes the branch that expects null.
        if (choice)
            EXPECT_EQ(answer->dump(), "null");
        else
            EXPECT_EQ(answer.error(), "the folder dialog closed unexpectedly");
        auto picked = run(pick_folder(chooser));
        EXPECT_EQ(picked.has_value(), choice.has_value());
    }
    EXPECT_EQ(slurp(remembered()), "/before");
    EXPECT_EQ(tab_space(*tab), root_);
    EXPECT_TRUE(session_events().empty());
    // Adding the tab saves no rail by itself, so a rail file here would mean that a cancelled or
    // failed choice had written one.
    EXPECT_FALSE(fs::exists(sessions::rail_file()));
}

// Saving the remembered folder can fail, and then the tab must keep its old folder and the window
// must hear nothing.
TEST_F(WorkspaceFolder, AnUnwritableConfigurationFolderKeepsTheTabsFolder) {
    auto tab = tab_in(root_);
    fs::remove_all(paths::config_dir());
    // A plain file where the folder should be makes every write beneath it fail, even for a root
    // user, whom removed permissions would not stop.
    spit(paths::config_dir(), "not a folder");
    FixedChooser chooser(std::optional<std::string>((home_.root() / "other").string()));
    auto answer = run(choose_workspace(*manager_, *events_, chooser));
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("io error: ")) << answer.error();
    EXPECT_EQ(tab_space(*tab), root_);
    EXPECT_TRUE(session_events().empty());
}

}  // namespace
}  // namespace trelvin::app::files
