/*
 * Checks the one-slot store for a pairing in progress and the bookkeeping of relay clients. A
 * pairing has an id, a secret and an expiry time; taking it with the right id empties the slot,
 * whether the secret or the expiry error comes back. A test fills the slot with start, acts on it
 * and looks at it with pending, both of which hold the mutex just for their own access.
 */
#include "phone/tables.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace trelvin::app::phone;

constexpr std::uint64_t kExpires = 1'800'000'120;
const std::string kPid(16, 'p');
const std::string kSecret(32, 's');

void start(PhoneTables& tables) {
    std::lock_guard lock(tables.pending_mutex);
    tables.pending_pairing = PendingPairing{kSecret, kPid, kExpires};
}

bool pending(PhoneTables& tables) {
    std::lock_guard lock(tables.pending_mutex);
    return tables.pending_pairing.has_value();
}

TEST(PendingPairing, OnlyTheWholeIdTakesTheSecretAndOthersLeaveItWaiting) {
    struct Case {
        std::string pid;
        std::uint64_t now;
        std::expected<std::string, std::string> answer;
        bool still_pending;
    };
    const std::string used(kPairingUsed);
    // The limit is inclusive: at kExpires the secret is still given, one second later it is not.
    // Ids that are a character short, a character long, different at the end or empty leave the
    // pairing waiting.
    const std::vector<Case> cases = {
        {kPid.substr(0, 15), kExpires, std::unexpected(used), true},
        {kPid + "p", kExpires, std::unexpected(used), true},
        {std::string(15, 'p') + "q", kExpires, std::unexpected(used), true},
        {"", kExpires, std::unexpected(used), true},
        {kPid, kExpires, kSecret, false},
        {kPid, 0, kSecret, false},
        {kPid, kExpires + 1, std::unexpected(std::string(kPairingExpired)), false},
    };
    for (const auto& c : cases) {
        PhoneTables tables;
        start(tables);
        EXPECT_EQ(take_pending_pairing(tables, c.pid, c.now), c.answer) << c.pid.size() << " " << c.now;
        EXPECT_EQ(pending(tables), c.still_pending) << c.pid.size() << " " << c.now;
    }
}

TEST(PendingPairing, AWrongIdKeepsThePairingUsableAndATakenOneIsGone) {
    PhoneTables tables;
    start(tables);
    EXPECT_EQ(take_pending_pairing(tables, kPid.substr(1), kExpires).error(), kPairingUsed);
    EXPECT_EQ(take_pending_pairing(tables, kPid, kExpires), kSecret);
    EXPECT_EQ(take_pending_pairing(tables, kPid, kExpires).error(), kPairingUsed);
}

// The late attempt clears the slot, so a second call gets the "already used" text even though its
// time is within the limit.
TEST(PendingPairing, AfterExpiryTheSameIdIsThenAlreadyUsed) {
    PhoneTables tables;
    start(tables);
    EXPECT_EQ(take_pending_pairing(tables, kPid, kExpires + 60).error(),
              "This pairing code has expired. Make a new one on your computer.");
    EXPECT_EQ(take_pending_pairing(tables, kPid, kExpires).error(),
              "This pairing code was already used, or replaced. Make a new one on your computer.");
}

TEST(PendingPairing, CancellingEmptiesTheSlot) {
    PhoneTables tables;
    start(tables);
    cancel_phone_pairing(tables);
    EXPECT_FALSE(pending(tables));
    EXPECT_EQ(take_pending_pairing(tables, kPid, kExpires).error(), kPairingUsed);
    // Cancelling an already empty slot changes nothing.
    cancel_phone_pairing(tables);
    EXPECT_FALSE(pending(tables));
}

TEST(RelayClients, ClosingAClientEndsItsSessionAndLeavesTheOthers) {
    PhoneStoreLock lock;
    PhoneTables tables;
    note_relay_client(lock, tables, "c1");
    note_relay_client(lock, tables, "c2");
    tables.phone_sessions["c1"] = PhoneSession{.device = "d1"};
    tables.phone_sessions["c2"] = PhoneSession{.device = "d2"};
    forget_relay_client(lock, tables, "c1");
    // Forgetting a client that was not noted has no effect on the rest.
    forget_relay_client(lock, tables, "nobody");
    EXPECT_EQ(tables.phone_clients, (std::set<std::string, std::less<>>{"c2"}));
    ASSERT_EQ(tables.phone_sessions.size(), 1u);
    EXPECT_EQ(tables.phone_sessions.begin()->first, "c2");
}

}  // namespace
