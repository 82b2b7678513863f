#pragma once
// The phone side's live records: the one pairing that waits for a phone,
// the phones connected through the relay now, their open sessions and the
// pairing requests waiting for the person's decision. One object per process
// (RemoteShared holds it), each table behind its own mutex.
//
// Lock order: the phone store lock (PhoneStoreLock) first; inside it
// `clients_mutex` or `sessions_mutex`, each taken alone, never both at once.
// `sessions_mutex` comes before the relay's own mutex (frames are handed to
// the relay while it is held), never the reverse. `pending_mutex` and
// `confirmations_mutex` are always taken alone.
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "async/oneshot.hpp"
#include "phone/store_lock.hpp"

namespace trelvin::app::phone {

struct PendingPairing {
    std::string secret;            // 32 random bytes
    std::string pid;               // 16 random bytes, carried by the phone link
    std::uint64_t expires_at = 0;  // Unix seconds
};

struct PhoneSession {
    std::string device;
    std::string label;
    std::string key_in;   // frames from the phone, direction 1
    std::string key_out;  // frames to the phone, direction 2
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    bool opened = false;
};

struct PhoneTables {
    std::mutex pending_mutex;
    std::optional<PendingPairing> pending_pairing;

    std::mutex clients_mutex;
    std::set<std::string, std::less<>> phone_clients;

    std::mutex sessions_mutex;
    std::map<std::string, PhoneSession, std::less<>> phone_sessions;

    std::mutex confirmations_mutex;
    std::map<std::string, async::OneshotSender<bool>, std::less<>> pairing_confirmations;

    // True from the moment a change broadcast is scheduled until it starts
    // sending.
    std::atomic<bool> broadcast_pending{false};
};

inline constexpr std::string_view kPairingExpired =
    "This pairing code has expired. Make a new one on your computer.";
inline constexpr std::string_view kPairingUsed =
    "This pairing code was already used, or replaced. Make a new one on your computer.";

// The waiting pairing's secret when `pid` is its id. A matching id empties
// the slot even when the pairing has expired (`expires_at` before `now`);
// any other id leaves it as it is.
std::expected<std::string, std::string> take_pending_pairing(PhoneTables& tables, std::string_view pid,
                                                             std::uint64_t now);
void cancel_phone_pairing(PhoneTables& tables);

// A phone's relay client opened or closed; closing also ends its session.
void note_relay_client(PhoneStoreLock& phone_lock, PhoneTables& tables, std::string client);
void forget_relay_client(PhoneStoreLock& phone_lock, PhoneTables& tables, std::string_view client);

}  // namespace trelvin::app::phone
