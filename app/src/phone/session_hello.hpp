#pragma once
// The session handshake of a paired phone ("phone_hello" through the relay):
// both sides prove they hold the device key, agree a fresh P-256 secret and
// derive the two frame keys of the session recorded under the relay client.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "async/runtime.hpp"
#include "json/value.hpp"
#include "phone/active.hpp"
#include "phone/device_keys.hpp"
#include "phone/devices.hpp"
#include "phone/relay_port.hpp"
#include "phone/store_lock.hpp"
#include "phone/tables.hpp"

namespace trelvin::app::phone {

// The one answer for a device the machine will not talk to, whatever the
// reason, so that a stranger learns nothing of which phones are paired.
inline constexpr std::string_view kUnknownDevice = "unknown-device";
inline constexpr std::string_view kConnectionClosed = "This connection has closed.";
inline constexpr std::string_view kAlreadySaidHello = "This connection has already said hello.";

struct HelloRequest {
    std::string device;  // empty when absent or not a text
    std::string epk;     // the phone's ephemeral key, decoded
    std::string proof;   // the phone's tag, decoded
};

// `epk`, then `proof`: "`{}` is missing." for the first that is absent or
// does not decode.
std::expected<HelloRequest, std::string> read_phone_hello(const json::ordered_json& args);

// The hello once the device keys are read: the checks under the phone store
// lock, the agreement, and the new session. {"epk", "proof"} in base64url, or
// the refusal; a refusal leaves the sessions as they were.
std::expected<json::ordered_json, std::string> open_phone_session(
    PhoneStoreLock& phone_lock, PhoneTables& tables, const std::filesystem::path& devices_file,
    const DeviceKeys& keys, std::string_view client, const HelloRequest& hello, const UnixNow& now);

// The whole hello: arguments, the key read from the secret store, then the
// above. Blocking (the keyring, the file, the curve work).
std::expected<json::ordered_json, std::string> phone_hello(PhoneStoreLock& phone_lock, PhoneTables& tables,
                                                           const PhoneDevicesPath& where,
                                                           std::string_view client,
                                                           const json::ordered_json& args);

// Runs the hello on the blocking pool and answers request `id` with exactly
// one result frame.
boost::asio::awaitable<void> answer_phone_hello(async::Runtime& runtime, PhoneLink link,
                                                PhoneDevicesPath where, std::string client,
                                                json::ordered_json id, json::ordered_json args);

}  // namespace trelvin::app::phone
