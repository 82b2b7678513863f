// The four share commands through the command table, on the state the
// running application assembles: tabs of the fake agent in their own
// folders, the real jobs.json and its "schedules" event, real agent setup
// folders and repository policies, and a second home to import into.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "schedules/store.hpp"
#include "support/app_commands.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
namespace schedules = app::schedules;
using json::ordered_json;
using trelvin::testing::shown;
using trelvin::testing::slurp;

// Writes the file, making its folder first.
void spit(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    trelvin::testing::spit(path, text);
}

constexpr std::string_view kNoFolder =
    "This tab has no folder on this computer. Open a tab in the repository first.";
constexpr std::string_view kTooBig = "That file is larger than 64 KB, too big to import.";

// The same marker appears twice on purpose: the preview test expects both to be listed, not merged
// into one.
const std::string kAgentText =
    "---\nname: reviewer\ndescription: Reviews {{fill: token}} and {{fill: token}}\n---\nReview the diff.\n";
// Names no group or folder; an import takes those from the tab it is made in.
const std::string kScheduleText =
    "name = \"Nightly\"\nagent = \"fake\"\nprompt = \"run the tests\"\n[schedule]\nkind = \"daily\"\nat = "
    "\"09:00\"\n";
const std::string kPolicyText =
    "[policy]\nrequire_where = true\nmax_rows = 100\nprotected_tables = [\"users\"]\n";

class ShareCommands : public trelvin::testing::AppCommandsTest {
protected:
    // The agent is started here so that tab_in can open tabs of it in any test. Its script ends a
    // turn as soon as it is prompted.
    void SetUp() override {
        AppCommandsTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(
            start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    }
    // A tab of the fake agent in `folder`; its id and group.
    std::pair<std::string, std::string> tab_in(const fs::path& folder) {
        fs::create_directories(folder);
        auto made = run("create_agent", {{"space", folder.string()}, {"acpAgent", "fake"}});
        // EXPECT and an early return, because ASSERT works only in functions returning void. On
        // failure the caller gets two empty strings.
        EXPECT_TRUE(made) << made.error();
        if (!made) return {};
        return {(*made)["id"].get<std::string>(), (*made)["group"].get<std::string>()};
    }
    // Acts as the main window unless told otherwise; tests name another window to meet the rule
    // that a person must import.
    CommandResult import(ordered_json args, std::string window = "main") {
        return run("share_import", std::move(args), std::move(window));
    }
    // A job that is switched on, sits in the group `work` and has a past run. An import must carry
    // over none of these, so each has a value that would show up if it did.
    schedules::Job job(std::string id) const {
        schedules::Job j;
        j.id = std::move(id);
        j.name = "Nightly build {{fill: x}}";
        j.space = "work";
        j.folder = folder_;
        j.agent = "fake";
        j.prompt = "run the tests";
        j.schedule = {schedules::ScheduleKind::Daily, 0, "09:00"};
        j.on = true;
        j.runs.push_back({"r1", 5, schedules::JobRunStatus::Quiet, "", std::nullopt});
        return j;
    }
    // A file that cannot be read counts as no jobs, so tests can compare sizes without handling
    // the error.
    static std::vector<schedules::Job> on_disk() {
        return schedules::read_jobs_file(schedules::jobs_file()).value_or(std::vector<schedules::Job>{});
    }
    // Gives the scrubbing a known user name to find. As a member it is set when the fixture is
    // constructed, before SetUp starts the application.
    trelvin::testing::ScopedEnv user_{"USER", "zorblat"};
};

TEST_F(ShareCommands, OnlyAPersonImportsWhateverTheKindOrText) {
    // An unknown kind and unreadable text get the same refusal as good ones, so the window is
    // checked before either is looked at.
    for (const char* kind : {"schedule", "policy", "agent", "workflow", "nonsense"}) {
        EXPECT_EQ(shown(import({{"kind", kind}, {"text", "%%"}}, "pet")), "error: Only a person can do that.")
            << kind;
        EXPECT_EQ(shown(import({{"kind", kind}, {"text", kScheduleText}}, "preview-1")),
                  "error: Only a person can do that.");
    }
    // The readable schedule text was refused too, and left nothing behind.
    EXPECT_TRUE(on_disk().empty());
}

TEST_F(ShareCommands, OtherKindsAreRefusedNamingTheKindAsGiven) {
    EXPECT_EQ(shown(run("share_out", {{"kind", "workflow"}, {"id", "x"}})),
              "error: Cannot share a workflow.");
    EXPECT_EQ(shown(import({{"kind", "workflow"}, {"text", kScheduleText}})),
              "error: Cannot import a workflow.");
    // Kinds are matched by exact case, and the message repeats the spelling it was given. The
    // `pet` window gets this answer rather than the person refusal, because previews are open to
    // it.
    for (const char* kind : {"workflow", "Agent"})
        EXPECT_EQ(shown(run("share_preview", {{"kind", kind}, {"text", kAgentText}}, "pet")),
                  std::string("error: Cannot import a ") + kind + ".");
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text begins with `error: `.
    EXPECT_EQ(shown(import({{"kind", "agent"}, {"text", kAgentText}, {"scope", "team"}})).rfind("error: ", 0),
              0u);
}

TEST_F(ShareCommands, TooLargeTextsAreRefusedForEveryKind) {
    // One byte over the limit: 64 * 1024 is 65536. The policy case has no tab either, yet it
    // reports the size, so the size is checked before the folder.
    const std::string big(65537, '#');
    for (const char* kind : {"agent", "policy", "schedule"})
        EXPECT_EQ(shown(run("share_preview", {{"kind", kind}, {"text", big}})),
                  "error: " + std::string(kTooBig))
            << kind;
}

TEST_F(ShareCommands, AScheduleImportArrivesPausedInTheTabsGroupAndFolder) {
    // The text is read before any tab is looked for.
    const auto unreadable = import({{"kind", "schedule"}, {"text", "name = "}});
    EXPECT_EQ(shown(unreadable).rfind("error: Not a shared schedule: ", 0), 0u) << shown(unreadable);
    EXPECT_EQ(shown(import({{"kind", "schedule"}, {"text", kScheduleText}})),
              "error: " + std::string(kNoFolder));

    const auto [tab, group] = tab_in(folder_);
    // A deleted job stays in the file but cannot be shared; it gets the same answer as j9, which
    // was never there.
    schedules::Job gone = job("j2");
    gone.deleted = true;
    gone.on = false;
    ASSERT_TRUE(schedules::write_jobs_file(schedules::jobs_file(), {job("j1"), gone}));
    EXPECT_EQ(shown(run("share_out", {{"kind", "schedule"}, {"id", "j2"}})), "error: No such schedule.");
    EXPECT_EQ(shown(run("share_out", {{"kind", "schedule"}, {"id", "j9"}})), "error: No such schedule.");
    // Exporting is allowed from a window that may not import.
    const auto shared = run("share_out", {{"kind", "schedule"}, {"id", "j1"}}, "pet");
    ASSERT_TRUE(shared) << shared.error();
    // Made from the job's name `Nightly build {{fill: x}}`: lower case, a dash for the space, and
    // the marker dropped.
    EXPECT_EQ((*shared)["file"], "nightly-build.trelvin-schedule.toml");
    EXPECT_EQ((*shared)["changes"], ordered_json::array());
    EXPECT_TRUE(events("schedules").empty());

    // A tab id of no open tab is not the active tab.
    EXPECT_EQ(shown(import({{"session", "gone"}, {"kind", "schedule"}, {"text", (*shared)["text"]}})),
              "error: " + std::string(kNoFolder));
    const fs::path elsewhere = home_.root() / "elsewhere";
    // Opened after the first tab, so that an import landing in folder_ shows the session argument
    // choosing the tab, not the latest one opened.
    const auto [other, other_group] = tab_in(elsewhere);
    ASSERT_EQ(shown(import({{"session", tab}, {"kind", "schedule"}, {"text", (*shared)["text"]}})), "null");
    const auto jobs = on_disk();
    // j1, the deleted j2, which an import must not sweep away, and the new job at the end.
    ASSERT_EQ(jobs.size(), 3u);
    const schedules::Job& made = jobs.back();
    // The imported job gets a fresh id; keeping j1 would clash with the job it was exported from.
    EXPECT_NE(made.id, "j1");
    EXPECT_NE(made.id, "");
    // Paused although j1 was on: an imported schedule must not start running by itself.
    EXPECT_FALSE(made.on);
    // The group of the importing tab, not the `work` of the exported job.
    EXPECT_EQ(made.space, group);
    EXPECT_EQ(made.folder, folder_);
    EXPECT_TRUE(made.runs.empty());
    EXPECT_FALSE(made.created_by);
    EXPECT_EQ(made.name, "Nightly build {{fill: x}}");
    EXPECT_EQ(made.prompt, "run the tests");
    // One event for the one import that succeeded; the refused one before it sent none.
    EXPECT_EQ(events("schedules").size(), 1u);

    // The schedules' own refusals pass through: its folder must be there.
    fs::remove_all(elsewhere);
    EXPECT_EQ(shown(import({{"session", other}, {"kind", "schedule"}, {"text", (*shared)["text"]}}))
                  .rfind("error: ", 0),
              0u);
    // The failed import added no half-made job.
    EXPECT_EQ(on_disk().size(), 3u);
}

TEST_F(ShareCommands, AgentImportsGoPersonalWithoutATabOrIntoTheRepoWithAConfirmation) {
    const fs::path personal = paths::config_dir() / "agents";
    // With neither scope nor session the setup goes to the personal folder. The file stays there
    // and is the name clash that the repository import below has to confirm.
    ASSERT_EQ(shown(import({{"kind", "agent"}, {"text", kAgentText}, {"id", "reviewer"}})), "null");
    EXPECT_TRUE(fs::is_regular_file(personal / "reviewer.md"));
    // Without an id there is no file name to use, and the setup's own name is not taken in its
    // place.
    EXPECT_EQ(shown(import({{"kind", "agent"}, {"text", kAgentText}})),
              "error: A file name of lowercase letters, digits and dashes.");
    EXPECT_EQ(shown(import({{"kind", "agent"}, {"text", kAgentText}, {"id", "r2"}, {"scope", "repo"}})),
              "error: " + std::string(kNoFolder));

    const auto [tab, group] = tab_in(folder_);
    const fs::path target = folder_ / ".trelvin" / "agents" / "reviewer.md";
    // For a repository import the token is the path of the file to be written.
    ordered_json args = {{"session", tab},   {"kind", "agent"}, {"text", kAgentText},
                         {"id", "reviewer"}, {"scope", "repo"}, {"token", target.string()}};
    // The personal setup of that name needs the person's word, and a token
    // without it is no confirmation.
    const auto unconfirmed = import(args);
    EXPECT_NE(shown(unconfirmed).find("Confirm first."), std::string::npos) << shown(unconfirmed);
    // An explicit false counts the same as leaving the key out.
    args["confirm"] = false;
    EXPECT_NE(shown(import(args)).find("Confirm first."), std::string::npos);
    args["confirm"] = true;
    ASSERT_EQ(shown(import(args)), "null");
    EXPECT_TRUE(fs::is_regular_file(target));
}

TEST_F(ShareCommands, AgentPreviewsShowWhatTheSetupWouldMeet) {
    const auto alone = run("share_preview", {{"kind", "agent"}, {"text", kAgentText}}, "pet");
    ASSERT_TRUE(alone) << alone.error();
    // Compares the dumped text, so key order counts. Model and tools are null when the setup does
    // not mention them, the prompt loses its final newline, and without a tab there is no
    // repository folder to give.
    EXPECT_EQ(
        alone->dump(),
        R"({"holes":["{{fill: token}}","{{fill: token}}"],"item":{"name":"reviewer","description":)"
        R"("Reviews {{fill: token}} and {{fill: token}}","model":null,"tools":null,"prompt":"Review the diff."},)"
        R"("others":[],"repo_agents":null})");
    // A `tools:` line with nothing after it gives an empty list, which must stay distinct from the
    // null of a missing line.
    const auto bare_tools =
        run("share_preview", {{"kind", "agent"}, {"text", "---\nname: a\ntools:\n---\nDo.\n"}});
    ASSERT_TRUE(bare_tools) << bare_tools.error();
    EXPECT_EQ((*bare_tools)["item"]["tools"], ordered_json::array());

    spit(paths::config_dir() / "agents" / "mine.md", "---\nname: mine\ndescription: d\n---\nBody.\n");
    spit(folder_ / ".claude" / "agents" / "todo.md",
         "---\nname: todo\ndescription: {{fill: x}}\n---\nBody.\n");
    spit(folder_ / ".trelvin" / "agents" / "repo.md", "---\nname: repo\ndescription: d\n---\nBody.\n");
    const auto [tab, group] = tab_in(folder_);
    const auto seen = run("share_preview", {{"session", tab}, {"kind", "agent"}, {"text", kAgentText}});
    ASSERT_TRUE(seen) << seen.error();
    // Lists the personal setup and the one under .claude. The setup in .trelvin/agents is not
    // among them; that folder is reported by its path instead.
    EXPECT_EQ((*seen)["others"], (ordered_json{"mine", "todo"}));
    EXPECT_EQ((*seen)["repo_agents"], (folder_ / ".trelvin" / "agents").string());
}

TEST_F(ShareCommands, PolicyPreviewsNeedAFolderAndGiveOneTokenUntilTheFileChanges) {
    EXPECT_EQ(shown(run("share_preview", {{"kind", "policy"}, {"text", kPolicyText}})),
              "error: " + std::string(kNoFolder));
    // Unlike a policy, a schedule can be previewed with no tab open.
    const auto schedule = run("share_preview", {{"kind", "schedule"}, {"text", kScheduleText}});
    ASSERT_TRUE(schedule) << schedule.error();
    EXPECT_EQ((*schedule)["holes"], ordered_json::array());
    EXPECT_EQ((*schedule)["item"]["schedule"], (ordered_json{{"kind", "daily"}, {"at", "09:00"}}));

    const auto [tab, group] = tab_in(folder_);
    const ordered_json args = {{"session", tab}, {"kind", "policy"}, {"text", kPolicyText}};
    const auto first = run("share_preview", args);
    ASSERT_TRUE(first) << first.error();
    // The repository has no policy file yet, so these are the defaults. An unset max_rows is left
    // out rather than shown as null.
    EXPECT_EQ((*first)["current"].dump(), R"({"require_where":false,"protected_tables":[]})");
    EXPECT_EQ((*first)["folder"], folder_.string());
    // One change per rule: require_where goes from false to true, max_rows from unset to 100,
    // protected_tables from empty to `users`. All three tighten the policy, so none is marked as
    // loosening.
    ASSERT_EQ((*first)["diff"].size(), 3u);
    for (const auto& change : (*first)["diff"]) EXPECT_EQ(change["loosens"], false) << change.dump();
    const auto second = run("share_preview", args);
    // Previewing again must not spoil a token already handed out while nothing has changed.
    EXPECT_EQ((*second)["token"], (*first)["token"]);

    // A missing token is answered like an outdated one, so a policy cannot be imported without a
    // preview.
    EXPECT_EQ(shown(import({{"session", tab}, {"kind", "policy"}, {"text", kPolicyText}})),
              "error: The repo's policy or the file changed since the preview. Check the new preview.");
    // Changes the file behind the first preview. The shared text stays the same, so a different
    // token must come from the repository's side.
    spit(folder_ / ".trelvin" / "policy.toml", "[policy]\nmax_rows = 5\n");
    const auto edited = run("share_preview", args);
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_NE((*edited)["token"], (*first)["token"]);
    EXPECT_EQ(
        shown(import(
            {{"session", tab}, {"kind", "policy"}, {"text", kPolicyText}, {"token", (*first)["token"]}})),
        "error: The repo's policy or the file changed since the preview. Check the new preview.");
}

TEST_F(ShareCommands, ExportsWithoutAFolderSearchOnlyThePersonalSetups) {
    spit(folder_ / ".trelvin" / "agents" / "repo.md", "---\nname: repo\ndescription: d\n---\nBody.\n");
    spit(folder_ / ".trelvin" / "policy.toml", kPolicyText);
    // The setup is on disk in folder_, but with no tab open nothing points there.
    EXPECT_EQ(shown(run("share_out", {{"kind", "agent"}, {"id", "repo"}})), "error: No such agent setup.");
    EXPECT_EQ(shown(run("share_out", {{"kind", "policy"}, {"id", ""}})), "error: " + std::string(kNoFolder));
    const auto [tab, group] = tab_in(folder_);
    // A tab on folder_ is now open, yet an unknown session id does not fall back to it. The same
    // request with the real id finds the setup below.
    EXPECT_EQ(shown(run("share_out", {{"session", "gone"}, {"kind", "agent"}, {"id", "repo"}})),
              "error: No such agent setup.");
    const auto shared = run("share_out", {{"session", tab}, {"kind", "agent"}, {"id", "repo"}});
    ASSERT_TRUE(shared) << shared.error();
    EXPECT_EQ((*shared)["file"], "repo.trelvin-agent.md");
}

TEST_F(ShareCommands, ScrubbingGivesPositionalPairs) {
    EXPECT_EQ(shown(run("share_scrub", {{"texts", ordered_json::array()}}, "pet")), "[]");
    const auto scrubbed = run("share_scrub", {{"texts", {"all clean", "ask zorblat@example.com"}}});
    ASSERT_TRUE(scrubbed) << scrubbed.error();
    // Each answer is a pair of the scrubbed text and its changes, at the same position as the text
    // sent. Clean text comes back as it was with an empty list.
    EXPECT_EQ((*scrubbed)[0], (ordered_json{"all clean", ordered_json::array()}));
    EXPECT_EQ((*scrubbed)[1][0].get<std::string>().find("zorblat"), std::string::npos);
    ASSERT_FALSE((*scrubbed)[1][1].empty());
    // A change is itself a pair, a string followed by a boolean.
    EXPECT_TRUE((*scrubbed)[1][1][0][0].is_string());
    EXPECT_TRUE((*scrubbed)[1][1][0][1].is_boolean());
}

TEST_F(ShareCommands, EveryExportImportsAgainIntoASecondHome) {
    // The description holds the user name, so the export has something to scrub.
    spit(paths::config_dir() / "agents" / "reviewer.md",
         "---\nname: reviewer\ndescription: Reviews for zorblat\nmodel: opus\ntools: Read, "
         "Grep\n---\nReview.\n");
    spit(folder_ / ".trelvin" / "policy.toml", kPolicyText);
    const auto [tab, group] = tab_in(folder_);
    ASSERT_TRUE(schedules::write_jobs_file(schedules::jobs_file(), {job("j1")}));
    const auto agent = run("share_out", {{"session", tab}, {"kind", "agent"}, {"id", "reviewer"}});
    const auto policy = run("share_out", {{"session", tab}, {"kind", "policy"}, {"id", ""}});
    const auto schedule = run("share_out", {{"kind", "schedule"}, {"id", "j1"}});
    // Stops the test on the first failed export, before any of the three is dereferenced.
    for (const auto* shared : {&agent, &policy, &schedule}) ASSERT_TRUE(*shared) << shared->error();
    EXPECT_EQ((*agent)["file"], "reviewer.trelvin-agent.md");
    EXPECT_EQ((*policy)["file"], "trelvin-policy.toml");
    EXPECT_EQ((*agent)["text"].get<std::string>().find("zorblat"), std::string::npos);

    // From here on the paths lead to this second home while the same application keeps running.
    // The exports must therefore be taken above, where their sources are still found.
    trelvin::testing::TestHome second;
    fs::create_directories(paths::config_dir());
    const fs::path repo = second.root() / "repo";
    const auto [there, there_group] = tab_in(repo);
    ASSERT_EQ(shown(import({{"kind", "agent"}, {"text", (*agent)["text"]}, {"id", "reviewer"}})), "null");
    EXPECT_EQ(paths::config_dir(), second.home() / ".config" / "trelvin");
    EXPECT_TRUE(fs::is_regular_file(paths::config_dir() / "agents" / "reviewer.md"));
    // The import needs a token made for this repository, so the preview is asked with the new tab.
    const auto preview =
        run("share_preview", {{"session", there}, {"kind", "policy"}, {"text", (*policy)["text"]}});
    ASSERT_TRUE(preview) << preview.error();
    ASSERT_EQ(shown(import({{"session", there},
                            {"kind", "policy"},
                            {"text", (*policy)["text"]},
                            {"token", (*preview)["token"]}})),
              "null");
    EXPECT_NE(slurp(repo / ".trelvin" / "policy.toml").find("max_rows = 100"), std::string::npos);
    ASSERT_EQ(shown(import({{"session", there}, {"kind", "schedule"}, {"text", (*schedule)["text"]}})),
              "null");
    const auto jobs = on_disk();
    // Just the imported job: j1 is in the first home's file, and this one started out empty.
    ASSERT_EQ(jobs.size(), 1u);
    // The folder and group are those of the tab in the new repository, so nothing of the first
    // home's location travels with the schedule.
    EXPECT_EQ(jobs[0].folder, repo);
    EXPECT_EQ(jobs[0].space, there_group);
}

}  // namespace
}  // namespace trelvin::desktop
