// Pull request drafts from real repositories and the fake agent program:
// what the agent is sent (the newest subjects, the diffstat's first
// characters), how its answer becomes a title and a body, and the draft of
// subjects alone that stands in for a failed, hung or blank answer.
#include "git_commands/draft_pr.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sessions/manager.hpp"
#include "support/oneshot_fixture.hpp"
#include "tabs/oneshot.hpp"
#include "testing/git_repo.hpp"
#include "testing/processes.hpp"
#include "util/chars.hpp"

namespace trelvin::app::git_commands {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::finish;
using Drafted = std::expected<PullRequestDraft, std::string>;

// A scenario for the fake agent: on a prompt it sends the text as one message chunk, then ends the
// turn with an empty reply. Dumping the text as JSON turns its line breaks into escapes, so the
// update stays on one line of the script even when the answer has several.
std::string answering(const std::string& text) {
    return "on session/prompt\n  update "
           "{\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":\"text\",\"text\":" +
           ordered_json(text).dump() + "}}\n  reply {}\n";
}
// Answers the prompt with a JSON-RPC error, which forces the draft made of subjects alone.
const std::string kFailing =
    "on session/prompt\n  answer {\"error\":{\"code\":-32000,\"message\":\"down\"}}\n";

class DraftPr : public trelvin::testing::OneshotAppTest {
protected:
    // Shortens one limit for every test here; a test may still change limits_ before it calls
    // draft(), as the hanging case does.
    void SetUp() override { limits_.second_pass = std::chrono::milliseconds(50); }

    // A clone of a bare origin on main, fetched, with a branch holding
    // these commits (oldest first).
    fs::path branch_with(const std::string& name, const std::vector<std::string>& subjects) {
        const fs::path origin = git_.init_bare(name + "-origin.git");
        const fs::path repo = git_.init(name);
        git_.git(repo, {"remote", "add", "origin", origin.string()});
        // main is pushed before the feature branch exists, so origin/main stays behind and exactly
        // the given subjects lie between it and HEAD.
        git_.git(repo, {"push", "-q", "origin", "main"});
        git_.git(repo, {"fetch", "-q", "origin"});
        git_.git(repo, {"checkout", "-q", "-b", "feature"});
        // The commits are empty, so they bring subjects but no file changes: the diffstat in the
        // expected prompts is blank.
        for (const auto& s : subjects) git_.git(repo, {"commit", "-q", "--allow-empty", "-m", s});
        return repo;
    }
    // The counter gives each tab its own title (t1, t2 and so on). Without a folder the tab is
    // still made, which the failure test relies on.
    std::string tab_in(std::optional<fs::path> folder) {
        std::string title = "t";
        title += std::to_string(++tabs_);
        return finish(runtime_, sessions::add_tab(*state_->sessions, "main", std::move(folder), std::nullopt,
                                                  std::move(title)))
            ->id;
    }
    Drafted draft(std::optional<std::string> session) {
        return finish(runtime_, draft_pr(*state_->tabs, std::move(session), "fake", limits_));
    }
    // Replaces the whole script. The temporary stream closes at the end of the statement, so the
    // text is on disk before the next draft reads it.
    void play(const std::string& scenario) { std::ofstream(scenario_) << scenario; }
    // The prompt after the instruction and the no-tools line.
    std::string prompted() const {
        // Looks at the latest prompt only, so after several drafts it speaks for the last one.
        const auto prompts = received("session/prompt");
        if (prompts.empty()) return "(nothing)";
        const std::string text = prompts.back()["params"]["prompt"][0]["text"];
        const std::string head =
            std::string(kDraftInstruction) + "\n" + std::string(app::tabs::kNoToolsSentence) + "\n\n";
        // If the opening differs, the whole text is returned, so the caller's comparison shows
        // what was really sent.
        EXPECT_TRUE(text.starts_with(head)) << text;
        return text.starts_with(head) ? text.substr(head.size()) : text;
    }

    trelvin::testing::GitSandbox git_;
    DraftLimits limits_;
    int tabs_ = 0;
};

TEST(DraftTexts, TheInstructionAndTheAnswersShape) {
    // Counted in characters, not bytes; a change to the instruction's length has to be repeated
    // here.
    EXPECT_EQ(util::char_count(kDraftInstruction), 264u);
    EXPECT_EQ(draft_json({"T", "B"}).dump(), R"({"title":"T","body":"B"})");
}

TEST_F(DraftPr, TheAnswerIsSplitIntoTitleAndBodyOrGivesWayToTheSubjects) {
    ASSERT_NO_FATAL_FAILURE(start(""));
    // Given oldest first but drafted newest first: the last subject, "Show tax", becomes the
    // fallback's title and also heads its list.
    const std::string tab = tab_in(branch_with("shop", {"Add cart", "Fix total", "Show tax"}));
    const PullRequestDraft fallback{"Show tax", "- Show tax\n- Fix total\n- Add cart"};
    struct Case {
        const char* name;
        std::string scenario;
        PullRequestDraft expected;
    } cases[] = {
        {"title and body",
         answering("Cart totals\n\nTax is shown.\n- and fixed"),
         {"Cart totals", "Tax is shown.\n- and fixed"}},
        {"one line", answering("Cart totals"), {"Cart totals", ""}},
        {"blank lines around", answering("\n\n  Cart totals  \n\n  Body.  \n\n"), {"Cart totals", "Body."}},
        {"CRLF", answering("Cart totals\r\n\r\nBody.\r\n"), {"Cart totals", "Body."}},
        {"a title past 70 characters", answering(std::string(90, 'T')), {std::string(90, 'T'), ""}},
        {"an empty answer", answering(" \n "), fallback},
        {"a failure", kFailing, fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        play(c.scenario);
        EXPECT_EQ(draft(tab), Drafted(c.expected));
    }
    // The last case failed, yet its prompt had been sent in full: the fallback replaces the
    // answer, not the request.
    EXPECT_EQ(prompted(), "Commits, newest first:\n- Show tax\n- Fix total\n- Add cart\n\nDiffstat:\n");

    // An agent that never answers must be given up after 800 ms and leave no process behind,
    // neither as a child nor under the scenario's path.
    play("on session/prompt\n  hang\n");
    limits_.agent = std::chrono::milliseconds(800);
    EXPECT_EQ(draft(tab), Drafted(fallback));
    EXPECT_TRUE(trelvin::testing::fake_agent_children().empty());
    EXPECT_TRUE(trelvin::testing::processes_naming(scenario_.string()).empty());
}

TEST_F(DraftPr, ThePromptKeepsTheNewestFiftySubjectsWhileTheFallbackKeepsAll) {
    // A failing agent lets one draft show both lists: the prompt it was sent and the fallback that
    // took its place.
    ASSERT_NO_FATAL_FAILURE(start(kFailing));
    std::vector<std::string> subjects;
    for (int i = 1; i <= 80; ++i) subjects.push_back("Step " + std::to_string(i));
    const std::string tab = tab_in(branch_with("long", subjects));
    auto drafted = draft(tab);
    ASSERT_TRUE(drafted) << drafted.error();
    std::string all, newest;
    for (int i = 80; i >= 1; --i) {
        all += (i < 80 ? "\n- Step " : "- Step ") + std::to_string(i);
        // Subjects 80 down to 31 are the newest fifty. Here each line ends in a line break, while
        // the fallback's list has breaks only between its lines.
        if (i > 30) newest += "- Step " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(*drafted, (PullRequestDraft{"Step 80", all}));
    EXPECT_EQ(prompted(), "Commits, newest first:\n" + newest + "\nDiffstat:\n");
}

TEST_F(DraftPr, ALongDiffstatIsCutAfterItsFourThousandthCharacter) {
    ASSERT_NO_FATAL_FAILURE(start(answering("T")));
    const fs::path repo = branch_with("wide", {});
    // Otherwise git would print the accented names as quoted octal escapes, and the diffstat would
    // be plain ASCII.
    git_.git(repo, {"config", "core.quotePath", "false"});
    for (int i = 0; i < 80; ++i) {
        // The two accented letters take two bytes each, so a cut counted in bytes would fall
        // elsewhere than one counted in characters. The number keeps names apart once the letters
        // repeat after 26 files.
        std::string name = "d\u00e9p\u00f4t-";
        name.append(40, static_cast<char>('a' + i % 26));
        name += std::to_string(i) + ".txt";
        std::ofstream(repo / name) << "line\n";
    }
    git_.git(repo, {"add", "."});
    git_.git(repo, {"commit", "-q", "-m", "Many files"});
    const std::string stat = git_.git(repo, {"diff", "--stat", "origin/main...HEAD"});
    // Both conditions must hold for the test to mean anything: a shorter diffstat would not be
    // cut, and one without accents could not tell characters from bytes.
    ASSERT_GT(util::char_count(stat), 4000u);
    ASSERT_NE(stat.find("\u00e9"), std::string::npos);
    EXPECT_EQ(draft(tab_in(repo)), Drafted(PullRequestDraft{"T", ""}));
    EXPECT_EQ(prompted(),
              "Commits, newest first:\n- Many files\n\nDiffstat:\n" + util::take_chars(stat, 4000));
}

TEST_F(DraftPr, AFolderWithoutTheRemoteBaseOrOutsideGitStillAnswers) {
    // The blank answer calls for the fallback, but there are no subjects to build it from, so the
    // fixed title "Changes" stands with an empty body.
    ASSERT_NO_FATAL_FAILURE(start(answering("")));
    const fs::path lone = git_.init("lone");
    git_.commit(lone, "a.txt", "a", "Local only");
    const fs::path plain = git_.root() / "plain";
    fs::create_directories(plain);
    for (const fs::path& folder : {lone, plain}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(draft(tab_in(folder)), Drafted(PullRequestDraft{"Changes", ""}));
        // The agent is still asked, with both sections empty: "Local only" is not listed, as there
        // is no origin/main to compare with.
        EXPECT_EQ(prompted(), "Commits, newest first:\n\nDiffstat:\n");
    }
}

TEST_F(DraftPr, OnlyAMissingTabOrFolderFailsAndNoAgentStartsThen) {
    ASSERT_NO_FATAL_FAILURE(start(answering("T")));
    EXPECT_EQ(draft("no-such-tab"), Drafted(std::unexpect, "No session is available."));
    EXPECT_EQ(draft(tab_in(std::nullopt)), Drafted(std::unexpect, "This agent has no folder to ship from."));
    // Both errors come before the agent is started, so it never received its first request.
    EXPECT_TRUE(received("initialize").empty());
}

}  // namespace
}  // namespace trelvin::app::git_commands
