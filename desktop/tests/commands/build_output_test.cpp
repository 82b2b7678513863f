// The build output commands and the freeing on close through the command
// table, on the state the running application builds: real git worktrees
// under the data folder with cache-tagged target folders, tabs of the fake
// agent open in some of them, the "background" events recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "archive/build_output.hpp"
#include "git/worktrees.hpp"
#include "paths/paths.hpp"
#include "support/app_commands.hpp"
#include "testing/git_repo.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::shown;

// Measures and frees the build output of worktrees, once by command and once as a result of
// closing a tab. Each test fills target folders, opens tabs where a worktree should count as in
// use, and then looks at the answers, the folders and the "background" events. Freeing by command
// is finished when its answer arrives, while freeing on close runs on its own and has to be
// awaited through its events.
class BuildOutputCommands : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(
            start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
        repo_ = git_.init("shop");
        for (const char* name : {"alpha", "beta"})
            git_.git(repo_, {"worktree", "add", "-q", "-b", name, ours(name).string()});
    }
    fs::path ours(const std::string& name) const { return git::worktrees_dir() / "shop" / name; }
    static void build_in(const fs::path& worktree) {
        const fs::path target = worktree / "target";
        fs::create_directories(target / "debug");
        // The signature marks the folder as a cache, which is what makes it build output that may
        // be freed. The file under debug gives it a size to report.
        std::ofstream(target / "CACHEDIR.TAG") << app::archive::kCacheDirSignature << "\n";
        std::ofstream(target / "debug" / "app") << std::string(30000, 'x');
    }
    // The background events of one label.
    std::vector<ordered_json> jobs(const std::string& label) {
        std::vector<ordered_json> out;
        for (const ordered_json& e : events("background"))
            if (e.value("label", "") == label) out.push_back(e);
        return out;
    }
    // A job sends one event when it starts and one when it ends, so two events mean it is over.
    // Polls 500 times at 10 ms, about 5 s, and then returns what there is, so the caller's size
    // check fails instead of the test hanging.
    std::vector<ordered_json> wait_for_end(const std::string& label) {
        for (int i = 0; i < 500; ++i) {
            auto seen = jobs(label);
            if (seen.size() >= 2) return seen;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return jobs(label);
    }

    trelvin::testing::GitSandbox git_;
    fs::path repo_;
};

TEST_F(BuildOutputCommands, NothingToFreeStillRunsTheJob) {
    EXPECT_EQ(shown(run("build_output", ordered_json::object())), "[]");
    EXPECT_EQ(shown(run("free_build_output", ordered_json::object())), "{\"freed\":0,\"rows\":[]}");
    // No waiting is needed: the command answers after its job has ended, so both events are
    // already recorded.
    auto seen = jobs("Freeing build output");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["state"], "running");
    EXPECT_EQ(seen[1]["state"], "done");
    EXPECT_EQ(seen[0]["id"], seen[1]["id"]);
    // The duration is known at the end, so the first event carries null.
    EXPECT_TRUE(seen[0]["ms"].is_null());
    EXPECT_TRUE(seen[1]["ms"].is_number_unsigned());
}

TEST_F(BuildOutputCommands, FreesWhatNoTabUsesAndListsWhatIsLeft) {
    build_in(ours("alpha"));
    build_in(ours("beta"));
    new_fake_tab(ours("alpha"));
    auto listed = run("build_output", ordered_json::object());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0]["name"], "alpha");
    EXPECT_EQ((*listed)[0]["in_use"], true);
    EXPECT_EQ((*listed)[1]["in_use"], false);

    auto freed = run("free_build_output", ordered_json::object());
    ASSERT_TRUE(freed) << freed.error();
    // The bytes freed must equal those listed for beta, the second row. Alpha's row has to come
    // back unchanged, since its tab protects it.
    EXPECT_EQ((*freed)["freed"], (*listed)[1]["bytes"]);
    ASSERT_EQ((*freed)["rows"].size(), 1u);
    EXPECT_EQ((*freed)["rows"][0], (*listed)[0]);
    EXPECT_FALSE(fs::exists(ours("beta") / "target"));
    EXPECT_TRUE(fs::exists(ours("alpha") / "target"));
}

TEST_F(BuildOutputCommands, ClosingATabFreesItsWorktreesBuildOutputInTheBackground) {
    build_in(ours("alpha"));
    const std::string tab = new_fake_tab(ours("alpha"));
    ASSERT_TRUE(run("close_session", {{"session", tab}, {"archive", false}}));
    auto seen = wait_for_end("Freeing a closed tab's build output");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["state"], "running");
    EXPECT_EQ(seen[1]["state"], "done");
    EXPECT_EQ(seen[0]["id"], seen[1]["id"]);
    // The "done" event follows the removal, so looking at the folder now does not race with the
    // job.
    EXPECT_FALSE(fs::exists(ours("alpha") / "target"));
}

TEST_F(BuildOutputCommands, SettingFreeBuildOnCloseOffKeepsIt) {
    build_in(ours("alpha"));
    fs::create_directories(paths::config_dir());
    // The state is already running when this is written, so closing has to find the setting in the
    // file as it is now.
    std::ofstream(paths::config_dir() / "settings.json") << "{\"freeBuildOnClose\":false}";
    const std::string tab = new_fake_tab(ours("alpha"));
    ASSERT_TRUE(run("close_session", {{"session", tab}, {"archive", false}}));
    // A later command's answer comes after anything closing started.
    ASSERT_TRUE(run("build_output", ordered_json::object()));
    // A job that must not exist cannot be awaited. The pause gives one started by mistake time to
    // announce itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(jobs("Freeing a closed tab's build output").empty());
    EXPECT_TRUE(fs::exists(ours("alpha") / "target" / "debug" / "app"));
}

}  // namespace
}  // namespace trelvin::desktop
