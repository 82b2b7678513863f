// Requests decided by the parent agent that opened the asking tab, against a
// real session manager: the parent's list and codes, its answers, and the
// hand-overs to the person (window, cap, escalation, turn end, no delivery).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "approvals/answer.hpp"
#include "approvals/commands.hpp"
#include "approvals/hold.hpp"
#include "approvals/parent.hpp"
#include "approvals/registry.hpp"
#include "db/audit_log.hpp"
#include "paths/paths.hpp"
#include "support/sessions_fixture.hpp"

namespace trelvin::app::approvals {
namespace {

using json::ordered_json;
using sessions::SessionPtr;
using sessions::TabStatus;
using trelvin::testing::eventually;
using namespace std::chrono_literals;

// Runs real holds against a session manager in which tab_ and sibling_ are both children of
// parent_. A test calls start() to launch hold_tool_call on the runtime, waits in
// held_for_parent() until the registry lists the parent's wait, then answers, escalates, settles
// or lets time run out. outcome_of() collects what the hold returned. The effects are read from
// three places: the recorded events, the audit log on disk and the tab's state. A test must end
// each hold it starts, and most do so through settle_approval or answer().
class ParentWaitTest : public trelvin::testing::SessionsTest {
protected:
    void SetUp() override {
        // The manager comes first because approvals_with_hooks takes it, and the hooks must be in
        // place before any hold starts.
        manager_ = make_manager();
        // This hook is what emits approval-request, so the tests read that event as the sign that
        // a request has reached the person.
        registry_ = new_approvals([this](const ApprovalRequest& r) { emit_approval_request(*events_, r); });
        approvals_with_hooks(registry_, events_, manager_);
        // Short enough for expiry tests to end within a fraction of a second. Tests in which time
        // must not decide call patient() first, and some raise the cap alone.
        registry_->parent_window = 90ms;
        registry_->parent_cap = 120ms;
        registry_->person_window = 300ms;
        log_ = std::make_shared<db::AuditLog>(paths::config_dir() / "audit.log");
        // The hook keeps its own shared pointer to the log, so a record can still be written
        // whatever happens to the fixture's member.
        registry_->audit_hook = [log = log_](const db::AuditRecord& r) { log->append_audit(r); };
        tab_ = add(*manager_, "Fix login");
        parent_ = add(*manager_, "Lead");
        sibling_ = add(*manager_, "Docs");
        // The sibling gets the same parent and the same proven link as the asking tab, so a
        // refusal of the sibling cannot be put down to a difference in set-up.
        for (const auto& child : {tab_, sibling_}) {
            {
                // The inner block releases the gate's mutex before the coroutine below waits for
                // the tab's state lock, so the two are not held together.
                std::lock_guard lock(child->gate_mutex);
                child->gate.holders = 1;
            }
            // The lambda is a temporary that captures by reference. That works because run()
            // finishes the coroutine within this full expression, while the captures still exist.
            run([&]() -> boost::asio::awaitable<void> {
                auto state = co_await child->state.write();
                state->parent = parent_->id;
                state->parent_proven = true;
                state->status = TabStatus::Working;
            }());
        }
        // The switches take no registry, so they outlive a single test. The first turns parent
        // approvals on, the second lets the scope reach beyond the parent's own.
        set_parent_switches(true, true);
    }
    // Puts the process-wide switches back to off and beyond-own, so that the next test does not
    // inherit this one's setting.
    void TearDown() override { set_parent_switches(false, true); }

    // Long windows: only an answer or an escalation ends the wait.
    void patient() {
        registry_->parent_window = 30s;
        registry_->parent_cap = 30s;
        registry_->person_window = 30s;
    }

    // Launches one hold on a fresh strand and returns at once, leaving the test thread free to
    // play the parent or the person. Request ids count up from ap_1 in the order holds are
    // started.
    std::future<HoldOutcome> start(std::string command = "make deploy") {
        HeldCall h;
        h.tab = tab_->id;
        h.registry = registry_;
        h.connection = "Claude";
        ordered_json call{{"kind", "execute"}, {"title", "Run"}, {"rawInput", {{"command", command}}}};
        // Title, blank line, then the input indented by two spaces: the parent's message and the
        // audit record are later compared with exactly this text. It must be built before call is
        // moved away.
        h.text = "Run\n\n" + call["rawInput"].dump(2);
        h.call = std::move(call);
        return boost::asio::co_spawn(runtime_.make_strand(), hold_tool_call(std::move(h)),
                                     boost::asio::use_future);
    }

    static HoldOutcome outcome_of(std::future<HoldOutcome>& f) {
        // A plain get() could block for good. Ten seconds is also less than patient()'s 30 s
        // windows, so a hold that nobody ended fails here instead of passing as a timed-out
        // refusal.
        if (f.wait_for(10s) != std::future_status::ready) throw trelvin::testing::DidNotFinish();
        return f.get();
    }

    // Payloads of one kind of event in the order they were recorded, copied out so that later
    // events do not disturb a check.
    std::vector<ordered_json> sent(std::string_view event) const {
        std::vector<ordered_json> out;
        for (const auto& s : events_->sent())
            if (s.event == event) out.push_back(s.payload);
        return out;
    }

    // The request as the parent's hold registered it, once it waits on the parent.
    ApprovalRequest held_for_parent(const std::string& id = "ap_1") {
        // The hold runs on another thread, so the test polls. An answer given before the wait is
        // registered would find no request.
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(registry_->parent_waits_mutex);
            return registry_->parent_waits.contains(id);
        }));
        // The lambda has already released parent_waits_mutex, so the two locks are taken one after
        // the other. The EXPECT above does not stop the test, so a missing id must be handled
        // here: it gives a default request.
        std::lock_guard lock(registry_->held_mutex);
        auto it = registry_->held.find(id);
        return it == registry_->held.end() ? ApprovalRequest{} : it->second.request;
    }

    ParentAnswer answer(std::optional<std::string> caller, std::string id, std::string code,
                        ParentDecision decision, std::string reason = {}) {
        // Blocks until the answer is handled. The caller is optional so that a test can answer
        // with no tab behind it.
        return run(answer_from_parent(registry_, std::move(caller), std::move(id), std::move(code), decision,
                                      std::move(reason)));
    }

    // The parent's latest list, posted under its replace key.
    ordered_json parent_list() const {
        // Stays null until a list is posted. Messages without a replace key compare as null and
        // are passed over, which leaves out those sent to the child.
        ordered_json last;
        for (const auto& m : sent("tab-message"))
            if (m.value("replace", ordered_json()) == "approvals:" + parent_->id) last = m;
        return last;
    }

    std::string audit_text() const {
        // Reads the file afresh at each call, so records appended since the last look are
        // included. A log that cannot be opened reads as empty text.
        std::ifstream in(paths::config_dir() / "audit.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Returns a copy taken under the read lock, so the caller can inspect it while the hold goes
    // on changing the tab.
    sessions::TabState state_of(const SessionPtr& tab) {
        return run([&]() -> boost::asio::awaitable<sessions::TabState> {
            auto state = co_await tab->state.read();
            co_return *state;
        }());
    }

    // Writes the status directly, with no turn behind it. The hold's timing depends on whether the
    // parent is Idle or Working.
    void set_status(const SessionPtr& tab, TabStatus status) {
        run([&]() -> boost::asio::awaitable<void> {
            auto state = co_await tab->state.write();
            state->status = status;
        }());
    }

    std::shared_ptr<sessions::SessionsManager> manager_;
    ApprovalsPtr registry_;
    std::shared_ptr<db::AuditLog> log_;
    SessionPtr tab_;
    SessionPtr parent_;
    SessionPtr sibling_;
};

TEST_F(ParentWaitTest, TheParentGetsTheRequestWithItsCodeAndItsApprovalRunsTheCall) {
    patient();
    auto outcome = start();
    const ApprovalRequest request = held_for_parent();
    // A code is 32 lower-case hexadecimal digits, and the check below lets no other character
    // through.
    ASSERT_EQ(request.code.size(), 32u);
    EXPECT_EQ(request.code.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(request.parent_tab, parent_->id);
    EXPECT_EQ(request.tab_agent, "agent-1");

    // The wait is registered before this event is seen, so held_for_parent() returning does not
    // mean that the event is there yet. The tab's Blocked status is polled for the same reason.
    ASSERT_TRUE(eventually([&] { return !sent("approval-held").empty(); }));
    const ordered_json held = sent("approval-held")[0];
    EXPECT_EQ(held, request_json(request));
    EXPECT_EQ(held["id"], "ap_1");
    EXPECT_EQ(held["waiting_on"], "agent-2");
    // asked_by runs from the asking agent to the parent, while waiting_on names only the one who
    // must answer now.
    EXPECT_EQ(held["asked_by"], ordered_json::array({"agent-1", "agent-2"}));
    // The window's copy of the request leaves the code out. The parent gets it in its message.
    EXPECT_FALSE(held.contains("code"));
    // As long as the parent has the request, the person is not asked.
    EXPECT_TRUE(sent("approval-request").empty());
    ASSERT_TRUE(eventually([&] { return state_of(tab_).status == TabStatus::Blocked; }));
    EXPECT_EQ(state_of(tab_).waiting_on, "agent-2");

    // No polling is needed: approval-held is not sent without a delivered message, as the
    // undeliverable case further down checks, so the list is already posted.
    const ordered_json list = parent_list();
    EXPECT_EQ(list["id"], parent_->id);
    EXPECT_EQ(list["update"], false);
    EXPECT_EQ(list["text"], parent_request_message("agent-1", "ap_1", "Claude", request.code, "Fix login",
                                                   "Run\n\n{\n  \"command\": \"make deploy\"\n}"));
    const std::string text = list["text"];
    EXPECT_TRUE(text.starts_with("[Approval request from agent-1]\n\nRequest id: ap_1\n\n")) << text;
    // The code stands on the line that opens the quoted request, ahead of the title and the text
    // that come from the child.
    EXPECT_NE(text.find("<<<request ap_1 " + request.code + "\nTab title: Fix login\n\nRun\n\n"),
              std::string::npos);

    // Around the answer, the id and code may carry blanks; the tool trims them.
    const ParentAnswer got = answer(parent_->id, "ap_1", request.code, ParentDecision::Approve, " fine ");
    EXPECT_EQ(got.text, "Approved for agent-1.");
    EXPECT_FALSE(got.is_error);
    const HoldOutcome o = outcome_of(outcome);
    EXPECT_TRUE(o.approved);
    // Tells a parent's approval from one given by the person, for which this flag stays false.
    EXPECT_TRUE(o.approved_elsewhere);
    EXPECT_EQ(sent("approval-resolved"), std::vector<ordered_json>{"ap_1"});
    // Once nothing waits, the list is posted again under the same key with empty text. This time
    // update is true, where the first posting had false.
    EXPECT_EQ(parent_list()["text"], "");
    EXPECT_EQ(parent_list()["update"], true);
    EXPECT_TRUE(eventually([&] { return state_of(tab_).status == TabStatus::Working; }));
    EXPECT_FALSE(state_of(tab_).waiting_on);
    const std::string audit = audit_text();
    EXPECT_NE(audit.find(R"("origin":"agent-2 for agent-1")"), std::string::npos) << audit;
    // The reason was passed as " fine " and is recorded without the blanks around it, as a last
    // paragraph after the call's text.
    EXPECT_NE(audit.find(R"(\n\nReason: fine","kind":"parent-approval","decision":"approved")"),
              std::string::npos)
        << audit;
    EXPECT_EQ(tab_->transcript.entries().back().text, "agent-2 approved “Run”");
    // The code died with the request.
    EXPECT_EQ(hide_approval_codes(*registry_, request.code), request.code);
}

TEST_F(ParentWaitTest, ADenialRefusesTheCallAndTellsTheChildWhy) {
    patient();
    auto outcome = start();
    const ApprovalRequest request = held_for_parent();
    // No reason is given, so the child must be told "no reason given" rather than shown an empty
    // line.
    const ParentAnswer got = answer(parent_->id, "ap_1", request.code, ParentDecision::Deny);
    EXPECT_EQ(got.text, "Denied for agent-1.");
    const HoldOutcome o = outcome_of(outcome);
    EXPECT_FALSE(o.approved);
    // The flag marks approvals only: a parent's denial leaves it false.
    EXPECT_FALSE(o.approved_elsewhere);
    ordered_json told;
    // Messages to the parent share this event name, so the id picks out the child's. The last
    // match is kept.
    for (const auto& m : sent("tab-message"))
        if (m["id"] == tab_->id) told = m;
    EXPECT_EQ(told["text"], "[agent-2 denied “Run”]\n\nno reason given");
    EXPECT_EQ(tab_->transcript.entries().back().text, "agent-2 denied “Run”");
    // The pattern is the JSON-escaped end of the call's text, directly followed by the kind. It
    // matches only if no reason paragraph was added.
    EXPECT_NE(audit_text().find(R"(\"\n}","kind":"parent-approval","decision":"denied")"), std::string::npos)
        << audit_text();
}

// Each row: who answers, with what, and what it says; `to_person`: the
// request then waits for the person.
TEST_F(ParentWaitTest, AnswersThatAreNotTheParentsToGiveChangeNothingOrGoToThePerson) {
    patient();
    struct Row {
        std::string name;
        std::function<ParentAnswer(const ApprovalRequest&)> act;
        std::string text;
        bool is_error;
        bool to_person;
    };
    // Each row gets its own hold, so row n works on ap_n. The rows capture the fixture by
    // reference and run within this test.
    const std::vector<Row> rows = {
        {"an id never issued",
         [&](const ApprovalRequest& r) {
             // An unknown id is answered like a decided one and is not an error. The request
             // really held stays with the parent.
             return answer(parent_->id, "ap_99", r.code, ParentDecision::Approve);
         },
         "That request is already decided; nothing more to do.", false, false},
        {"no caller",
         [&](const ApprovalRequest& r) {
             return answer(std::nullopt, r.id, r.code, ParentDecision::Approve);
         },
         "That request is not yours to decide.", true, false},
        {"a sibling",
         [&](const ApprovalRequest& r) {
             // The sibling has the right id and the right code, and still may not answer: the
             // caller must be the request's own parent tab.
             return answer(sibling_->id, r.id, r.code, ParentDecision::Approve);
         },
         "That request is not yours to decide.", true, false},
        {"an id in capitals",
         [&](const ApprovalRequest& r) {
             return answer(parent_->id, "AP_1", r.code, ParentDecision::Approve);
         },
         "That request is already decided; nothing more to do.", false, false},
        {"a code one byte off",
         [&](const ApprovalRequest& r) {
             std::string code = r.code;
             // Changes the last digit only, so length and alphabet stay valid: a final 0 becomes
             // 1, and any other digit becomes 0.
             code.back() = code.back() == '0' ? '1' : '0';
             return answer(parent_->id, r.id, code, ParentDecision::Approve);
         },
         "That is not this request's code — it comes only in the approval request Trelvin sent you. The "
         "person has been asked.",
         true, true},
        {"already with the person",
         [&](const ApprovalRequest& r) {
             // The person takes the request first, so even the correct code from the right parent
             // comes too late.
             escalate_approval(*registry_, r.id);
             return answer(parent_->id, r.id, r.code, ParentDecision::Approve);
         },
         "That request has gone to the person; they decide it.", false, true},
        {"parent approvals switched off",
         [&](const ApprovalRequest& r) {
             // Switched off after the hold has begun: the permission is checked when the answer
             // arrives, and a denial needs it as much as an approval.
             set_parent_switches(false, true);
             return answer(parent_->id, r.id, r.code, ParentDecision::Deny);
         },
         "You may not decide this one any more; the person has been asked.", false, true},
        {"ask_human",
         [&](const ApprovalRequest& r) {
             // The blanks around the reason are expected to be gone in the audit record checked at
             // the end.
             return answer(parent_->id, r.id, r.code, ParentDecision::AskHuman, "  not sure  ");
         },
         "The person has been asked.", false, true},
    };
    int number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The row that switches parent approvals off would otherwise change the rows after it.
        set_parent_switches(true, true);
        // Events pile up over the rows, so each row compares against the count before its own
        // hold.
        const std::size_t asked_before = sent("approval-request").size();
        auto outcome = start();
        const std::string id = "ap_" + std::to_string(++number);
        ApprovalRequest request = held_for_parent(id);
        const ParentAnswer got = row.act(request);
        EXPECT_EQ(got.text, row.text);
        EXPECT_EQ(got.is_error, row.is_error);
        if (row.to_person) {
            EXPECT_TRUE(eventually([&] { return sent("approval-request").size() == asked_before + 1; }));
            EXPECT_EQ(sent("approval-request").back()["id"], id);
            // A null waiting_on marks the request as the person's.
            EXPECT_EQ(sent("approval-request").back()["waiting_on"], nullptr);
        } else {
            // A refused answer must leave the wait where it was, so that the real parent can still
            // decide.
            std::lock_guard lock(registry_->parent_waits_mutex);
            EXPECT_TRUE(registry_->parent_waits.contains(id));
        }
        set_parent_switches(true, true);
        // settle_approval ends the hold whether it waits on the parent or on the person. Without
        // it the row would run into the ten-second limit of outcome_of().
        EXPECT_TRUE(settle_approval(*registry_, id, kDenied));
        EXPECT_FALSE(outcome_of(outcome).approved);
    }
    const std::string audit = audit_text();
    EXPECT_NE(audit.find("Answered with the wrong code: possibly a forged request."), std::string::npos);
    EXPECT_NE(audit.find("The person chose to decide."), std::string::npos);
    EXPECT_NE(audit.find("The parent may no longer decide this."), std::string::npos);
    EXPECT_NE(
        audit.find(
            R"(\n\nagent-2 asked for the person. not sure","kind":"parent-approval","decision":"escalated")"),
        std::string::npos)
        << audit;
}

TEST_F(ParentWaitTest, TwoAnswersRacingSettleTheRequestOnce) {
    patient();
    // A single round could let one thread finish before the other starts, so the race is repeated
    // to give the two answers more chances to overlap.
    for (int round = 0; round < 20; ++round) {
        auto outcome = start();
        const std::string id = "ap_" + std::to_string(round + 1);
        const ApprovalRequest request = held_for_parent(id);
        // Both threads use this round's locals by reference, so both futures must be collected
        // before the round ends.
        auto first = std::async(std::launch::async, [&] {
            return answer(parent_->id, id, request.code, ParentDecision::Approve);
        });
        auto second = std::async(std::launch::async,
                                 [&] { return answer(parent_->id, id, request.code, ParentDecision::Deny); });
        const ParentAnswer a = first.get();
        const ParentAnswer b = second.get();
        // Both winning texts, "Approved for agent-1." and "Denied for agent-1.", end this way. The
        // loser's text does not.
        const bool a_won = a.text.ends_with("for agent-1.");
        const bool b_won = b.text.ends_with("for agent-1.");
        // Exactly one may win: two wins or two losses make the flags equal and fail here.
        EXPECT_NE(a_won, b_won) << a.text << " / " << b.text;
        EXPECT_EQ((a_won ? b : a).text, "That request is already decided; nothing more to do.");
        // The hold must follow the winner, so it is approved exactly when the approving thread
        // won.
        EXPECT_EQ(outcome_of(outcome).approved, a_won);
    }
    // Forty answers give twenty events: the losing answer must not announce the request a second
    // time.
    std::size_t resolved = sent("approval-resolved").size();
    EXPECT_EQ(resolved, 20u);
}

TEST_F(ParentWaitTest, AnIdleParentHandsOverWhenItsWindowEnds) {
    // With the cap far away, only the 90 ms window can end the parent's wait.
    registry_->parent_cap = 30s;
    set_status(parent_, TabStatus::Idle);
    // Taken before the hold starts, so the time measured below can only be longer than the real
    // wait, never shorter.
    const auto began = std::chrono::steady_clock::now();
    auto outcome = start();
    ASSERT_TRUE(eventually([&] { return !sent("approval-request").empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - began, 90ms);
    EXPECT_EQ(sent("approval-held").size(), 1u);
    EXPECT_EQ(sent("approval-request")[0]["waiting_on"], nullptr);
    // The tab stays Blocked across the hand-over and only waiting_on is cleared. The change is
    // polled because it may come after the event.
    EXPECT_TRUE(eventually([&] {
        auto s = state_of(tab_);
        return s.status == TabStatus::Blocked && !s.waiting_on;
    }));
    // The seconds of the parent's window, whatever the wait lasted.
    EXPECT_NE(audit_text().find(
                  R"(agent-2 gave no answer in 0 s.","kind":"parent-approval","decision":"escalated")"),
              std::string::npos)
        << audit_text();
    // The person's window then runs out: refused.
    EXPECT_FALSE(outcome_of(outcome).approved);
}

TEST_F(ParentWaitTest, AWorkingParentsWindowMovesOnUpToTheCap) {
    // The cap is set well above the 90 ms window. A working parent that lost the request at its
    // first window would fail the 300 ms check below.
    registry_->parent_cap = 300ms;
    set_status(parent_, TabStatus::Working);
    const auto began = std::chrono::steady_clock::now();
    auto outcome = start();
    ASSERT_TRUE(eventually([&] { return !sent("approval-request").empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
    EXPECT_EQ(audit_text().find("gave no answer in 0 s.") != std::string::npos, true);
    // This must arrive within the person's 300 ms window, which this test leaves short. After that
    // the hold ends as refused.
    EXPECT_TRUE(settle_approval(*registry_, "ap_1", kApproved));
    const HoldOutcome o = outcome_of(outcome);
    EXPECT_TRUE(o.approved);
    // The approval came from the person through settle_approval, so it does not count as given
    // elsewhere.
    EXPECT_FALSE(o.approved_elsewhere);
}

TEST_F(ParentWaitTest, ThePersonsEscalationTakesTheRequestAtOnce) {
    patient();
    auto outcome = start();
    held_for_parent();
    // The result is a JSON null, and it is the same further down when there is nothing left to
    // escalate, so it does not tell whether a request moved.
    EXPECT_EQ(escalate_approval(*registry_, "ap_1"), nullptr);
    ASSERT_TRUE(eventually([&] { return !sent("approval-request").empty(); }));
    // Escalating also withdraws the request from the parent's list, which is now empty.
    EXPECT_EQ(parent_list()["text"], "");
    const std::string audit = audit_text();
    EXPECT_NE(
        audit.find(R"(\n\nThe person chose to decide.","kind":"parent-approval","decision":"escalated")"),
        std::string::npos)
        << audit;
    // Only the hold's own clearing records the parent's silence.
    EXPECT_EQ(audit.find("gave no answer"), std::string::npos);
    // A request that waits on no parent is left alone.
    EXPECT_EQ(escalate_approval(*registry_, "ap_1"), nullptr);
    // The second escalation neither decided nor removed the request: it is still held and can be
    // settled.
    EXPECT_TRUE(settle_approval(*registry_, "ap_1", kApproved));
    EXPECT_TRUE(outcome_of(outcome).approved);
}

TEST_F(ParentWaitTest, AnUndeliverableMessageGoesToThePersonAtOnceWithoutApprovalHeld) {
    patient();
    // Returning false reports that the message was not delivered. The person must then be asked
    // without waiting out the 30 s window.
    registry_->tab_message_hook = [](const std::string&, const std::string&,
                                     const std::optional<std::string>&, bool) { return false; };
    auto outcome = start();
    ASSERT_TRUE(eventually([&] { return !sent("approval-request").empty(); }));
    EXPECT_TRUE(sent("approval-held").empty());
    // The record names the length of the window, 30 s, although none of it was waited out.
    EXPECT_NE(audit_text().find("agent-2 gave no answer in 30 s."), std::string::npos) << audit_text();
    EXPECT_TRUE(settle_approval(*registry_, "ap_1", kDenied));
    EXPECT_FALSE(outcome_of(outcome).approved);
}

TEST_F(ParentWaitTest, ATurnEndEscalatesOnlyTheRequestsItsPromptCarried) {
    patient();
    auto first = start("make deploy");
    const ApprovalRequest one = held_for_parent("ap_1");
    auto second = start("make release");
    held_for_parent("ap_2");
    // Only the id and the code are those of the real request. The title "t" and text "x" differ
    // from what was sent, so the match cannot rest on the whole message.
    escalate_unanswered_on_turn_end(*registry_, parent_->id,
                                    parent_request_message("agent-1", "ap_1", "Claude", one.code, "t", "x"));
    ASSERT_TRUE(eventually([&] { return !sent("approval-request").empty(); }));
    EXPECT_EQ(sent("approval-request").size(), 1u);
    EXPECT_EQ(sent("approval-request")[0]["id"], "ap_1");
    EXPECT_NE(audit_text().find("The parent's turn ended without an answer."), std::string::npos);
    {
        // ap_2 has the same parent but was not in the prompt that ended, so it must go on waiting.
        std::lock_guard lock(registry_->parent_waits_mutex);
        EXPECT_TRUE(registry_->parent_waits.contains("ap_2"));
    }
    // Another tab's turn escalates nothing.
    escalate_unanswered_on_turn_end(*registry_, sibling_->id, "Request id: ap_2\n");
    // The prompt names ap_2, but the tab whose turn ended is not the one ap_2 waits on, so the
    // count stays at one.
    EXPECT_EQ(sent("approval-request").size(), 1u);
    // ap_1 is with the person by now and ap_2 still with the parent. Both are settled so that
    // neither hold outlives the test.
    settle_approval(*registry_, "ap_1", kDenied);
    settle_approval(*registry_, "ap_2", kDenied);
    outcome_of(first);
    outcome_of(second);
}

TEST_F(ParentWaitTest, AStoppedTurnEndsTheParentsWaitToo) {
    patient();
    auto outcome = start();
    const ApprovalRequest request = held_for_parent();
    {
        // The tab's cancel handle is reached under its mutex, as the hold on the other thread may
        // use it too.
        std::lock_guard lock(tab_->cancel_mutex);
        tab_->cancel->cancel();
    }
    // A stopped turn is reported as cancelled, apart from a refusal.
    EXPECT_TRUE(outcome_of(outcome).cancelled);
    std::lock_guard lock(registry_->parent_waits_mutex);
    // Checked without polling: the hold must have taken its wait out before its result is ready.
    EXPECT_TRUE(registry_->parent_waits.empty());
    EXPECT_EQ(parent_list()["text"], "");
    // The text comes back unchanged, so the code is no longer among the live ones.
    EXPECT_EQ(hide_approval_codes(*registry_, request.code), request.code);
}

TEST_F(ParentWaitTest, LiveCodesAreHiddenAndTheParentsCheckTabsGetsTheNotice) {
    patient();
    auto first = start("make deploy");
    const ApprovalRequest one = held_for_parent("ap_1");
    auto second = start("make release");
    const ApprovalRequest two = held_for_parent("ap_2");
    // Two codes follow each other with nothing between them and one occurs twice, so each
    // occurrence has to be replaced, not just the first or those set apart by blanks.
    const std::string result = "report " + one.code + " and " + two.code + one.code;
    EXPECT_EQ(hide_approval_codes(*registry_, result),
              "report [approval code hidden] and [approval code hidden][approval code hidden]");
    // For a tool other than check_tabs the parent gets the result with codes hidden and no notice
    // added.
    EXPECT_EQ(approvals_notice_for_parent(*registry_, "read_file", parent_->id, result),
              hide_approval_codes(*registry_, result));
    // The sibling has no requests to answer, so its check_tabs result stays as it was.
    EXPECT_EQ(approvals_notice_for_parent(*registry_, "check_tabs", sibling_->id, "x"), "x");
    const std::string notice = approvals_notice_for_parent(*registry_, "check_tabs", parent_->id, "x");
    // The parent's list is posted just after the second hold registers.
    EXPECT_TRUE(eventually([&] {
        return parent_list().value("text", std::string()).starts_with("[2 approval requests");
    })) << parent_list().dump();
    {
        std::lock_guard lock(registry_->parent_waits_mutex);
        // The notice repeats the stored messages with their codes readable, since the parent must
        // quote a code to answer. Hiding applies to the tool's result, not to these.
        EXPECT_EQ(notice,
                  "x\n\nApproval requests waiting for your answer. Trelvin lists them here because their "
                  "messages wait behind your turn; answer each with answer_approval now:\n\n" +
                      registry_->parent_waits["ap_1"].message + "\n\n" +
                      registry_->parent_waits["ap_2"].message);
        // With several requests the list opens with their number and separates the messages by a
        // rule. A single request is posted without this heading.
        const std::string list = parent_list()["text"];
        EXPECT_TRUE(
            list.starts_with("[2 approval requests from tabs you opened]\n\nTrelvin sends them together; "
                             "answer each with answer_approval (several calls in one turn are fine).\n\n" +
                             registry_->parent_waits["ap_1"].message + "\n\n---\n\n"))
            << list;
    }
    // Both holds end before the test does: none is left suspended.
    answer(parent_->id, "ap_1", one.code, ParentDecision::Deny);
    answer(parent_->id, "ap_2", two.code, ParentDecision::Deny);
    EXPECT_FALSE(outcome_of(first).approved);
    EXPECT_FALSE(outcome_of(second).approved);
}

TEST(ParentList, RequestsAreListedByNumberNotByText) {
    auto registry = new_approvals(nullptr);
    std::vector<std::string> posted;
    // Stands in for message delivery: it records each text, checks the replace key and reports
    // success, which nudge_parent_about_approvals passes on.
    registry->tab_message_hook = [&](const std::string&, const std::string& text,
                                     const std::optional<std::string>& key, bool) {
        EXPECT_EQ(key, "approvals:p");
        posted.push_back(text);
        return true;
    };
    // As text, "ap_12" sorts before "ap_3"; by number, 3 comes before 12. The entry for parent "q"
    // must not show up in the list for "p".
    registry->parent_waits["ap_12"] = ParentWait{"twelve", "p", nullptr};
    registry->parent_waits["ap_3"] = ParentWait{"three", "p", nullptr};
    registry->parent_waits["ap_4"] = ParentWait{"other", "q", nullptr};
    EXPECT_TRUE(nudge_parent_about_approvals(*registry, "p", false));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(posted[0].ends_with("\n\nthree\n\n---\n\ntwelve")) << posted[0];
}

TEST(ApprovalCodes, MatchOnlyWholeAndNeverEmpty) {
    const std::string code = new_approval_code();
    EXPECT_NE(code, new_approval_code());
    struct Case {
        std::string stored;
        std::string given;
        bool matches;
    };
    // One digit short, one too many and the right length with other digits must all fail. Two
    // empty strings fail as well, so a request without a code cannot be answered with an empty
    // one.
    const std::vector<Case> cases = {
        {code, code, true},        {code, code.substr(0, 31), false},
        {code, code + "0", false}, {code, std::string(32, '0'), false},
        {"", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(approval_code_matches(c.stored, c.given), c.matches) << c.given;
}

TEST(SettingsChanged, SetTheParentSwitchesExactly) {
    struct Case {
        ordered_json body;
        bool on;
        bool beyond;
        bool refused;
    };
    // A string "true" is not a boolean and counts as off. "Own" in capitals or a missing scope
    // means beyond own. A body that is no object is refused, and the switches still end at off and
    // beyond own.
    const std::vector<Case> cases = {
        {{{"parentApprovals", true}, {"parentApprovalScope", "own"}}, true, false, false},
        {{{"parentApprovals", "true"}, {"parentApprovalScope", "Own"}}, false, true, false},
        {{{"parentApprovals", true}}, true, true, false},
        {ordered_json::array({1}), false, true, true},
    };
    for (const auto& c : cases) {
        // Starts from the opposite of the fallback values, so a fallback seen afterwards was set
        // by this call and not left over.
        set_parent_switches(true, false);
        auto result = settings_changed(c.body);
        EXPECT_EQ(parent_approvals_on(), c.on) << c.body.dump();
        EXPECT_EQ(parent_scope_beyond_own(), c.beyond) << c.body.dump();
        if (c.refused)
            EXPECT_EQ(result.error(), "settings must be an object");
        else
            EXPECT_TRUE(result);
    }
    // There is no fixture to tidy up here, so the process-wide switches are put back by hand.
    set_parent_switches(false, true);
}

}  // namespace
}  // namespace trelvin::app::approvals
