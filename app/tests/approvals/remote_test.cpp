// Answers from a paired phone or a remote browser, racing each other and
// the person's own answer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "approvals/remote.hpp"
#include "support/sessions_fixture.hpp"

namespace trelvin::app::approvals {
namespace {

class RemoteTest : public ::testing::Test {
protected:
    void SetUp() override {
        approvals_with_hooks(registry_, events_, nullptr);
        registry_->audit_hook = [this](const db::AuditRecord& record) {
            std::lock_guard lock(audit_mutex_);
            audit_.push_back(record);
        };
    }

    // Holds a request as the hold flow does; gives the receiving end.
    async::OneshotReceiver<std::uint8_t> hold(const std::string& id) {
        ApprovalRequest r;
        r.id = id;
        r.connection = "prod";
        r.sql = "UPDATE t SET a = 1";
        r.kind = "write";
        auto [tx, rx] = async::oneshot<std::uint8_t>();
        std::lock_guard lock(registry_->held_mutex);
        registry_->held.insert_or_assign(id, HeldEntry{std::move(r), std::move(tx)});
        return std::move(rx);
    }

    std::set<std::string> marks() {
        std::lock_guard lock(registry_->parent_approved_mutex);
        return registry_->parent_approved;
    }

    std::uint8_t answer_of(async::OneshotReceiver<std::uint8_t>& rx) {
        auto value = trelvin::testing::finish(runtime_, rx.recv());
        EXPECT_TRUE(value);
        return value.value_or(99);
    }

    async::Runtime runtime_{1, 1};
    ApprovalsPtr registry_ = new_approvals([](const ApprovalRequest&) {});
    std::shared_ptr<trelvin::testing::RecordingEvents> events_ =
        std::make_shared<trelvin::testing::RecordingEvents>();
    std::mutex audit_mutex_;
    std::vector<db::AuditRecord> audit_;
};

TEST_F(RemoteTest, ADenialIsLoggedUnderTheDeviceAndMarksNothing) {
    auto rx = hold("ap_1");
    EXPECT_TRUE(answer_approval_remotely(*registry_, "ap_1", false, "Pixel (phone)"));
    EXPECT_EQ(answer_of(rx), kDenied);
    EXPECT_TRUE(marks().empty());
    EXPECT_TRUE(pending_approvals(*registry_).empty());
    ASSERT_EQ(events_->count(), 1u);
    EXPECT_EQ(events_->sent()[0].event, "approval-resolved");
    EXPECT_EQ(events_->sent()[0].payload, "ap_1");
    ASSERT_EQ(audit_.size(), 1u);
    EXPECT_EQ(audit_[0].origin, "Pixel (phone)");
    EXPECT_EQ(audit_[0].kind, "remote-approval");
    EXPECT_EQ(audit_[0].decision, db::WriteDecision::Denied);
    EXPECT_EQ(audit_[0].connection, "prod");
    EXPECT_EQ(audit_[0].sql, "UPDATE t SET a = 1");
}

TEST_F(RemoteTest, AnAnswerToNoWaitingRequestDoesNothing) {
    auto rx = hold("ap_1");
    EXPECT_TRUE(settle_approval(*registry_, "ap_1", kDenied));
    EXPECT_FALSE(answer_approval_remotely(*registry_, "ap_1", true, "laptop (web)"));
    EXPECT_FALSE(answer_approval_remotely(*registry_, "ap_9", true, "laptop (web)"));
    EXPECT_EQ(answer_of(rx), kDenied);
    EXPECT_TRUE(marks().empty());
    EXPECT_TRUE(audit_.empty());
    EXPECT_EQ(events_->count(), 1u);
}

TEST_F(RemoteTest, OfRacingAnswersExactlyOneDecidesAndOnlyItMarks) {
    for (int round = 0; round < 200; ++round) {
        const std::string id = "ap_" + std::to_string(round);
        auto rx = hold(id);
        std::atomic<int> won{0};
        std::atomic<bool> person_won{false};
        std::atomic<bool> go{false};
        auto phone = [&](std::string origin) {
            while (!go) std::this_thread::yield();
            if (answer_approval_remotely(*registry_, id, true, origin)) ++won;
        };
        std::thread a(phone, "Pixel (phone)");
        std::thread b(phone, "iPad (phone)");
        // Every fourth round the person denies at the same moment.
        std::thread c([&] {
            while (!go) std::this_thread::yield();
            if (round % 4 == 0 && settle_approval(*registry_, id, kDenied)) person_won = true;
        });
        go = true;
        a.join();
        b.join();
        c.join();
        EXPECT_EQ(won + (person_won ? 1 : 0), 1) << round;
        const std::uint8_t answer = answer_of(rx);
        // The winner's mark stays for the hold to take; a loser leaves none.
        if (person_won) {
            EXPECT_EQ(answer, kDenied);
            EXPECT_FALSE(marks().contains(id)) << round;
        } else {
            EXPECT_EQ(answer, kApproved);
            EXPECT_TRUE(marks().contains(id)) << round;
        }
    }
    // One record per round a phone won, each with its mark; one
    // "approval-resolved" per round.
    std::size_t remote = 0;
    for (const auto& record : audit_) remote += record.kind == "remote-approval";
    EXPECT_EQ(remote, marks().size());
    std::size_t resolved = 0;
    for (const auto& e : events_->sent()) resolved += e.event == "approval-resolved";
    EXPECT_EQ(resolved, 200u);
}

}  // namespace
}  // namespace trelvin::app::approvals
