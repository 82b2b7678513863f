// Starting a workflow in a tab of the running application: workflow files
// in a real git repository, a fake agent in the tab, the real approvals
// registry deciding a review, and the trust file on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "approvals/answer.hpp"
#include "approvals/remote.hpp"
#include "sessions/manager.hpp"
#include "support/review_app_fixture.hpp"
#include "testing/slurp.hpp"
#include "workflows/host/first_run.hpp"
#include "workflows/host/host.hpp"
#include "workflows/host/start.hpp"
#include "workflows/host/trust_review.hpp"
#include "workflows/listing.hpp"
#include "workflows/trust.hpp"

namespace trelvin::app::workflows {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::finish;
using WfRun = workflows::Run;

// Starts workflows in tabs through start_workflow_in_tab and compares the returned outcome with
// what the engine, the tab, the trust file and the audit log show afterwards. A test first writes
// a TOML file into the repository, then lists it back, and trusts or marks that listing, because
// trust belongs to the commands as listed and not to a name. The coroutines run on the fixture's
// runtime while the test thread blocks in finish; effects that come after a start has answered are
// polled with eventually. Two derived fixtures cover a review answered by the opening agent or by
// a phone, and the stricter approval level of a first run.
const std::string kAgentStep =
    "[[step]]\nid = \"build\"\nkind = \"agent\"\ntitle = \"Build\"\ninstructions = \"Build the parser "
    "now.\"\n";
// The command goes into a quoted TOML string unescaped, so it must hold no double quote or
// backslash. The id is fixed to "test"; a workflow with two checks spells its second step out by
// hand.
std::string check_step(const std::string& command) {
    return "\n[[step]]\nid = \"test\"\nkind = \"check\"\ntitle = \"Test\"\ncheck = \"" + command + "\"\n";
}

class StartingAWorkflow : public trelvin::testing::ReviewAppTest {
protected:
    // A fatal failure inside start only leaves start itself, so the wrapper is what keeps the
    // lines below from using a state_ that was not set up.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start(
            worker_doing(""), "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n", "{}", "{}"));
        // A held review has to outlast the polling that finds it and the answer that follows.
        state_->approvals->parent_window = std::chrono::seconds(20);
        state_->approvals->person_window = std::chrono::seconds(20);
    }

    fs::path folder() const { return repo_ / ".trelvin" / "workflows"; }
    // Writing an id again replaces its text, which is how tests edit a workflow. The temporary
    // stream closes at the end of the statement, so the text is on disk before the next listing.
    void write(const std::string& id, const std::string& text) {
        fs::create_directories(folder());
        std::ofstream(folder() / (id + ".toml")) << text;
    }
    // The id doubles as the workflow's name, which is why messages about this file quote “ship” in
    // lower case. The agent step comes first, so the check command is not what a fresh run begins
    // with.
    void write_checked(const std::string& id, const std::string& command) {
        write(id, "name = \"" + id + "\"\n\n" + kAgentStep + check_step(command));
    }
    // Lists the repository again on each call, so the trusted flag and the commands are those of
    // the moment. A missing id is a non-fatal failure and yields an empty Workflow, since a
    // function that returns a value cannot use ASSERT.
    Workflow listed(const std::string& id) {
        for (auto& w : list_workflows(repo_))
            if (w.id == id) return w;
        ADD_FAILURE() << "not listed: " << id;
        return {};
    }
    // A missing trust file reads as empty text, so comparing with "" also covers a file that was
    // not created.
    std::string trust_text() const {
        const fs::path file = paths::config_dir() / kTrustFile;
        return fs::exists(file) ? trelvin::testing::slurp(file) : std::string();
    }

    // Blocks until the start has answered. Leaving out the reviewed hash means that nobody has
    // confirmed the commands; passing one is the person's yes to exactly the commands with that
    // fingerprint.
    StartOutcome start_in(const std::string& tab, const std::string& id,
                          std::optional<std::string> reviewed = std::nullopt) {
        return finish(runtime_, start_workflow_in_tab(state_->workflow_services, tab, id, "a note",
                                                      std::move(reviewed)));
    }
    // Runs f while the write guard is held, so f must not wait for the same tab's state. The
    // lambda is a temporary that the coroutine still refers to; it stays alive because finish
    // returns only when the coroutine is done.
    template <typename F>
    void change(const sessions::SessionPtr& tab, F f) {
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto held = co_await tab->state.write();
            f(*held);
        }());
    }
    // Passing nullopt gives a tab without a folder, which a start refuses with kNoFolder.
    sessions::SessionPtr new_tab(std::optional<fs::path> space) {
        return finish(runtime_,
                      sessions::add_tab(*state_->sessions, "proj", std::move(space), std::nullopt, "T"));
    }
    // A tab that opened the worker's, proven unless said otherwise.
    sessions::SessionPtr open_parent(bool proven = true) {
        // The link is written on the worker's side only. Another call opens another lead and
        // replaces the worker's earlier parent.
        auto lead = new_tab(repo_);
        change(worker_, [&](sessions::TabState& s) {
            s.parent = lead->id;
            s.parent_proven = proven;
        });
        return lead;
    }
    // The name is copied into the result before the temporary read guard goes away at the end of
    // the statement.
    std::string name_of(const sessions::SessionPtr& tab) {
        return finish(runtime_, [&]() -> boost::asio::awaitable<std::string> {
            co_return (co_await tab->state.read())->agent_name;
        }());
    }
    // A snapshot of the moment, so a test that waits for a request calls it again inside
    // eventually.
    std::vector<approvals::ApprovalRequest> held() {
        return approvals::pending_approvals(*state_->approvals);
    }
    // Collects what the window was sent for one tab, leaving out the messages of other tabs.
    std::vector<std::string> tab_texts(const std::string& tab) {
        std::vector<std::string> out;
        for (const auto& m : window_->payloads("tab-message"))
            if (m["id"] == tab) out.push_back(m["text"]);
        return out;
    }
    bool started(const StartOutcome& outcome) { return std::holds_alternative<StartStarted>(outcome); }
    std::string other_text(const StartOutcome& outcome) {
        const auto* other = std::get_if<StartOther>(&outcome);
        return other ? other->message : std::string("(not other)");
    }
};

TEST_F(StartingAWorkflow, ATrustedWorkflowStartsAndTheAgentGetsItsFirstStep) {
    write_checked("ship", "true");
    // Without this the start would answer StartUntrusted, because the workflow has a check
    // command.
    trust_workflow(listed("ship"));
    const auto lead = open_parent();
    const auto outcome = start_in(worker_->id, "ship");
    ASSERT_TRUE(started(outcome)) << other_text(outcome);
    // WfRun is used because a bare Run inside a test class finds the member function of
    // testing::Test instead of the type. The reference points into outcome, which lives to the end
    // of the test.
    const WfRun& run = std::get<StartStarted>(outcome).run;
    EXPECT_EQ(run.branch, "main");
    EXPECT_EQ(run.note, "a note");
    // The parent is read from the engine's live run and not from the run in the outcome.
    const auto live = state_->workflows->active_run_of_tab(worker_->id);
    ASSERT_TRUE(live);
    ASSERT_TRUE(live->parent);
    EXPECT_EQ(*live->parent, (std::pair{lead->id, name_of(lead)}));
    // The prompt reaches the fake agent after the start has answered, so its log is polled; the
    // empty test guards the call to back().
    ASSERT_TRUE(eventually([&] {
        const auto sent = prompts(worker_log_);
        return !sent.empty() && sent.back().find("Build the parser now.") != std::string::npos;
    }));
    auto answer = start_outcome_json(outcome);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["id"], run.id);
}

TEST_F(StartingAWorkflow, TheReviewedHashRecordsTrustOnlyWhenCurrent) {
    write_checked("ship", "make test");
    // Taken from the listing before any start, so the hash in the answer is checked against a
    // value computed separately.
    const std::string hash = workflow_commands_fingerprint(listed("ship"));
    const auto first = start_in(worker_->id, "ship");
    auto answer = start_outcome_json(first);
    ASSERT_TRUE(answer);
    // Comparing the dumps also fixes the key order, as ordered_json keeps insertion order. A
    // command is a pair of step id and text, here "test" and "make test".
    EXPECT_EQ(answer->dump(),
              ordered_json({{"kind", "untrusted"},
                            {"commands", ordered_json::array({ordered_json::array({"test", "make test"})})},
                            {"hash", hash}})
                  .dump());

    // A stale hash records nothing and answers the current one.
    const auto stale = start_in(worker_->id, "ship", std::string(64, 'a'));
    // The hash of 64 letters a does not match the commands, so the start falls back to the same
    // untrusted answer as if none had been given.
    ASSERT_TRUE(std::holds_alternative<StartUntrusted>(stale));
    EXPECT_EQ(std::get<StartUntrusted>(stale).hash, hash);
    EXPECT_EQ(trust_text(), "");

    // The current hash does two things in one call: it records the trust and starts the run. The
    // fresh listing below shows that the trust outlives the call.
    const auto approved = start_in(worker_->id, "ship", hash);
    ASSERT_TRUE(started(approved)) << other_text(approved);
    EXPECT_TRUE(listed("ship").trusted);
}

TEST_F(StartingAWorkflow, RefusalsAreAnsweredAsSentences) {
    write_checked("ship", "true");
    // An agent step with an unfilled placeholder, and no check command.
    write("holes",
          "name = \"Holes\"\n\n[[step]]\nid = \"a\"\nkind = \"agent\"\ntitle = \"A\"\n"
          "instructions = \"Fix {{fill: which bug}}\"\n");
    // Both are trusted up front so that the refusals below come from the tab, the id or the
    // placeholder and not from a missing review.
    trust_workflow(listed("ship"));
    trust_workflow(listed("holes"));
    const auto bare = new_tab(std::nullopt);
    EXPECT_EQ(other_text(start_in("no-such-tab", "ship")), kNoSuchTab);
    EXPECT_EQ(other_text(start_in(bare->id, "ship")), kNoFolder);
    EXPECT_EQ(other_text(start_in(worker_->id, "gone")), kNoSuchWorkflow);
    // The sentence counts steps from one and quotes the placeholder as written, so the first step
    // is "step 1".
    EXPECT_EQ(other_text(start_in(worker_->id, "holes")),
              "Fill in the placeholders first (Edit): step 1 instructions: {{fill: which bug}}");

    using Mark = void (*)(sessions::TabState&);
    // Each entry sets one field that is enough by itself to forbid a start. For unattended_allow
    // an empty list already counts, so it is the presence of a list that matters and not its
    // contents. The lambdas capture nothing and so convert to the plain function pointer Mark.
    const std::vector<Mark> marks = {
        [](sessions::TabState& s) { s.reviews = "tab-1"; },
        [](sessions::TabState& s) {
            s.remote = sessions::RemoteSpace{"box", "/srv"};
        },
        [](sessions::TabState& s) { s.unattended_allow = std::vector<std::string>{}; },
    };
    for (const auto mark : marks) {
        // A new tab per mark keeps one mark from hiding the effect of the next.
        auto tab = new_tab(repo_);
        change(tab, mark);
        EXPECT_EQ(other_text(start_in(tab->id, "ship")), kForbiddenTab);
    }

    // A tab holds one live run at a time. The second start is refused, and the last check shows
    // that the refusal leaves the first run going.
    ASSERT_TRUE(started(start_in(worker_->id, "ship")));
    const std::string again = other_text(start_in(worker_->id, "ship"));
    EXPECT_NE(again.find("is already running"), std::string::npos) << again;
    EXPECT_TRUE(state_->workflows->run_is_live(worker_->id));
}

TEST_F(StartingAWorkflow, AFolderOutsideGitStartsOnAnEmptyBranch) {
    // A sibling of the repository inside the sandbox, in which no git repository is created.
    const fs::path plain = git_.root() / "plain";
    fs::create_directories(plain / ".trelvin" / "workflows");
    // There is no check step here, so the start needs no trust and gets past the review without a
    // recorded yes.
    std::ofstream(plain / ".trelvin" / "workflows" / "ship.toml") << "name = \"Ship\"\n\n" + kAgentStep;
    const auto tab = new_tab(plain);
    const auto outcome = start_in(tab->id, "ship");
    ASSERT_TRUE(started(outcome)) << other_text(outcome);
    // The missing branch is an empty string and not a reason to refuse.
    EXPECT_EQ(std::get<StartStarted>(outcome).run.branch, "");
}

TEST_F(StartingAWorkflow, SessionRepoFolderNamesTheTabsFolder) {
    EXPECT_EQ(finish(runtime_, session_repo_folder(*state_->workflow_services, worker_->id)),
              std::optional<fs::path>(repo_));
    // Leaving the session out still finds the repository, while an id that no tab has gives
    // nothing; the two cases must not be merged.
    EXPECT_EQ(finish(runtime_, session_repo_folder(*state_->workflow_services, std::nullopt)),
              std::optional<fs::path>(repo_));
    EXPECT_EQ(finish(runtime_, session_repo_folder(*state_->workflow_services, std::string("none"))),
              std::nullopt);
}

TEST_F(StartingAWorkflow, AnUnprovenOrClosedOpenerLeavesTheReviewToThePerson) {
    write_checked("ship", "make test");
    // The parent tab is open here, and only the missing proof keeps it from being asked.
    open_parent(false);
    EXPECT_TRUE(std::holds_alternative<StartUntrusted>(start_in(worker_->id, "ship")));
    // A proven parent whose tab is no longer open.
    change(worker_, [](sessions::TabState& s) {
        // Here the proof is set but no tab has this id, so the other half of the condition fails.
        s.parent = "tab-gone";
        s.parent_proven = true;
    });
    EXPECT_TRUE(std::holds_alternative<StartUntrusted>(start_in(worker_->id, "ship")));
    // Nothing is held after either start, so the opener was not asked in the background while the
    // person got the answer.
    EXPECT_TRUE(held().empty());
}

TEST_F(StartingAWorkflow, TheReviewTextListsEachCheckCommand) {
    // Two checks behind an agent step: the review has to list both commands and leave the agent's
    // instructions out.
    write("two",
          "name = \"Two\"\n\n" + kAgentStep + check_step("make") +
              "\n[[step]]\nid = \"lint\"\nkind = \"check\"\ntitle = \"Lint\"\ncheck = \"make lint\"\n");
    const auto review = ask_to_trust_workflow(listed("two"));
    EXPECT_EQ(
        review.text,
        "Workflow “Two”: Trelvin runs these commands itself, outside the approval gate, once trusted.\n\n"
        "- test: make\n- lint: make lint");
    // The text above has one line per command, led by the step id, while the raw input joins the
    // commands with " ; " into a single string. The dump also fixes the key order.
    EXPECT_EQ(
        review.input.dump(),
        R"({"kind":"workflow_trust","title":"Trust workflow “Two”","rawInput":{"command":"make ; make lint"}})");
}

// A workflow an agent saved counts as trusted only where the tab runs its
// commands without asking, and only for that start.
TEST_F(StartingAWorkflow, AgentMadeCommandsStartOnlyWhereTheTabWouldRunThem) {
    write_checked("ship", "make test");
    // The record goes to the agent-made file and not to the trust file, so the commands are known
    // but no person has approved them.
    record_workflow_trust(agent_made_file(), listed("ship"));
    EXPECT_TRUE(std::holds_alternative<StartUntrusted>(start_in(worker_->id, "ship")));

    // The one change between the refused start and the accepted one: this tab now runs commands
    // without asking.
    change(worker_, [](sessions::TabState& s) { s.auto_approve = true; });
    const auto outcome = start_in(worker_->id, "ship");
    ASSERT_TRUE(started(outcome)) << other_text(outcome);
    // The trust file stays empty, so a later start in a tab that asks would again need a review.
    EXPECT_EQ(trust_text(), "");
    // Audit lines may still be queued, so the file is read only after the flush has succeeded
    // within its five seconds.
    ASSERT_TRUE(state_->audit->flush(std::chrono::seconds(5)));
    const std::string audit = trelvin::testing::slurp(state_->audit->path());
    const std::string line = "trusted workflow “ship” (" + (folder() / "ship.toml").string() +
                             "): made by an agent with create_workflow";
    // One line in total, so the earlier refused start left no entry.
    EXPECT_EQ(std::count(audit.begin(), audit.end(), '\n'), 1) << audit;
    // Dumping the line as a JSON string adds the quotes and escapes it has in the log, so the
    // match covers a whole string value and not just a part of one.
    EXPECT_NE(audit.find(ordered_json(line).dump()), std::string::npos) << audit;

    // Edited since the agent saved it: untrusted at any level.
    const auto other = new_tab(repo_);
    // A second tab is needed because the worker's still has its run, which would be a refusal of
    // its own.
    change(other, [](sessions::TabState& s) { s.auto_approve = true; });
    // The edited command gives another fingerprint, so the agent's record no longer matches even
    // though this tab approves by itself.
    write_checked("ship", "make test && make deploy");
    EXPECT_TRUE(std::holds_alternative<StartUntrusted>(start_in(other->id, "ship")));
    EXPECT_EQ(trust_text(), "");
}

// The opening agent decides the review: its yes starts this run only, a
// phone's yes is the person's and is remembered.
class ReviewedByTheOpener : public StartingAWorkflow {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartingAWorkflow::SetUp());
        // The switches are set through a free function that takes no registry, so they are not
        // tied to this test's state and TearDown has to set them back.
        approvals::set_parent_switches(true, true);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp failed fatally, so the first switch does not
        // stay on for the tests that follow.
        approvals::set_parent_switches(false, true);
        StartingAWorkflow::TearDown();
    }
    // The review is under way; answers the one held request.
    approvals::ApprovalRequest reviewing() {
        // Kept in lead_ because answer_as_parent must answer as the tab that was asked. A test
        // that reviews twice gets a new lead the second time.
        lead_ = open_parent();
        const auto outcome = start_in(worker_->id, "ship");
        // The start answers at once with StartReviewing and goes on by itself later. The checks
        // here are EXPECTs because the function returns a value, so the pointer is tested again
        // before use.
        const auto* reviewing = std::get_if<StartReviewing>(&outcome);
        EXPECT_TRUE(reviewing) << other_text(outcome);
        if (reviewing) {
            EXPECT_EQ(reviewing->message, name_of(lead_) +
                                              " reviews this workflow's check commands first; it "
                                              "starts on its own once approved.");
        }
        // The request may be held a little after the start has answered. Waiting for exactly one
        // also means that an earlier review must be settled before the next begins.
        EXPECT_TRUE(eventually([&] { return held().size() == 1; }));
        auto requests = held();
        return requests.empty() ? approvals::ApprovalRequest{} : std::move(requests[0]);
    }
    // An answer from the parent carries the request's code as well as its id, so it has to be
    // given the request that reviewing returned.
    void answer_as_parent(const approvals::ApprovalRequest& request, approvals::ParentDecision decision) {
        const auto answered =
            finish(runtime_, approvals::answer_from_parent(state_->approvals, lead_->id, request.id,
                                                           request.code, decision, ""));
        EXPECT_FALSE(answered.is_error) << answered.text;
    }
    // The whole message with its brackets and final stop; told compares for equality, so a changed
    // wording fails the test.
    std::string refusal(const std::string& reason) {
        return "[Workflow “ship” did not start: " + reason + ".]";
    }
    // The verdict arrives after the answer call has returned, hence the polling. It searches the
    // whole list because other messages may stand before or after it.
    bool told(const std::string& text) {
        return eventually([&] {
            const auto texts = tab_texts(worker_->id);
            return std::find(texts.begin(), texts.end(), text) != texts.end();
        });
    }
    sessions::SessionPtr lead_;
};

TEST_F(ReviewedByTheOpener, TheParentsApprovalStartsTheRunWithoutRecordingTrust) {
    write_checked("ship", "make test");
    const auto request = reviewing();
    ASSERT_NO_FATAL_FAILURE(answer_as_parent(request, approvals::ParentDecision::Approve));
    // The parent is recorded just after the run exists.
    ASSERT_TRUE(eventually([&] {
        const auto run = state_->workflows->active_run_of_tab(worker_->id);
        return run && run->parent;
    }));
    // Read again after the wait, because the run seen by the polling lambda is gone.
    const auto live = state_->workflows->active_run_of_tab(worker_->id);
    ASSERT_TRUE(live && live->parent);
    EXPECT_EQ(live->parent->first, lead_->id);
    // The parent's yes is spent on this run, so the next start of the same commands needs a review
    // again.
    EXPECT_EQ(trust_text(), "");
    EXPECT_FALSE(listed("ship").trusted);
}

TEST_F(ReviewedByTheOpener, APhonesApprovalRecordsTrust) {
    write_checked("ship", "make test");
    const auto request = reviewing();
    ASSERT_TRUE(approvals::answer_approval_remotely(*state_->approvals, request.id, true, "Pixel (phone)"));
    ASSERT_TRUE(eventually([&] { return state_->workflows->run_is_live(worker_->id); }));
    // Checked without polling: by the time the run shows as live, the trust must already be on
    // disk.
    EXPECT_TRUE(listed("ship").trusted);
}

TEST_F(ReviewedByTheOpener, ARefusalOrAnEditDuringTheReviewTellsTheTab) {
    write_checked("ship", "make test");
    const auto refused = reviewing();
    ASSERT_NO_FATAL_FAILURE(answer_as_parent(refused, approvals::ParentDecision::Deny));
    EXPECT_TRUE(told(refusal("its commands were not approved")));

    // The second review can begin because the refusal started no run and its request is settled.
    const auto edited = reviewing();
    // The file changes while the request is held, so the yes below is for "make test" and not for
    // what is now on disk. Neither command runs and nothing is recorded.
    write_checked("ship", "make test && curl example.invalid");
    ASSERT_TRUE(approvals::answer_approval_remotely(*state_->approvals, edited.id, true, "Pixel (phone)"));
    EXPECT_TRUE(told(refusal("its commands changed while they were reviewed")));
    EXPECT_FALSE(state_->workflows->run_is_live(worker_->id));
    EXPECT_EQ(trust_text(), "");
}

TEST_F(ReviewedByTheOpener, AnApprovedStartTheEngineRefusesStillRecordsTrust) {
    write_checked("ship", "make test");
    write_checked("other", "true");
    trust_workflow(listed("other"));
    // Takes up the tab, so the engine must refuse the second workflow.
    ASSERT_TRUE(started(start_in(worker_->id, "other")));
    // The review is held although the tab is busy; the engine's refusal comes only after the
    // approval.
    const auto request = reviewing();
    ASSERT_TRUE(approvals::answer_approval_remotely(*state_->approvals, request.id, true, "Pixel (phone)"));
    // Only the two ends and the core of the sentence are compared, as the middle describes the run
    // in the way.
    ASSERT_TRUE(eventually([&] {
        for (const auto& text : tab_texts(worker_->id))
            if (text.starts_with("[Workflow “ship” did not start: ") &&
                text.find("is already running") != std::string::npos && text.ends_with("Stop it first.]"))
                return true;
        return false;
    }));
    // The yes was to the commands and not to this one start, so it is kept although nothing
    // started.
    EXPECT_TRUE(listed("ship").trusted);
}

// An imported workflow's first run asks before each agent action and puts
// the tab's level back afterwards.
class FirstRun : public StartingAWorkflow {
protected:
    // The mark sits in the trust file under the key of the present listing, so the workflow must
    // be written before this is called. Listing it again shows that the mark is read back.
    void mark_first_run(const std::string& id) {
        ASSERT_TRUE(add_first_run_mark(trust_file(), trust_key(listed(id))));
        EXPECT_TRUE(listed(id).first_run);
    }
    // The level in effect, not the stored one: while first_run_ask is set it is Ask although
    // opened_level still says "edits".
    std::optional<approvals::ApprovalLevel> level_of(const sessions::SessionPtr& tab) {
        return finish(runtime_, approvals::tab_approval_level(*tab));
    }
    bool asks(const sessions::SessionPtr& tab) {
        return finish(runtime_, [&]() -> boost::asio::awaitable<bool> {
            co_return (co_await tab->state.read())->first_run_ask;
        }());
    }
};

TEST_F(FirstRun, TheTabAsksDuringTheRunAndGetsItsLevelBack) {
    using approvals::ApprovalLevel;
    write_checked("ship", "true");
    trust_workflow(listed("ship"));
    ASSERT_NO_FATAL_FAILURE(mark_first_run("ship"));
    change(worker_, [](sessions::TabState& s) { s.opened_level = "edits"; });
    ASSERT_EQ(level_of(worker_), ApprovalLevel::Edits);
    ASSERT_TRUE(started(start_in(worker_->id, "ship")));
    EXPECT_TRUE(asks(worker_));
    EXPECT_EQ(level_of(worker_), ApprovalLevel::Ask);
    // The level to return to is kept outside the tab's state under the tab's id, and an entry
    // exists from the start until the restore.
    EXPECT_EQ(set_aside_level_of(worker_->id), std::optional<SetAsideLevel>(ApprovalLevel::Edits));

    // A second ask keeps the first level set aside.
    EXPECT_FALSE(finish(runtime_, set_first_run_ask(*worker_)));
    EXPECT_EQ(set_aside_level_of(worker_->id), std::optional<SetAsideLevel>(ApprovalLevel::Edits));

    // Called directly, without ending the run, to look at the restore by itself.
    finish(runtime_, restore_tab_level_after_first_run(*state_->workflow_services, worker_->id));
    EXPECT_FALSE(asks(worker_));
    EXPECT_EQ(level_of(worker_), ApprovalLevel::Edits);
    EXPECT_EQ(set_aside_level_of(worker_->id), std::nullopt);

    // Without an entry a restore touches nothing, not even the mark.
    change(worker_, [](sessions::TabState& s) { s.first_run_ask = true; });
    finish(runtime_, restore_tab_level_after_first_run(*state_->workflow_services, worker_->id));
    EXPECT_TRUE(asks(worker_));
}

TEST_F(FirstRun, TheEndOfTheRunPutsTheLevelBack) {
    using approvals::ApprovalLevel;
    write_checked("ship", "true");
    trust_workflow(listed("ship"));
    ASSERT_NO_FATAL_FAILURE(mark_first_run("ship"));
    change(worker_, [](sessions::TabState& s) { s.opened_level = "edits"; });
    ASSERT_TRUE(started(start_in(worker_->id, "ship")));
    ASSERT_EQ(level_of(worker_), ApprovalLevel::Ask);
    const auto run = state_->workflows->active_run_of_tab(worker_->id);
    ASSERT_TRUE(run);
    // Tells the host that the run ended instead of playing the run through. This host is built
    // from the same services, so it finds the level set aside by the start.
    make_workflow_host(state_->workflow_services)->run_finished(*run);
    // run_finished does not wait for the restore, so level and flag are polled together.
    EXPECT_TRUE(eventually([&] { return level_of(worker_) == ApprovalLevel::Edits && !asks(worker_); }));
    EXPECT_EQ(set_aside_level_of(worker_->id), std::nullopt);
}

TEST_F(FirstRun, AnEngineRefusalPutsTheLevelBackAtOnce) {
    using approvals::ApprovalLevel;
    write("holes",
          "name = \"Holes\"\n\n[[step]]\nid = \"a\"\nkind = \"agent\"\ntitle = \"A\"\n"
          "instructions = \"Fix {{fill: which bug}}\"\n");
    trust_workflow(listed("holes"));
    ASSERT_NO_FATAL_FAILURE(mark_first_run("holes"));
    // The loosest level used here, so a tab left at Ask would show clearly.
    change(worker_, [](sessions::TabState& s) { s.opened_level = "bypass"; });
    EXPECT_NE(other_text(start_in(worker_->id, "holes")).find("Fill in the placeholders first"),
              std::string::npos);
    // No polling: the start must have put the level back before it answers, as a refused run has
    // no end that could do it later.
    EXPECT_FALSE(asks(worker_));
    EXPECT_EQ(level_of(worker_), ApprovalLevel::Bypass);
    EXPECT_EQ(set_aside_level_of(worker_->id), std::nullopt);
}

TEST_F(FirstRun, ATabAlreadyAskingHasNothingToRestore) {
    EXPECT_EQ(level_of(worker_), approvals::ApprovalLevel::Ask);
    // False because the level in effect was Ask already, yet the call still leaves an entry.
    EXPECT_FALSE(finish(runtime_, set_first_run_ask(*worker_)));
    // An entry holding an empty value, which differs from nullopt, the sign for no entry. That
    // difference lets the restore below clear the flag.
    EXPECT_EQ(set_aside_level_of(worker_->id), std::make_optional(SetAsideLevel{}));
    finish(runtime_, restore_tab_level_after_first_run(*state_->workflow_services, worker_->id));
    EXPECT_FALSE(asks(worker_));
    EXPECT_EQ(level_of(worker_), approvals::ApprovalLevel::Ask);
}

}  // namespace
}  // namespace trelvin::app::workflows
