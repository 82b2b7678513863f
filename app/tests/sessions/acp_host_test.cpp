// The agent host's permission requests: which option answers an approved or
// refused call, the preview the approval flow shows, and the read-only
// reviewer tab, through the real fake agent where the wire matters.
#include <gtest/gtest.h>

#include "approvals/decision.hpp"
#include "approvals/gate.hpp"
#include "approvals/registry.hpp"
#include "sessions/acp_host.hpp"
#include "support/host_fixture.hpp"

namespace {

using namespace trelvin;
using namespace trelvin::app::sessions;
using json::ordered_json;
using Settled = std::expected<bool, std::string>;
using Host = trelvin::testing::HostTest;
namespace approvals = trelvin::app::approvals;

// Each option is an id, a label and a kind. The answer carries the id, while the choice between
// allowing and refusing goes by the kind.
const std::vector<acp::PermissionOption> kOnceAlwaysReject = {
    {"once", "Allow", "allow_once"}, {"always", "Always", "allow_always"}, {"no", "Reject", "reject_once"}};
// There is no one-time option here, so an approval can only be passed on as one that lasts.
const std::vector<acp::PermissionOption> kOnlyAlways = {{"always", "Always", "allow_always"},
                                                        {"never", "Never", "reject_always"}};
// There is nothing to refuse with, so a refusal finds no option to select.
const std::vector<acp::PermissionOption> kAllAllow = {{"once", "Allow", "allow_once"},
                                                      {"always", "Always", "allow_always"}};

// The outcome's values are, in order, whether the call was approved, whether the answer came from
// the phone, whether the turn was stopped, and the id of an option picked on the card. The last
// two are left out where they play no part.
TEST(PermissionChoice, OptionTable) {
    const HoldOutcome by_person{true, false};
    const HoldOutcome from_phone{true, true};
    const HoldOutcome refused{false, false};
    struct Case {
        std::vector<acp::PermissionOption> options;
        std::optional<HoldOutcome> outcome;  // none: a reviewing tab
        // Empty means that no option is selected, which the host sends to the agent as a cancelled
        // outcome.
        std::optional<std::string> answer;
        // Set when a plain approval had to take an allowing option other than allow_once. Picking
        // "always" by hand does not set it, since the person chose that reach.
        bool only_always = false;
    };
    // An approval looks for allow_once first. Without it, a person at the computer gets the other
    // allowing option, while an answer from the phone selects nothing. A refusal, like a reviewing
    // tab, takes an option whose kind does not start with "allow": "Allow_once" differs in its
    // capital letter, so it counts as refusing and "a" is the answer. A pick wins over these rules
    // if it was offered, but a stopped turn wins over the pick.
    const std::vector<Case> cases = {
        {kOnceAlwaysReject, by_person, "once"},
        {kOnceAlwaysReject, from_phone, "once"},
        {kOnceAlwaysReject, refused, "no"},
        {kOnceAlwaysReject, std::nullopt, "no"},
        {kOnlyAlways, by_person, "always", true},
        {kOnlyAlways, from_phone, std::nullopt},
        {kOnlyAlways, refused, "never"},
        {kAllAllow, refused, std::nullopt},
        {kAllAllow, std::nullopt, std::nullopt},
        // The prefix is compared as bytes: "Allow…" and "allo" are not allowing kinds.
        {{{"a", "", "Allow_once"}, {"b", "", "allo"}}, refused, "a"},
        {{{"a", "", "Allow_once"}, {"b", "", "allow"}}, by_person, "b", true},
        {{}, by_person, std::nullopt},
        // The person picked one of the agent's answers on the card.
        {kOnceAlwaysReject, HoldOutcome{true, false, false, "always"}, "always"},
        {kOnlyAlways, HoldOutcome{false, false, false, "never"}, "never"},
        // A pick the agent did not offer falls back to the rules.
        {kOnceAlwaysReject, HoldOutcome{true, false, false, "forever"}, "once"},
        {kOnceAlwaysReject, HoldOutcome{false, false, true, "always"}, std::nullopt},
    };
    // The index goes into the failure message because the cases have no names; it counts from 0.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        PermissionChoice choice = choose_permission_option(c.options, c.outcome);
        EXPECT_EQ(choice.option_id, c.answer) << "case " << i;
        EXPECT_EQ(choice.only_always, c.only_always) << "case " << i;
    }
}

// The label is the title, or the name when there is no title. A title that is not text gives "a
// tool" even though a name is present. The input is rawInput whenever that key exists, so an
// explicit null is shown as "null" and the other input is ignored. A tool call that is not an
// object gives the default label and no input.
TEST(PermissionPreview, LabelAndInput) {
    struct Case {
        ordered_json tool_call;
        std::string preview;
    };
    const std::vector<Case> cases = {
        {{{"title", "Write a.txt"}, {"rawInput", {{"path", "a.txt"}}}},
         "Write a.txt\n\n{\n  \"path\": \"a.txt\"\n}"},
        {{{"title", 7}, {"name", "edit"}}, "a tool\n\n"},
        {{{"name", "edit"}, {"input", "ls"}}, "edit\n\n\"ls\""},
        {{{"title", "Run"}, {"rawInput", nullptr}, {"input", 1}}, "Run\n\nnull"},
        {ordered_json::array({1}), "a tool\n\n"},
        {nullptr, "a tool\n\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(permission_preview(c.tool_call).second, c.preview) << c.tool_call.dump();
}

// Permission requests in the shapes real agents send: the card's verb, what
// it touches and how far it reaches, for a tab working in /w.
TEST(PermissionPreview, CardsOfTheShapesAgentsSend) {
    // The tool call is kept as JSON text and parsed in the loop, so each case reads as it would on
    // the wire.
    struct Case {
        const char* name;
        const char* tool_call;
        const char* verb;
        std::vector<std::string> touches;
        approvals::DecisionReach reach;
    };
    using approvals::DecisionReach;
    // The touched paths decide the reach. /w/src/a.txt lies in /w and gives Worktree, /etc/hosts
    // lies outside and gives Machine, and the relative "build" counts as inside. With no path
    // found, the title stands in for what is touched and the reach is Unknown. A location counts
    // for an edit but not for a read, so the last case shows "Read" and not /w/a.
    const std::vector<Case> cases = {
        {"edit with diff and locations",
         R"({"toolCallId":"t1","title":"Edit a.txt","kind":"edit","locations":[{"path":"/w/src/a.txt"}],
             "content":[{"type":"diff","path":"/w/src/a.txt","oldText":"a\n","newText":"b\n"}]})",
         "Edits",
         {"/w/src/a.txt"},
         DecisionReach::Worktree},
        {"write with old and new text, input without the file",
         R"({"title":"Write b.txt","kind":"edit","rawInput":{"changes":2},
             "content":[{"type":"diff","path":"/w/b.txt","oldText":null,"newText":"new\n"}]})",
         "Edits",
         {"/w/b.txt"},
         DecisionReach::Worktree},
        {"edit by its input",
         R"({"title":"Edit","kind":"edit","rawInput":{"file_path":"/w/c.txt","old_string":"x","new_string":"y"}})",
         "Edits",
         {"/w/c.txt"},
         DecisionReach::Worktree},
        {"edit known only by its location, outside the folder",
         R"({"title":"Edit hosts","kind":"edit","locations":[{"path":"/etc/hosts","line":3}]})",
         "Edits",
         {"/etc/hosts"},
         DecisionReach::Machine},
        {"execute",
         R"({"title":"Run tests","kind":"execute","rawInput":{"command":["rm","-rf","build"]}})",
         "Deletes",
         {"build"},
         DecisionReach::Worktree},
        {"fetch",
         R"({"title":"Fetch https://example.org","kind":"fetch","rawInput":{"url":"https://example.org"}})",
         "Runs",
         {"Fetch https://example.org"},
         DecisionReach::Unknown},
        {"other",
         R"({"title":"Think","kind":"other","rawInput":{}})",
         "Runs",
         {"Think"},
         DecisionReach::Unknown},
        {"a location without an edit",
         R"({"title":"Read","kind":"read","locations":[{"path":"/w/a"}]})",
         "Runs",
         {"Read"},
         DecisionReach::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [label, preview] = permission_preview(ordered_json::parse(c.tool_call));
        // The card is built from the preview text, not from the tool call. A file known only from
        // the diff or the locations therefore has to be written into the preview, or the card
        // could not name it.
        const approvals::Decision card = approvals::describe_call(
            "tool", preview, std::string("/w"), approvals::UndoState::not_known(), false, {});
        EXPECT_EQ(card.verb, c.verb) << preview;
        EXPECT_EQ(card.touches, c.touches) << preview;
        EXPECT_EQ(card.reach, c.reach) << preview;
    }
}

TEST(PermissionPreview, AnEditShowsItsFileThenTheTextsBeforeAndAfter) {
    const auto [label, preview] = permission_preview(ordered_json::parse(
        R"({"title":"Write b.txt","kind":"edit","rawInput":{"changes":2},
            "content":[{"type":"diff","path":"/w/b.txt","oldText":"old\n","newText":"new\n"}]})"));
    // The exact text fixes the order of the keys: the file first, then the agent's own input, then
    // the old and new texts. The path was not in rawInput; it comes from the diff.
    EXPECT_EQ(
        preview,
        "Write b.txt\n\n{\n  \"file_path\": \"/w/b.txt\",\n  \"changes\": 2,\n  \"oldText\": \"old\\n\",\n"
        "  \"newText\": \"new\\n\"\n}");
    // Texts too large to show leave only the file.
    ordered_json big =
        ordered_json::parse(R"({"title":"W","kind":"edit","content":[{"type":"diff","path":"/w/x"}]})");
    // One byte over the limit is enough to drop the text. The whole preview is compared, so a
    // shortened piece of it would fail the test too.
    big["content"][0]["newText"] = std::string(kPreviewTextBytes + 1, 'x');
    EXPECT_EQ(permission_preview(big).second, "W\n\n{\n  \"file_path\": \"/w/x\"\n}");
}

// A script for the fake agent, one command to a line: a request names its method and then its
// parameters as JSON, which must stay on that same line.
constexpr const char* kAskOnlyAlways = R"(start
request session/request_permission {"sessionId":"sess-1","toolCall":{"title":"Write a.txt","rawInput":{"path":"a.txt"}},"options":[{"optionId":"always","name":"Always","kind":"allow_always"},{"optionId":"never","name":"Never","kind":"reject_always"}]}
)";

TEST_F(Host, ApprovedByThePersonWithOnlyAlwaysOfferedAnswersAlwaysAndRecordsIt) {
    auto tab = add(*manager_);
    // The outcome is set before the agent is spawned, because the script sends its request without
    // waiting for the test.
    gate_->outcome = {true, false};
    auto conn = spawn(kAskOnlyAlways, host_for(tab->id, scratch_.path()), scratch_.path());
    // The agent runs on its own, so the answer has to arrive before the answers, the held calls
    // and the records are read.
    ASSERT_TRUE(wait_answers(1));
    EXPECT_EQ(answers()[0]["result"],
              ordered_json::parse(R"({"outcome":{"outcome":"selected","optionId":"always"}})"));
    auto held = gate_->held();
    // This stops the test when nothing was held, since the lines below index into the list.
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].tab, tab->id);
    EXPECT_EQ(held[0].agent, "Fake Agent");
    EXPECT_EQ(held[0].preview, "Write a.txt\n\n{\n  \"path\": \"a.txt\"\n}");
    EXPECT_EQ(held[0].tool_call["title"], "Write a.txt");
    // Each record joins the agent, the tab and the text with "|". One is written here because a
    // single Allow was passed on as an answer that lasts for the session.
    EXPECT_EQ(
        gate_->records(),
        std::vector<std::string>{"Fake Agent|" + tab->id +
                                 "|Write a.txt: agent offered only Always, so the person's Allow stands for "
                                 "the session"});
}

// The script is the same as in the test above and the outcome differs only in its second value, so
// the cancelled answer comes from the phone alone. Nothing was granted beyond what the person saw,
// so no record is written.
TEST_F(Host, ApprovedFromThePhoneWithOnlyAlwaysOfferedIsCancelled) {
    auto tab = add(*manager_);
    gate_->outcome = {true, true};
    auto conn = spawn(kAskOnlyAlways, host_for(tab->id, scratch_.path()), scratch_.path());
    ASSERT_TRUE(wait_answers(1));
    EXPECT_EQ(answers()[0]["result"], ordered_json::parse(R"({"outcome":{"outcome":"cancelled"}})"));
    EXPECT_TRUE(gate_->records().empty());
}

TEST_F(Host, AReviewingTabRefusesAtOnceWithoutAskingAnyone) {
    auto tab = add(*manager_);
    // A tab counts as reviewing once its reviews field names a session. The write guard is
    // released when the coroutine ends, before the agent is spawned and its request needs the
    // state.
    run([&]() -> boost::asio::awaitable<void> {
        auto state = co_await tab->state.write();
        state->reviews = "s9";
    }());
    // The gate would approve if it were asked, so the answer "no" cannot have come from it.
    gate_->outcome = {true, false};
    auto conn = spawn(R"(start
request session/request_permission {"sessionId":"sess-1","toolCall":{"title":"Run"},"options":[{"optionId":"ok","kind":"allow_once"},{"optionId":"no","kind":"reject_once"}]}
)",
                      host_for(tab->id, scratch_.path()), scratch_.path());
    ASSERT_TRUE(wait_answers(1));
    EXPECT_EQ(answers()[0]["result"],
              ordered_json::parse(R"({"outcome":{"outcome":"selected","optionId":"no"}})"));
    EXPECT_TRUE(gate_->held().empty());
}

TEST_F(Host, AClosedTabIsNotReviewingSoItsRequestStillGoesToTheApprovals) {
    // No open tab has this id.
    auto host = host_for("s77", scratch_.path());
    // The gate refuses, which gives the same "no" as a reviewing tab would. The count of held
    // calls is what tells the two apart.
    gate_->outcome = {false, false};
    // The host is called directly, since what matters is whether the gate is asked and not what
    // goes over the wire.
    auto answer = run(host->request_permission({{"title", "Run"}}, kOnceAlwaysReject, {}));
    EXPECT_EQ(answer, std::optional<std::string>("no"));
    EXPECT_EQ(gate_->held().size(), 1u);
}

TEST(PermissionChoice, AStoppedTurnIsAnsweredCancelled) {
    // A reject option is on offer, yet none is selected: a stopped turn is not passed on as the
    // person's refusal.
    EXPECT_EQ(choose_permission_option(kOnceAlwaysReject, HoldOutcome{false, false, true}).option_id,
              std::nullopt);
}

// The requests go through the real approvals registry: the person's answer
// on the card decides which option the agent hears.
TEST_F(Host, RequestsAreHeldThroughTheApprovalsRegistry) {
    auto tab = add(*manager_);
    auto registry = approvals::new_approvals(
        [this](const approvals::ApprovalRequest& r) { approvals::emit_approval_request(*events_, r); });
    approvals::approvals_with_hooks(registry, events_, manager_);
    // The hook shares ownership of this record store, so the store lives as long as the registry
    // keeps the hook. The mutex covers records added while the test's own thread goes on.
    struct Audit {
        std::mutex mutex;
        std::vector<db::AuditRecord> records;
    };
    auto audit = std::make_shared<Audit>();
    registry->audit_hook = [audit](const db::AuditRecord& r) {
        std::lock_guard lock(audit->mutex);
        audit->records.push_back(r);
    };
    // The host gets a gate backed by the real registry in place of the fixture's own, so a request
    // waits until the test settles it by its id.
    auto host = new_acp_host(app_, tab->id, "Fake Agent", approvals::approvals_gate(registry),
                             scratch_.path(), reply_, calls_, tasks_, subagents_);
    // The first two requests are identical, and the second is held again: approving one through
    // allow_once does not cover the next. The third offers only lasting options, and the fourth
    // offers all three kinds so that one can be picked.
    auto conn = spawn(R"(start
request session/request_permission {"sessionId":"sess-1","toolCall":{"title":"Run","rawInput":{"command":"make deploy"}},"options":[{"optionId":"once","kind":"allow_once"},{"optionId":"no","kind":"reject_once"}]}
request session/request_permission {"sessionId":"sess-1","toolCall":{"title":"Run","rawInput":{"command":"make deploy"}},"options":[{"optionId":"once","kind":"allow_once"},{"optionId":"no","kind":"reject_once"}]}
request session/request_permission {"sessionId":"sess-1","toolCall":{"title":"Push","rawInput":{"command":"git push"}},"options":[{"optionId":"always","kind":"allow_always"},{"optionId":"never","kind":"reject_always"}]}
request session/request_permission {"sessionId":"sess-1","toolCall":{"title":"Run","rawInput":{"command":"make test"}},"options":[{"optionId":"once","name":"Allow","kind":"allow_once"},{"optionId":"always","name":"Always allow","kind":"allow_always"},{"optionId":"no","name":"Reject","kind":"reject_once"}]}
)",
                      host, scratch_.path());
    // One decision for each of the first three requests, in the script's order. The fourth is
    // settled by naming an option instead.
    const std::vector<std::uint8_t> decisions = {approvals::kApproved, approvals::kDenied,
                                                 approvals::kApproved};
    for (std::size_t i = 0; i < decisions.size(); ++i) {
        ASSERT_TRUE(trelvin::testing::eventually(
            [&] { return approvals::pending_approvals(*registry).size() == 1; }));
        auto held = approvals::pending_approvals(*registry);
        EXPECT_EQ(held[0].kind, "tool");
        EXPECT_EQ(held[0].connection, "Fake Agent");
        ASSERT_TRUE(approvals::settle_approval(*registry, held[0].id, decisions[i]));
        // Waiting for this answer before the next round keeps the rounds in step, so the one
        // pending approval seen next belongs to the following request.
        ASSERT_TRUE(wait_answers(i + 1));
    }
    // The card carries the agent's answers; the person picks "Always allow".
    ASSERT_TRUE(
        trelvin::testing::eventually([&] { return approvals::pending_approvals(*registry).size() == 1; }));
    auto offered = approvals::pending_approvals(*registry)[0];
    EXPECT_EQ(offered.options.size(), 3u);
    EXPECT_EQ(approvals::request_json(offered)["options"][1]["name"], "Always allow");
    // The call can report an error or a bool, so comparing with a held true checks that it worked
    // and that the approval was really settled.
    ASSERT_EQ(approvals::settle_with_option(*registry, offered.id, "always"), (Settled(true)));
    ASSERT_TRUE(wait_answers(decisions.size() + 1));
    auto got = answers();
    // A plain approval of these options would select "once", as the first request shows; "always"
    // is here because the person's pick was carried through.
    EXPECT_EQ(got[3]["result"]["outcome"]["optionId"], "always");
    EXPECT_EQ(got[0]["result"]["outcome"]["optionId"], "once");
    EXPECT_EQ(got[1]["result"]["outcome"]["optionId"], "no");
    // The person only approved, but the request had no one-time option, so the lasting one was
    // sent. This is the case that leaves the audit record checked below.
    EXPECT_EQ(got[2]["result"]["outcome"]["optionId"], "always");
    // The lock is held to the end of the test because the iterator found below points into the
    // shared vector, which a new record could move.
    std::lock_guard lock(audit->mutex);
    auto record = std::find_if(audit->records.begin(), audit->records.end(),
                               [](const db::AuditRecord& r) { return r.kind == "tool-permission"; });
    // Without a matching record the iterator is the end of the vector and must not be read, so the
    // test stops here.
    ASSERT_NE(record, audit->records.end());
    EXPECT_EQ(record->origin, "Fake Agent");
    // The record's connection is the tab's id, whereas the pending approval's connection above is
    // the agent's name; the agent's name goes into origin instead.
    EXPECT_EQ(record->connection, tab->id);
    // The message is carried in the field named sql. It starts with "Push", the title of the third
    // request, so the record belongs to that one and not to the option picked in the fourth.
    EXPECT_EQ(record->sql, "Push: agent offered only Always, so the person's Allow stands for the session");
}

}  // namespace
