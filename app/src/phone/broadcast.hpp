#pragma once
// Every frame to a phone leaves through one sealing step, and the signal
// that something a phone shows has changed: one small event per open
// session, bursts merged into one per half second.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "phone/relay_port.hpp"
#include "phone/tables.hpp"

namespace trelvin::app::phone {

inline constexpr std::chrono::milliseconds kPhoneBroadcastWait{500};

// Seals `plaintext` for the session of `client` under its next counter and
// hands the envelope {"n", "c"} to `send`, all under the sessions' lock, so
// the counters and the order on the wire agree. False, nothing sent, when the
// client has no session.
bool send_sealed(PhoneTables& tables, std::string_view client, std::string_view plaintext,
                 const std::function<void(json::ordered_json envelope)>& send);

// Schedules one broadcast unless none is needed (no open session) or one is
// already waiting.
void notify_phones_changed(const boost::asio::any_io_executor& executor, const PhoneLink& link,
                           std::chrono::milliseconds wait = kPhoneBroadcastWait);

// {"name":"changed"} to each of `clients` that still has a session, as the
// relay event "phone".
void send_changed(const PhoneLink& link, const std::vector<std::string>& clients);

// Waits, then sends {"name":"changed"} to each session open at that moment as
// the relay event "phone".
boost::asio::awaitable<void> broadcast_phone_change(PhoneLink link, std::chrono::milliseconds wait);

}  // namespace trelvin::app::phone
