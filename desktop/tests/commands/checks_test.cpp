// The cross-review and check commands through the command table, on the
// state the running application assembles: which windows may set what runs
// after every turn, and the settings files as the commands write them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "support/app_commands.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/slurp.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::shown;
using trelvin::testing::slurp;

// Every test starts with a committed repository whose package.json has a test script, and with one
// open tab on it. The tests expect that script back as the detected command "npm test".
class CheckCommands : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        std::ofstream(repo_ / "package.json") << R"({"scripts": {"test": "node -e 0"}})";
        git_.git(repo_, {"add", "package.json"});
        git_.git(repo_, {"commit", "-qm", "npm"});
        // A fatal failure inside a helper only returns from that helper, so the wrapper is what
        // keeps SetUp from opening a tab on an application that did not start.
        ASSERT_NO_FATAL_FAILURE(
            start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
        tab_ = new_fake_tab(repo_);
    }

    // Check settings are kept by the repository's real path.
    std::string key() const { return fs::canonical(repo_).string(); }
    fs::path checks_file() const { return paths::data_dir() / "checks.json"; }
    // Matches on the prefix, so whatever follows the marker in the name is left open. The iterator
    // throws when the data folder is missing, so call this only once something has created it.
    std::vector<fs::path> set_aside(const std::string& name) const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(paths::data_dir()))
            if (e.path().filename().string().starts_with(name + ".unreadable-")) out.push_back(e.path());
        return out;
    }

    trelvin::testing::GitSandbox git_;
    // Built from git_, so it must stay declared after it: members are initialised in the order
    // they are declared.
    fs::path repo_ = git_.init("proj");
    std::string tab_;
};

TEST_F(CheckCommands, CheckSetIsThePersonsAndWritesTheTablePrettyInByteOrder) {
    // "Main" is in the list so that a label in the wrong case is refused as well.
    for (const char* window : {"pet", "preview-1", "Main"})
        EXPECT_EQ(shown(run("check_set", {{"session", tab_}, {"choice", {{"on", true}}}}, window)),
                  "error: Only a person can do that.")
            << window;
    // The refusal must come before any write, so not even an empty table may exist.
    EXPECT_FALSE(fs::exists(checks_file()));

    fs::create_directories(paths::data_dir());
    // The text breaks off inside the second entry, so the file as a whole does not parse although
    // the entry for "B" is complete.
    std::ofstream(checks_file()) << R"({"B": {"on": false, "command": "make"}, "zz": {"on": )";
    // The blanks and the tab around the command must be gone from the answer.
    const auto set =
        run("check_set", {{"session", tab_}, {"choice", {{"on", true}, {"command", "  npm test \t"}}}});
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(
        set->dump(),
        ordered_json({{"group", key()}, {"on", true}, {"command", "npm test"}, {"detected", "npm test"}})
            .dump());
    // The damaged table was kept aside before the new one replaced it.
    const auto aside = set_aside("checks.json");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(slurp(aside[0]), R"({"B": {"on": false, "command": "make"}, "zz": {"on": )");
    // A choice may also come as an array in field order; here it holds only the value for "on".
    ASSERT_TRUE(run("check_set", {{"session", tab_}, {"choice", ordered_json::array({false})}}));
    // Rewrites the table behind the application's back. "b" and "main" exist nowhere else, so
    // finding them in the next output shows that check_set read the file again before writing.
    std::ofstream(checks_file(), std::ios::trunc) << R"({"b": {"on": true, "command": "x"}, "main": [true]})";
    ASSERT_TRUE(run("check_set", {{"session", tab_}, {"choice", {{"on", false}, {"command", "go test"}}}}));
    // The key is an absolute path, and "/" sorts before "b" and "main". The entry stored as [true]
    // comes back as an object with an empty command.
    EXPECT_EQ(slurp(checks_file()), "{\n  \"" + key() +
                                        "\": {\n    \"on\": false,\n    \"command\": \"go test\"\n  },\n" +
                                        "  \"b\": {\n    \"on\": true,\n    \"command\": \"x\"\n  },\n  "
                                        "\"main\": {\n    \"on\": true,\n    \"command\": \"\"\n  }\n}");
    EXPECT_EQ(
        shown(run("check_settings", {{"session", tab_}})),
        ordered_json({{"group", key()}, {"on", false}, {"command", "go test"}, {"detected", "npm test"}})
            .dump());
    // A choice without "on" is refused before anything is written.
    EXPECT_FALSE(run("check_set", {{"session", tab_}, {"choice", {{"command", "make"}}}}));
    EXPECT_NE(slurp(checks_file()).find("go test"), std::string::npos);
}

// A clone elsewhere under the same name, in the same group, inherits nothing.
TEST_F(CheckCommands, FoldersNamedAlikeDoNotShareChecks) {
    // The clone's folder is called "proj" too, so settings kept by folder name would be shared
    // between the two.
    const fs::path clone = git_.root() / "downloads" / "proj";
    git_.git(git_.root(), {"clone", "-q", repo_.string(), clone.string()});
    const std::string other = new_fake_tab(clone);
    ASSERT_TRUE(run("check_set", {{"session", tab_}, {"choice", {{"on", true}}}}));
    const auto theirs = run("check_settings", {{"session", other}});
    ASSERT_TRUE(theirs) << theirs.error();
    EXPECT_EQ((*theirs)["on"], false);
    EXPECT_EQ((*theirs)["group"], fs::canonical(clone).string());
    EXPECT_EQ(shown(run("check_settings", {{"session", tab_}})).find("\"on\":true") != std::string::npos,
              true);
}

TEST_F(CheckCommands, OnlyThePersonTrustsAChangedCheck) {
    std::ofstream(repo_ / "README", std::ios::trunc) << "edited\n";
    EXPECT_EQ(shown(run("check_now", {{"session", tab_}, {"trust", true}}, "pet")),
              "error: Only a person can do that.");
    EXPECT_TRUE(events("check").empty());
    // The same window may run a check as long as it does not ask for trust.
    EXPECT_EQ(shown(run("check_now", {{"session", tab_}, {"trust", false}}, "pet")), "null");
    // Event counts add up over the whole test: each of the two runs brings two events and the
    // later skip one, hence 2, 4 and 5.
    ASSERT_TRUE(eventually([&] { return events("check").size() == 2; }));
    EXPECT_EQ(shown(run("check_now", {{"session", tab_}, {"trust", true}})), "null");
    ASSERT_TRUE(eventually([&] { return events("check").size() == 4; }));
    EXPECT_EQ(events("check").back()["state"], "passed");
    // The list holds one entry for the tab, equal to its latest event, and not one for each run.
    EXPECT_EQ(shown(run("checks", ordered_json::object())), "[" + events("check").back().dump() + "]");
    EXPECT_EQ(shown(run("check_skip", {{"session", "no-such-tab"}})), "error: No check to skip.");
    // The check has already passed, yet skipping it is accepted and reported as a new state.
    EXPECT_EQ(shown(run("check_skip", {{"session", tab_}})), "null");
    ASSERT_TRUE(eventually([&] { return events("check").size() == 5; }));
    EXPECT_EQ(events("check").back()["state"], "skipped");
    EXPECT_EQ(events("check").back()["summary"], "Check skipped");
}

TEST_F(CheckCommands, CrossReviewSetStoresTheSpacesChoice) {
    EXPECT_EQ(shown(run("cross_reviews", ordered_json::object())), "[]");
    const auto before = run("cross_review_settings", {{"session", tab_}});
    ASSERT_TRUE(before) << before.error();
    EXPECT_EQ((*before)["on"], false);
    // Even with reviews off, the settings name a provider to pick.
    EXPECT_FALSE((*before)["pick"]["provider"].get<std::string>().empty());
    // Without "on" the choice is refused, and the next line makes sure nothing was written.
    EXPECT_FALSE(run("cross_review_set", {{"session", tab_}, {"choice", {{"provider", "fake"}}}}));
    EXPECT_FALSE(fs::exists(paths::data_dir() / "cross-review.json"));
    // Unlike check_set, this command is accepted from the "pet" window.
    const auto set = run("cross_review_set", {{"session", tab_}, {"choice", {{"on", true}}}}, "pet");
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ((*set)["group"], "main");
    EXPECT_EQ((*set)["on"], true);
    // The entry is kept under the group "main", not under the repository's path, and the fields
    // the choice left out are stored as empty strings.
    EXPECT_EQ(slurp(paths::data_dir() / "cross-review.json"),
              "{\n  \"main\": {\n    \"on\": true,\n    \"provider\": \"\",\n    \"model\": \"\"\n  }\n}");
    EXPECT_EQ(shown(run("cross_review_settings", {{"session", "nope"}})), "error: No such tab.");
    // No prompt was sent, so there is no review under way; the skip still answers null and reports
    // one event.
    EXPECT_EQ(shown(run("cross_review_skip", {{"session", tab_}})), "null");
    ASSERT_TRUE(eventually([&] { return events("cross-review").size() == 1; }));
    EXPECT_EQ(events("cross-review").back()["status"], "Review skipped");
}

}  // namespace
}  // namespace trelvin::desktop
