/*
 * Frames to phones are numbered, sealed and handed on here, and a state change reaches the open
 * sessions as one merged signal. notify_phones_changed raises a pending flag and spawns
 * broadcast_phone_change, which waits, lowers the flag, copies the client ids and passes them to
 * send_changed. Each id then goes through send_sealed, which looks its session up again.
 */
#include "phone/broadcast.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/spawn.hpp"
#include "phone/primitives.hpp"

namespace trelvin::app::phone {
namespace {

constexpr std::string_view kChanged = R"({"name":"changed"})";

}  // namespace

bool send_sealed(PhoneTables& tables, std::string_view client, std::string_view plaintext,
                 const std::function<void(json::ordered_json envelope)>& send) {
    std::lock_guard lock(tables.sessions_mutex);
    auto it = tables.phone_sessions.find(client);
    if (it == tables.phone_sessions.end()) return false;
    const std::uint64_t n = ++it->second.sent;
    json::ordered_json envelope = json::ordered_json::object();
    envelope["n"] = n;
    // The same n is sealed in and sent in clear beside the ciphertext.
    envelope["c"] = seal_for_phone(it->second.key_out, kToPhone, n, plaintext);
    send(std::move(envelope));
    return true;
}

void notify_phones_changed(const boost::asio::any_io_executor& executor, const PhoneLink& link,
                           std::chrono::milliseconds wait) {
    {
        std::lock_guard lock(link.tables->sessions_mutex);
        if (link.tables->phone_sessions.empty()) return;
    }
    // exchange returns the old value, so of several simultaneous callers one sees false and
    // spawns; the others rely on its broadcast.
    if (link.tables->broadcast_pending.exchange(true)) return;
    async::spawn_reported(executor, broadcast_phone_change(link, wait), "the phone change broadcast");
}

boost::asio::awaitable<void> broadcast_phone_change(PhoneLink link, std::chrono::milliseconds wait) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
    co_await timer.async_wait(boost::asio::use_awaitable);
    // Lowered before the ids are read, so a change arriving during the sends schedules another
    // broadcast instead of being lost.
    link.tables->broadcast_pending.store(false);
    std::vector<std::string> clients;
    {
        // Ids are copied because send_sealed takes this same mutex for each client.
        std::lock_guard lock(link.tables->sessions_mutex);
        for (const auto& [client, session] : link.tables->phone_sessions) clients.push_back(client);
    }
    send_changed(link, clients);
}

void send_changed(const PhoneLink& link, const std::vector<std::string>& clients) {
    for (const auto& client : clients)
        send_sealed(*link.tables, client, kChanged, [&](json::ordered_json envelope) {
            link.relay->event(client, "phone", std::move(envelope));
        });
}

}  // namespace trelvin::app::phone
