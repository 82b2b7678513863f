/*
 * Changes the shared phone tables, each under its own mutex. Pairing functions touch only the
 * single pending slot, while the relay client functions first take the phone store lock, which
 * keeps them from running in the middle of a hello.
 */
#include "phone/tables.hpp"

#include "crypto/mac.hpp"

namespace trelvin::app::phone {

std::expected<std::string, std::string> take_pending_pairing(PhoneTables& tables, std::string_view pid,
                                                             std::uint64_t now) {
    std::lock_guard lock(tables.pending_mutex);
    auto& slot = tables.pending_pairing;
    // An empty slot and a wrong id give the same error.
    if (!slot || !crypto::equal_constant_time(slot->pid, pid))
        return std::unexpected(std::string(kPairingUsed));
    PendingPairing taken = std::move(*slot);
    slot.reset();
    // The last second still counts: with `expires_at` 100, a `now` of 100 succeeds and 101 is
    // refused.
    if (taken.expires_at < now) return std::unexpected(std::string(kPairingExpired));
    return std::move(taken.secret);
}

void cancel_phone_pairing(PhoneTables& tables) {
    std::lock_guard lock(tables.pending_mutex);
    tables.pending_pairing.reset();
}

void note_relay_client(PhoneStoreLock& phone_lock, PhoneTables& tables, std::string client) {
    auto held = phone_lock.take();
    std::lock_guard lock(tables.clients_mutex);
    tables.phone_clients.insert(std::move(client));
}

void forget_relay_client(PhoneStoreLock& phone_lock, PhoneTables& tables, std::string_view client) {
    auto held = phone_lock.take();
    {
        // The scope ends before `sessions_mutex` is taken, so the two are never held together.
        std::lock_guard lock(tables.clients_mutex);
        if (auto it = tables.phone_clients.find(client); it != tables.phone_clients.end())
            tables.phone_clients.erase(it);
    }
    std::lock_guard lock(tables.sessions_mutex);
    if (auto it = tables.phone_sessions.find(client); it != tables.phone_sessions.end())
        tables.phone_sessions.erase(it);
}

}  // namespace trelvin::app::phone
