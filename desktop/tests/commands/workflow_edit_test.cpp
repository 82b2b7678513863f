// The workflow list and edit commands and workflow_suggest through the
// command table from the window labels, on the state the running application
// assembles, with workflow files in a tab's folder and the personal one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "paths/paths.hpp"
#include "sessions/manager.hpp"
#include "support/app_commands.hpp"
#include "testing/async_run.hpp"
#include "testing/slurp.hpp"
#include "workflows/listing.hpp"
#include "workflows/trust.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::shown;

// The text holds no id: a listed file gets its id from its name (mine.toml gives "mine"), while
// parse and import take it as an argument.
constexpr const char* kShipText =
    "name = \"Ship\"\n\n[[step]]\nid = \"test\"\nkind = \"check\"\ntitle = \"Test\"\ncheck = \"make test\"\n";

// The same workflow in the form the save command takes. A different `command` gives a record whose
// written file can be told from the first. In the nested braces the pairs form one step object and
// the braces round them the array that holds it.
ordered_json ship_record(std::string id = "ship", std::string command = "make test") {
    return {
        {"id", std::move(id)},
        {"name", "Ship"},
        {"steps",
         {{{"id", "test"}, {"kind", "check"}, {"title", "Test"}, {"icon", "flask"}, {"check", command}}}}};
}

// Works with two places for workflow files: personal_ under the configuration folder and repo_
// inside the tab's folder. SetUp only works out the paths; a test that writes a file there by hand
// creates the folder first.
class WorkflowEdit : public trelvin::testing::AppCommandsTest {
protected:
    // The "workflows" events the windows got once `count` came (they reach the windows through
    // the main loop, after the command's answer), or within the wait's bound.
    std::size_t announced(std::size_t count) {
        // The result of the wait is dropped on purpose: after a timeout the real count is
        // returned, so the caller's comparison shows how many events came. A surplus already there
        // shows in the same way.
        trelvin::testing::eventually([&] { return events("workflows").size() >= count; });
        return events("workflows").size();
    }
    void SetUp() override {
        AppCommandsTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(
            start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
        personal_ = paths::config_dir() / "workflows";
        repo_ = folder_ / ".trelvin" / "workflows";
    }
    // Opened on first use and then reused, so a test can first look at the state with no tab open
    // and later name the same tab several times.
    std::string tab() {
        if (tab_.empty()) tab_ = new_fake_tab(folder_);
        return tab_;
    }
    // A tab whose folder went away.
    std::string folderless_tab() {
        // The tab gets a folder of its own, so folder_ and the tab opened in it stay as they are.
        fs::create_directories(home_.root() / "other");
        const std::string id = new_fake_tab(home_.root() / "other");
        // The lambda captures nothing and takes its arguments by value: a coroutine's frame keeps
        // its parameters but not the lambda object, so captures could dangle after the first
        // suspension.
        auto forget = [](std::shared_ptr<app::state::AppState> state,
                         std::string session) -> boost::asio::awaitable<void> {
            auto tab = co_await app::sessions::find_session(*state->sessions, session);
            auto held = co_await tab->state.write();
            // Only the tab's record of its folder is cleared; the directory stays on disk, so a
            // test can check that nothing was written into it.
            held->space.reset();
        };
        // Waits for the coroutine to end, so the tab has lost its folder before its id is handed
        // out.
        trelvin::testing::finish(runtime_, forget(state_, id));
        return id;
    }
    // Lists the file's folder afresh against the trust file and gives the mark found there. A file
    // that is not listed gives false as well, so a false answer alone does not show that the file
    // exists.
    static bool trusted(const fs::path& file) {
        auto listed = app::workflows::read_workflows_folder(
            file.parent_path(), app::workflows::WorkflowScope::Repo, app::workflows::trust_file());
        for (const auto& one : listed)
            if (one.path == file) return one.trusted;
        return false;
    }
    fs::path personal_;
    fs::path repo_;
    std::string tab_;
};

TEST_F(WorkflowEdit, ListingWithoutATabGivesThePersonalWorkflowsOnly) {
    fs::create_directories(personal_);
    std::ofstream(personal_ / "mine.toml") << kShipText;
    fs::create_directories(repo_);
    std::ofstream(repo_ / "theirs.toml") << kShipText;
    // No tab is open yet: none is active.
    for (const ordered_json& args : {ordered_json::object(), ordered_json{{"session", "no-such-tab"}}}) {
        // A session that names no tab is treated like none at all: the personal list comes back
        // and not an error. The repo file is already on disk, so its absence here is due to the
        // missing tab.
        const auto listed = run("workflows", args, "pet");
        ASSERT_TRUE(listed) << listed.error();
        ASSERT_EQ(listed->size(), 1u) << listed->dump();
        EXPECT_EQ((*listed)[0]["id"], "mine");
        EXPECT_EQ((*listed)[0]["scope"], "personal");
    }
    // tab() opens the first tab at this point; with its folder known, the repo workflow joins the
    // personal one.
    const auto both = run("workflows", {{"session", tab()}});
    ASSERT_TRUE(both) << both.error();
    ASSERT_EQ(both->size(), 2u) << both->dump();
}

TEST_F(WorkflowEdit, ParseAnswersAnyWindowWithTheRecordOrTheSentence) {
    const auto parsed = run("workflow_parse", {{"id", "ship"}, {"text", kShipText}}, "pet");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ((*parsed)["name"], "Ship");
    EXPECT_EQ((*parsed)["steps"][0]["check"], "make test");
    // A key without a value is not valid TOML, so the answer is the error sentence.
    const auto bad = run("workflow_parse", {{"id", "ship"}, {"text", "name = "}}, "pet");
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().empty());
    // Parsing only reads the text it is given; it must leave no file behind, even for text that
    // parses.
    EXPECT_FALSE(fs::exists(personal_ / "ship.toml"));
}

TEST_F(WorkflowEdit, OnlyAPersonsWindowChangesWorkflowsAndNothingIsSentOtherwise) {
    // The resume names a run that does not exist, so getting the person sentence shows that the
    // window is checked before the run is looked up.
    const std::vector<std::pair<std::string, ordered_json>> calls = {
        {"workflow_save", {{"workflow", ship_record()}}},
        {"workflow_delete", {{"id", "ship"}, {"scope", "personal"}}},
        {"workflow_import", {{"text", kShipText}, {"id", "ship"}, {"scope", "personal"}}},
        {"workflow_resume", {{"run", "no-such-run"}, {"from", 0}}},
    };
    // A real file for the delete to aim at: a call let through from one of these windows would
    // remove it.
    fs::create_directories(personal_);
    std::ofstream(personal_ / "ship.toml") << kShipText;
    for (const auto& [command, args] : calls)
        for (const char* window : {"pet", "preview-1", "notes"})
            EXPECT_EQ(shown(run(command, args, window)), "error: Only a person can do that.")
                << command << " " << window;
    EXPECT_TRUE(fs::exists(personal_ / "ship.toml"));
    EXPECT_FALSE(trusted(personal_ / "ship.toml"));
    EXPECT_TRUE(events("workflows").empty());
}

TEST_F(WorkflowEdit, SavingWritesTrustsAndAnnounces) {
    const auto saved = run("workflow_save", {{"workflow", ship_record()}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["scope"], "personal");
    EXPECT_EQ((*saved)["trusted"], true);
    EXPECT_EQ((*saved)["path"], (personal_ / "ship.toml").string());
    EXPECT_TRUE(trusted(personal_ / "ship.toml"));
    ASSERT_EQ(announced(1u), 1u);
    // The event carries no payload: it says that the workflows changed, not which one.
    EXPECT_TRUE(events("workflows")[0].is_null());

    // Saved again without its previous id: a clash, and nothing changes.
    const std::string before = trelvin::testing::slurp(personal_ / "ship.toml");
    // The record differs from the saved one, so a write despite the clash would show in the file's
    // text.
    EXPECT_EQ(shown(run("workflow_save", {{"workflow", ship_record("ship", "make check")}})),
              "error: A workflow named \"ship\" already exists here.");
    EXPECT_EQ(trelvin::testing::slurp(personal_ / "ship.toml"), before);
    EXPECT_TRUE(trusted(personal_ / "ship.toml"));
    EXPECT_EQ(events("workflows").size(), 1u);

    // Under its own id: overwritten and trusted as it is now.
    const auto edited =
        run("workflow_save", {{"workflow", ship_record("ship", "make check")}, {"previousId", "ship"}});
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_NE(trelvin::testing::slurp(personal_ / "ship.toml").find("make check"), std::string::npos);
    // The file's text has changed since it was first trusted, so the save has to renew the trust
    // along with the file.
    EXPECT_TRUE(trusted(personal_ / "ship.toml"));
    EXPECT_EQ(announced(2u), 2u);
}

TEST_F(WorkflowEdit, TheMarksOfAnIncomingRecordAreIgnored) {
    // The record claims marks that are not the sender's to set. The path is the telling one: if it
    // were followed, elsewhere.toml would appear outside the workflows folder.
    ordered_json record = ship_record();
    record["trusted"] = true;
    record["first_run"] = true;
    record["path"] = (home_.root() / "elsewhere.toml").string();
    record["raw"] = "name = \"Other\"";
    record["issue"] = "broken";
    const auto saved = run("workflow_save", {{"workflow", record}});
    ASSERT_TRUE(saved) << saved.error();
    // The path in the answer comes from the scope and the id, here personal and "ship", whatever
    // the record said.
    EXPECT_EQ((*saved)["path"], (personal_ / "ship.toml").string());
    EXPECT_EQ((*saved)["first_run"], false);
    EXPECT_TRUE((*saved)["issue"].is_null());
    EXPECT_FALSE(fs::exists(home_.root() / "elsewhere.toml"));
}

TEST_F(WorkflowEdit, RenamingKeepsOneFileAndNeverRemovesOnAClash) {
    ASSERT_TRUE(run("workflow_save", {{"workflow", ship_record("old")}}));
    ASSERT_TRUE(run("workflow_save", {{"workflow", ship_record("other")}}));

    // A rename is a save under the new id with the old one as previousId: new.toml is written and
    // old.toml goes.
    ASSERT_TRUE(run("workflow_save", {{"workflow", ship_record("new")}, {"previousId", "old"}}));
    EXPECT_FALSE(fs::exists(personal_ / "old.toml"));
    EXPECT_TRUE(fs::exists(personal_ / "new.toml"));

    // The target id belongs to another workflow. The clash has to be found before the previous
    // file is removed, or new.toml would be lost with nothing written in its place.
    EXPECT_EQ(shown(run("workflow_save", {{"workflow", ship_record("other")}, {"previousId", "new"}})),
              "error: A workflow named \"other\" already exists here.");
    EXPECT_TRUE(fs::exists(personal_ / "new.toml"));

    // A previous id that is no workflow id names no file to remove.
    std::ofstream(personal_ / "Deploy.toml") << kShipText;
    // The capital letter makes "Deploy" no workflow id. The save still succeeds under "deploy",
    // and the odd previous id is passed over instead of being turned into a file name to delete.
    ASSERT_TRUE(run("workflow_save", {{"workflow", ship_record("deploy")}, {"previousId", "Deploy"}}));
    EXPECT_TRUE(fs::exists(personal_ / "Deploy.toml"));
    EXPECT_TRUE(fs::exists(personal_ / "deploy.toml"));
}

TEST_F(WorkflowEdit, RepoScopeNeedsATabWithAFolder) {
    ordered_json record = ship_record();
    // The scope in the record decides the folder for a save; import and delete take it as an
    // argument of their own.
    record["scope"] = "repo";
    const auto saved = run("workflow_save", {{"session", tab()}, {"workflow", record}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["scope"], "repo");
    EXPECT_TRUE(fs::exists(repo_ / "ship.toml"));
    EXPECT_EQ(shown(run("workflow_delete", {{"session", tab()}, {"id", "ship"}, {"scope", "repo"}})), "null");
    EXPECT_FALSE(fs::exists(repo_ / "ship.toml"));

    // This tab is still open but has no folder, and each command must refuse. Falling back to the
    // personal folder or to the active tab's would touch files nobody named.
    const std::string bare = folderless_tab();
    EXPECT_EQ(shown(run("workflow_save", {{"session", bare}, {"workflow", record}})),
              "error: This tab has no folder to keep a workflow in.");
    EXPECT_EQ(shown(run("workflow_import",
                        {{"session", bare}, {"text", kShipText}, {"id", "x"}, {"scope", "repo"}})),
              "error: This tab has no folder to keep a workflow in.");
    EXPECT_EQ(shown(run("workflow_delete", {{"session", bare}, {"id", "ship"}, {"scope", "repo"}})),
              "error: This tab has no folder.");
    // The directory itself is still on disk, so this shows that the refused calls created nothing
    // in it.
    EXPECT_FALSE(fs::exists(home_.root() / "other" / ".trelvin"));
    // Two events for the save and the delete that worked; the three refusals announce nothing.
    EXPECT_EQ(announced(2u), 2u);
}

TEST_F(WorkflowEdit, DeleteTakesWorkflowIdsOnly) {
    fs::create_directories(personal_);
    // The longest id allowed. The loop below refuses 65 letters, and this one of 64 is deleted
    // after it, which pins the limit from both sides.
    const std::string longest(64, 'a');
    std::ofstream(personal_ / (longest + ".toml")) << kShipText;
    // One id for each rule: no capitals, no underscore, not empty, at most 64 characters, and no
    // path parts that could lead out of the folder.
    for (const std::string& id : std::vector<std::string>{"A", "a_b", "", std::string(65, 'a'), "../x"})
        EXPECT_EQ(shown(run("workflow_delete", {{"id", id}, {"scope", "personal"}})),
                  "error: Not a workflow id.")
            << id;
    EXPECT_TRUE(events("workflows").empty());
    EXPECT_EQ(shown(run("workflow_delete", {{"id", longest}, {"scope", "personal"}})), "null");
    EXPECT_FALSE(fs::exists(personal_ / (longest + ".toml")));
    // No file: still null, and still announced.
    EXPECT_EQ(shown(run("workflow_delete", {{"id", "gone"}, {"scope", "personal"}})), "null");
    EXPECT_EQ(announced(2u), 2u);
}

TEST_F(WorkflowEdit, DeleteNeverReachesThroughALink) {
    // A linked workflows folder: the file beyond it stays.
    const fs::path outside = home_.root() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "ship.toml") << kShipText;
    fs::create_directories(folder_ / ".trelvin");
    fs::create_directory_symlink(outside, repo_);
    // The answer is null as for a real delete, so only the file beyond the link can show that
    // nothing was removed.
    EXPECT_EQ(shown(run("workflow_delete", {{"session", tab()}, {"id", "ship"}, {"scope", "repo"}})), "null");
    EXPECT_TRUE(fs::exists(outside / "ship.toml"));

    // A linked .trelvin: the same.
    const fs::path second = home_.root() / "second";
    fs::create_directories(second / "workflows");
    std::ofstream(second / "workflows" / "ship.toml") << kShipText;
    // fs::remove takes away the link and not the folder it points to. It has to go first, since
    // the next line can only remove .trelvin once that is empty.
    fs::remove(repo_);
    fs::remove(folder_ / ".trelvin");
    fs::create_directory_symlink(second, folder_ / ".trelvin");
    EXPECT_EQ(shown(run("workflow_delete", {{"session", tab()}, {"id", "ship"}, {"scope", "repo"}})), "null");
    EXPECT_TRUE(fs::exists(second / "workflows" / "ship.toml"));

    // A link in the file's place goes; its target stays.
    fs::create_directories(personal_);
    fs::create_symlink(outside / "ship.toml", personal_ / "ship.toml");
    EXPECT_EQ(shown(run("workflow_delete", {{"id", "ship"}, {"scope", "personal"}})), "null");
    // Asks about the link itself. fs::exists follows links and would answer for the target, which
    // is meant to stay.
    EXPECT_FALSE(fs::is_symlink(personal_ / "ship.toml"));
    EXPECT_TRUE(fs::exists(outside / "ship.toml"));
}

TEST_F(WorkflowEdit, ImportIsNeverTrustedAndItsFirstRunIsWatched) {
    // Trusted as saved, then imported again under another id of the same text.
    ASSERT_TRUE(run("workflow_save", {{"workflow", ship_record()}}));
    const auto imported =
        run("workflow_import", {{"text", kShipText}, {"id", "shipped"}, {"scope", "personal"}});
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ((*imported)["id"], "shipped");
    EXPECT_EQ((*imported)["first_run"], true);
    // The same text was saved as "ship" just before and is trusted there, yet the import is not:
    // equal text under another id does not carry trust over.
    EXPECT_EQ((*imported)["trusted"], false);
    EXPECT_EQ((*imported)["path"], (personal_ / "shipped.toml").string());
    EXPECT_EQ(announced(2u), 2u);

    // An import has no way to overwrite: an id already in use is refused, even with the very same
    // text.
    EXPECT_EQ(shown(run("workflow_import", {{"text", kShipText}, {"id", "shipped"}, {"scope", "personal"}})),
              "error: A workflow named \"shipped\" already exists here.");
    const auto bad = run("workflow_import", {{"text", "nonsense"}, {"id", "x"}, {"scope", "personal"}});
    ASSERT_FALSE(bad);
    EXPECT_FALSE(fs::exists(personal_ / "x.toml"));
    // Still the two events from the save and the first import; neither the clash nor the
    // unreadable text is announced.
    EXPECT_EQ(events("workflows").size(), 2u);
}

TEST_F(WorkflowEdit, UnreadableArgumentsAreTheDispatchersRefusal) {
    // In turn: no id, no name, a name that is not a string, and a scope that does not exist. Each
    // fails while the arguments are read, so the error names the argument `workflow`.
    for (const ordered_json& record : {ordered_json{{"name", "Ship"}}, ordered_json{{"id", "ship"}},
                                       ordered_json{{"id", "ship"}, {"name", 3}},
                                       ordered_json{{"id", "ship"}, {"name", "Ship"}, {"scope", "team"}}}) {
        const auto refused = run("workflow_save", {{"workflow", record}});
        ASSERT_FALSE(refused) << record.dump();
        EXPECT_NE(refused.error().find("workflow"), std::string::npos) << refused.error();
    }
    // The id is valid here, so the unknown scope alone causes the refusal.
    EXPECT_FALSE(run("workflow_delete", {{"id", "ship"}, {"scope", "team"}}));
    EXPECT_TRUE(events("workflows").empty());
}

TEST_F(WorkflowEdit, SuggestionsComeFromTheNamedTabsFolder) {
    // The lock file makes yarn the runner in the suggested commands, and the scripts of
    // package.json give the rest.
    std::ofstream(folder_ / "yarn.lock") << "";
    std::ofstream(folder_ / "package.json") << R"({"scripts":{"lint":"eslint .","build":"tsc"}})";
    const auto suggested = run("workflow_suggest", {{"session", tab()}}, "pet");
    ASSERT_TRUE(suggested) << suggested.error();
    // "lint" stands before "build" in package.json, so the answer does not follow the file's
    // order. The whole dump is compared, so order and count both matter.
    EXPECT_EQ(suggested->dump(), R"(["yarn run build","yarn run lint"])");
    // A tab without a folder gives nothing, though the active tab has one.
    EXPECT_EQ(shown(run("workflow_suggest", {{"session", folderless_tab()}})), "[]");
    // Unlike the list command, which still gives the personal workflows for an unknown session,
    // suggestions have nothing to fall back on and come back empty.
    EXPECT_EQ(shown(run("workflow_suggest", {{"session", "no-such-tab"}})), "[]");
}

}  // namespace
}  // namespace trelvin::desktop
