// The registry's listings, settling, copy allowances and the JSON form of a
// request, without any hold: requests are put in place as a hold puts them.
#include <gtest/gtest.h>

#include "approvals/registry.hpp"
#include "support/sessions_fixture.hpp"

namespace trelvin::app::approvals {
namespace {

using json::ordered_json;
using Settled = std::expected<bool, std::string>;

// Tests the registry's own functions without a running hold. hold() puts a request and its sender
// straight into the held map, the test settles or lists it, and the returned receiver shows what
// decision a waiting call would have got.
class RegistryTest : public ::testing::Test {
protected:
    // No session manager is passed, as no test here touches a tab. The hooks still deliver events
    // to events_.
    void SetUp() override { approvals_with_hooks(registry_, events_, nullptr); }

    // Holds a request as the hold flow does; gives the receiving end.
    async::OneshotReceiver<std::uint8_t> hold(ApprovalRequest request) {
        auto [tx, rx] = async::oneshot<std::uint8_t>();
        std::lock_guard lock(registry_->held_mutex);
        // Copied before the request is moved into the entry; the key could not be read from it
        // afterwards.
        const std::string id = request.id;
        registry_->held.insert_or_assign(id, HeldEntry{std::move(request), std::move(tx)});
        return std::move(rx);
    }

    // A plain write with no tab, no copy and nobody named in waiting_on, so it counts as the
    // person's unless a test changes it.
    static ApprovalRequest request(std::string id) {
        ApprovalRequest r;
        r.id = std::move(id);
        r.connection = "prod";
        r.sql = "UPDATE t SET a = 1";
        r.kind = "write";
        return r;
    }

    ApprovalsPtr registry_ = new_approvals([](const ApprovalRequest&) {});
    std::shared_ptr<trelvin::testing::RecordingEvents> events_ =
        std::make_shared<trelvin::testing::RecordingEvents>();
};

TEST(ApprovalIds, NumbersAndOrder) {
    struct Case {
        const char* id;
        std::uint64_t number;
    };
    // The prefix may be missing or repeated and one plus sign is accepted. Whatever else is not a
    // number gives 0. The largest 64-bit value is kept, and one more overflows to 0.
    const Case cases[] = {{"ap_10", 10},
                          {"ap_ap_7", 7},
                          {"ap_+3", 3},
                          {"ap_", 0},
                          {"ap_+", 0},
                          {"ap_-", 0},
                          {"ap_-4", 0},
                          {"ap_x", 0},
                          {"ap_1x", 0},
                          {"ap_18446744073709551615", 18446744073709551615u},
                          {"ap_18446744073709551616", 0},
                          {"12", 12}};
    for (const Case& c : cases) EXPECT_EQ(approval_number(c.id), c.number) << c.id;
    EXPECT_TRUE(approval_id_less("ap_2", "ap_10"));
    // Both ids have the number 0, so neither is less than the other. The order stays consistent
    // for ids that cannot be read.
    EXPECT_FALSE(approval_id_less("ap_x", "ap_0"));
    EXPECT_FALSE(approval_id_less("ap_0", "ap_x"));
}

TEST_F(RegistryTest, PendingRequestsAreListedByNumberAndThePersonsOnesApart) {
    auto a = hold(request("ap_10"));
    auto b = hold(request("ap_2"));
    ApprovalRequest for_parent = request("ap_9");
    // A request that names someone in waiting_on stays in the full list but is left out of the
    // person's.
    for_parent.waiting_on = "lead";
    auto c = hold(std::move(for_parent));
    std::vector<std::string> ids;
    for (const auto& r : pending_approvals(*registry_)) ids.push_back(r.id);
    // Sorting as text would put ap_10 first.
    EXPECT_EQ(ids, (std::vector<std::string>{"ap_2", "ap_9", "ap_10"}));
    ids.clear();
    for (const auto& r : approvals_for_person(*registry_)) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"ap_2", "ap_10"}));
}

TEST_F(RegistryTest, SettlingDecidesOnceAndTellsTheWindow) {
    auto rx = hold(request("ap_1"));
    // An unknown id returns false and sends no event, which the count below confirms.
    EXPECT_FALSE(settle_approval(*registry_, "ap_404", kApproved));
    EXPECT_EQ(events_->count(), 0u);
    EXPECT_TRUE(settle_approval(*registry_, "ap_1", kApproved));
    EXPECT_FALSE(settle_approval(*registry_, "ap_1", kDenied));
    const auto sent = events_->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].event, "approval-resolved");
    EXPECT_EQ(sent[0].payload, "ap_1");
    // The receiver holds the first decision; the later denial did not replace it.
    const auto value = trelvin::testing::run_io<std::optional<std::uint8_t>>([&] { return rx.recv(); });
    EXPECT_EQ(value, std::optional<std::uint8_t>(kApproved));
}

TEST_F(RegistryTest, AnOptionTheAgentOfferedDecidesByItsKind) {
    struct Case {
        std::string option;
        std::expected<bool, std::string> settled;
        std::optional<std::uint8_t> sent;  // none: still held
    };
    // The decision follows the option's kind, not its id or name: allow_always approves and
    // reject_always denies. An id that was not offered gives an error.
    const std::vector<Case> cases = {
        {"always", true, kApproved},
        {"never", true, kDenied},
        {"sometimes", std::unexpected(std::string(kNotOffered)), std::nullopt},
    };
    for (const Case& c : cases) {
        ApprovalRequest r = request("ap_1");
        r.kind = "tool";
        r.options = {{"always", "Always allow", "allow_always"}, {"never", "Never", "reject_always"}};
        auto rx = hold(r);
        EXPECT_EQ(settle_with_option(*registry_, "ap_1", c.option), c.settled) << c.option;
        // A refused option must leave the request held, so that it can still be decided.
        EXPECT_EQ(pending_approvals(*registry_).size(), c.sent ? 0u : 1u) << c.option;
        if (c.sent) {
            const auto value =
                trelvin::testing::run_io<std::optional<std::uint8_t>>([&] { return rx.recv(); });
            EXPECT_EQ(value, c.sent) << c.option;
            EXPECT_EQ(take_chosen_option(*registry_, "ap_1"), c.option);
        }
        // Taking the choice removes it, so a second call finds nothing. After a refused option
        // there was none to take.
        EXPECT_EQ(take_chosen_option(*registry_, "ap_1"), std::nullopt) << c.option;
        // Each case reuses ap_1, and the refused one is still held at this point.
        registry_->held.clear();
    }
    // A request no longer held decides nothing and keeps no choice.
    EXPECT_EQ(settle_with_option(*registry_, "ap_1", "always"), (Settled(false)));
    EXPECT_EQ(take_chosen_option(*registry_, "ap_1"), std::nullopt);
}

TEST_F(RegistryTest, CopyAllowancesNeedACopyAndAnAskingTab) {
    struct Case {
        const char* what;
        bool copy;
        std::optional<std::string> tab;
        bool allowed;
    };
    const Case cases[] = {
        {"on the tab's copy", true, "s1", true},
        {"not on a copy", false, "s1", false},
        {"without a tab", true, std::nullopt, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        ApprovalRequest r = request("ap_" + std::to_string(++n));
        r.copy = c.copy;
        r.session_id = c.tab;
        auto rx = hold(r);
        // Called while the request is held, since only its id is passed and the tab and connection
        // have to come from the held entry.
        remember_copy_allowance(*registry_, r.id);
        EXPECT_EQ(has_copy_allowance(*registry_, "s1", "prod"), c.allowed) << c.what;
        // An allowance left from the first case would make the next ones look allowed.
        registry_->copy_allowances.clear();
    }
    // Another tab, or another connection, is not allowed by it.
    ApprovalRequest r = request("ap_9");
    r.copy = true;
    r.session_id = "s1";
    auto rx = hold(r);
    remember_copy_allowance(*registry_, "ap_9");
    // An allowance covers one pair of tab and connection: s1 with prod opens neither s2 with prod
    // nor s1 with staging.
    EXPECT_FALSE(has_copy_allowance(*registry_, "s2", "prod"));
    EXPECT_FALSE(has_copy_allowance(*registry_, "s1", "staging"));
}

TEST(RequestJson, MembersInOrderWithNullsForWhatIsNotKnown) {
    ApprovalRequest r;
    r.id = "ap_3";
    r.connection = "Claude";
    r.sql = "Run\n\n{}";
    r.kind = "tool";
    // Set on purpose: the expected text below has no member for it, so a code that slipped into
    // the JSON would fail the comparison.
    r.code = "secret-code";
    r.tab_agent = "agent-1";
    // Compared as a whole string, so order matters as well as content. Values not known appear as
    // null instead of being dropped, whereas options is missing altogether when there are none.
    EXPECT_EQ(
        request_json(r).dump(),
        R"({"id":"ap_3","connection":"Claude","sql":"Run\n\n{}","kind":"tool","session":null,)"
        R"("touches":null,"preview":null,"undoable":null,"undo_reason":null,"copy":false,"decision":null,)"
        R"("waiting_on":null,"session_id":null,"asked_by":[]})");
    r.preview = db::WritePreview{{"a"}, {{"1"}}, {{"2"}}, true, false};
    r.touches = 4;
    r.undoable = false;
    EXPECT_EQ(request_json(r)["preview"].dump(),
              R"({"columns":["a"],"before":[["1"]],"after":[["2"]],"truncated":true,"not_run":null})");
    // The flag before the text marks the preview as not run, and only then is the reason given. In
    // the preview above it was false and not_run came out as null.
    r.preview = db::WritePreview{{"a"}, {{"1"}}, {},
                                 false, true,    "the table has triggers that act outside the transaction"};
    EXPECT_EQ(request_json(r)["preview"]["not_run"],
              "the table has triggers that act outside the transaction");
    // The agent's own answers follow, when it offered some.
    r.options = {{"always", "Always allow", "allow_always"}};
    EXPECT_EQ(request_json(r)["options"].dump(),
              R"([{"option_id":"always","name":"Always allow","kind":"allow_always"}])");
}

TEST(HeldCallRecords, CarryTheOutcomeAndNothingElse) {
    const db::AuditRecord record =
        new_held_call("lead for agent-2", "Claude", "Run", "parent-approval", db::WriteDecision::Approved);
    EXPECT_GT(record.at, 0);
    EXPECT_EQ(record.origin, "lead for agent-2");
    EXPECT_EQ(record.kind, "parent-approval");
    EXPECT_EQ(record.decision, db::WriteDecision::Approved);
    // A held call runs no statement of its own, so row count, error and undo id must all stay
    // empty.
    EXPECT_FALSE(record.rows || record.error || record.undo_id);
}

}  // namespace
}  // namespace trelvin::app::approvals
