// create_workflow called from a tab's tool set on the assembled state: the
// files it leaves, the audit line and the events the window hears, and who
// may replace what.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "sessions/manager.hpp"
#include "support/workflow_tools_fixture.hpp"
#include "testing/slurp.hpp"
#include "workflows/draft_reader.hpp"
#include "workflows/tools/agent_made.hpp"
#include "workflows/trust.hpp"

namespace trelvin::app::workflows {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::ordered_json;
using trelvin::testing::finish;
using trelvin::testing::slurp;

// A single step with no kind and no command, so a save of it has nothing to review and nothing to
// adjust. The refusal tests also reuse it as the text a file on disk must still hold.
const std::string kPlain = "name = \"Ship\"\n[[step]]\nid = \"a\"\ntitle = \"Build\"\n";
// `command` is read as `check`: the draft reader says so.
const std::string kChecked =
    "name = \"Ship\"\n[[step]]\nid = \"a\"\ntitle = \"Build\"\n[[step]]\nid = "
    "\"t\"\ntitle = \"Test\"\nkind = \"check\"\ncommand = \"make test\"\n";

class CreateWorkflow : public WorkflowToolsTest {
protected:
    // A fatal failure inside start_app only returns from start_app. The wrapper makes SetUp fail
    // as well, and gtest then skips the test body instead of running it on a half-built state.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_app("on session/prompt\n" + kEndTurn, 10s)); }

    // A null tab is allowed: its id is then not read.
    tools::ToolOutput create(const ordered_json& args, const sessions::SessionPtr& tab) {
        return call("create_workflow", args, tab ? tab->id : "");
    }
    tools::ToolOutput create(const ordered_json& args) { return create(args, worker_); }
    // With std::nullopt the tab has no repository folder, which is how a test gets a tab whose
    // workflows can only go to the personal folder.
    sessions::SessionPtr new_tab(std::optional<fs::path> folder) {
        return finish(runtime_,
                      sessions::add_tab(*state_->sessions, "proj", std::move(folder), std::nullopt, "Other"));
    }
    fs::path repo_folder() const { return repo_ / ".trelvin" / "workflows"; }
    static fs::path personal_folder() { return paths::config_dir() / "workflows"; }
    // The flush comes first so that lines still waiting to be written are on disk before the read.
    // A log that was never created reads as an empty text, so a test can check that nothing was
    // recorded without handling a missing file.
    std::string audit_text() {
        EXPECT_TRUE(state_->audit->flush(5s));
        return fs::exists(state_->audit->path()) ? slurp(state_->audit->path()) : std::string();
    }
};

TEST_F(CreateWorkflow, SavesTheFileItsAuthorAndFingerprintWithOneAuditLineAndOneEvent) {
    const auto out = create({{"id", "ship"}, {"definition", kChecked}});
    ASSERT_FALSE(out.is_error) << out.text;
    const fs::path file = repo_folder() / "ship.toml";
    // The same text goes through the draft reader here, so the expected note is the reader's own
    // wording rather than a copy of it. Exactly one note is asserted before notes[0] is used.
    const auto draft = read_workflow_draft(kChecked);
    ASSERT_TRUE(draft);
    ASSERT_EQ(draft->notes.size(), 1u);
    EXPECT_EQ(out.text, "Saved `ship` (2 steps) at " + file.string() +
                            ". Before its first run, its commands are reviewed by the agent that opened the "
                            "run's tab, if any. Trelvin adjusted or notes: " +
                            draft->notes[0] + ".");
    ASSERT_TRUE(fs::is_regular_file(file));

    // The map is keyed by the full path of the workflow file. Its value pairs the tab's identity
    // with the tab's shown name.
    const AuthorsMap authors = read_authors_file(authors_file());
    ASSERT_EQ(authors.size(), 1u);
    EXPECT_EQ(authors.at(file.string()).second, name_of(worker_));
    // Only the part up to the "@" is compared, since the test does not know what follows the tab's
    // id.
    EXPECT_TRUE(authors.at(file.string()).first.starts_with(worker_->id + "@"));
    EXPECT_TRUE(read_trust_file(agent_made_file()).contains(file.string()));

    const std::string sql = "created workflow “Ship” at " + file.string();
    // A one-element list holding a JSON null: one event was sent, and it carries no payload.
    EXPECT_EQ(window_->payloads("workflows"), std::vector<ordered_json>{nullptr});
    const std::string audit = audit_text();
    // One newline means one record. This has to be an assert, because the parse below takes the
    // whole text as one JSON value and would throw on a second line.
    ASSERT_EQ(std::count(audit.begin(), audit.end(), '\n'), 1) << audit;
    const auto line = ordered_json::parse(audit);
    // value() with a default turns a missing key into a failed comparison instead of an exception.
    EXPECT_EQ(line.value("sql", ""), sql);
    EXPECT_EQ(line.value("origin", ""), name_of(worker_));
    EXPECT_EQ(line.value("connection", ""), "proj");
    EXPECT_EQ(line.value("kind", ""), "workflow");
    EXPECT_EQ(line.value("decision", ""), "approved");

    // No check: no review note, and nothing adjusted.
    const auto plain = create({{"id", "plain"}, {"definition", kPlain}});
    EXPECT_EQ(plain.text, "Saved `plain` (1 steps) at " + (repo_folder() / "plain.toml").string() + ".");
}

TEST_F(CreateWorkflow, TheScopePicksTheFolderAndOnlyItsTwoWordsAreTaken) {
    const auto homeless = new_tab(std::nullopt);
    struct Case {
        const char* name;
        // A null here means the key is left out of the arguments, not sent as null. The explicit
        // null is tried after the loop.
        ordered_json scope;
        bool own_tab;
        std::string id;
        fs::path folder;  // empty: refused with `refusal`
        std::string refusal;
    };
    // Padding is trimmed but case is not folded: " personal " is taken, "Personal" is refused. The
    // refusal quotes the trimmed value, so " team " comes back as "team". In the row without a
    // folder, "repo" is asked for and the file still lands in the personal folder.
    const std::vector<Case> cases = {
        {"absent", nullptr, true, "a1", repo_folder(), ""},
        {"blank", "  ", true, "a2", repo_folder(), ""},
        {"repo", "repo", true, "a3", repo_folder(), ""},
        {"personal, padded", " personal ", true, "a4", personal_folder(), ""},
        {"no folder", "repo", false, "a5", personal_folder(), ""},
        {"capitalised", "Personal", true, "a6", {}, "scope: \"Personal\" is not repo or personal"},
        {"another word", " team ", true, "a7", {}, "scope: \"team\" is not repo or personal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The id is padded as well, so " a1 " has to become a1.toml. Each row has its own id, so a
        // file left by an earlier row can neither satisfy nor block a later one.
        ordered_json args = {{"id", " " + c.id + " "}, {"definition", kPlain}};
        if (!c.scope.is_null()) args["scope"] = c.scope;
        const auto out = create(args, c.own_tab ? worker_ : homeless);
        if (c.folder.empty()) {
            EXPECT_TRUE(out.is_error);
            EXPECT_EQ(out.text, c.refusal);
            // Both folders are checked, since a refused scope must not fall back to either one.
            EXPECT_FALSE(fs::exists(repo_folder() / (c.id + ".toml")));
            EXPECT_FALSE(fs::exists(personal_folder() / (c.id + ".toml")));
        } else {
            EXPECT_FALSE(out.is_error) << out.text;
            EXPECT_TRUE(fs::is_regular_file(c.folder / (c.id + ".toml")));
        }
    }
    EXPECT_EQ(create({{"id", "n"}, {"definition", kPlain}, {"scope", nullptr}}).is_error, false);
}

TEST_F(CreateWorkflow, OnlyItsOwnWorkflowMayBeReplaced) {
    ASSERT_FALSE(create({{"id", "ship"}, {"definition", kPlain}}).is_error);
    const auto changed = create({{"id", "ship"}, {"definition", kChecked}, {"update", true}});
    ASSERT_FALSE(changed.is_error) << changed.text;
    // Still one entry, because the record is keyed by path: the update replaced it rather than
    // adding a second.
    EXPECT_EQ(read_authors_file(authors_file()).size(), 1u);
    EXPECT_NE(audit_text().find("changed workflow “Ship”"), std::string::npos);

    // The second tab has the same repository, so "ship" names the same file for it. Only the
    // author differs, and that alone causes the refusal.
    const auto other = new_tab(repo_);
    const auto refused = create({{"id", "ship"}, {"definition", kPlain}, {"update", true}}, other);
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(refused.text, "`ship` was made by " + name_of(worker_) +
                                "'s tab, not yours (or before Trelvin restarted); only the person may change "
                                "it.");

    fs::create_directories(repo_folder());
    // Written straight to disk, so no author is recorded for it. The temporary stream closes at
    // the end of the statement, which puts the text on disk before the tool is called.
    std::ofstream(repo_folder() / "theirs.toml") << kPlain;
    const auto theirs = create({{"id", "theirs"}, {"definition", kChecked}, {"update", true}});
    EXPECT_TRUE(theirs.is_error);
    EXPECT_EQ(theirs.text, "`theirs` is not a workflow you made; only the person may change it.");
    EXPECT_EQ(slurp(repo_folder() / "theirs.toml"), kPlain);
    // One event for the creation and one for the accepted update; the two refusals sent none.
    EXPECT_EQ(window_->payloads("workflows").size(), 2u);
}

TEST_F(CreateWorkflow, RefusesBadInputAnUnknownTabAndAnInvalidDefinitionWritingNothing) {
    struct Case {
        const char* name;
        ordered_json args;
        // A raw id rather than a session, so that a row can name a tab that does not exist. This
        // is why the loop uses call() and not create().
        std::string tab;
        std::string starts;
    };
    const std::vector<Case> cases = {
        {"no definition", {{"id", "x"}}, worker_->id, "bad input: "},
        {"update as text",
         {{"id", "x"}, {"definition", kPlain}, {"update", "yes"}},
         worker_->id,
         "bad input: "},
        {"outside a tool call", {{"id", "x"}, {"definition", kPlain}}, "", "Trelvin does not know which tab"},
        {"a closed tab", {{"id", "x"}, {"definition", kPlain}}, "gone", "Trelvin does not know which tab"},
        {"no steps",
         {{"id", "x"}, {"definition", "name = \"X\"\n"}},
         worker_->id,
         "step: a workflow needs at least one step"},
        {"not TOML", {{"id", "x"}, {"definition", "name = "}}, worker_->id, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = call("create_workflow", c.args, c.tab);
        EXPECT_TRUE(out.is_error);
        EXPECT_TRUE(out.text.starts_with(c.starts)) << out.text;
    }
    // Every row uses the id "x", so one look after the loop covers them all. The authors file must
    // not even have been created.
    EXPECT_FALSE(fs::exists(repo_folder() / "x.toml"));
    EXPECT_FALSE(fs::exists(authors_file()));
    EXPECT_TRUE(window_->payloads("workflows").empty());
    EXPECT_EQ(audit_text(), "");
}

}  // namespace
}  // namespace trelvin::app::workflows
