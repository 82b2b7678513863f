/*
 * Answers a phone's hello by checking its proof against the stored device key and recording a
 * session with two fresh frame keys. `answer_phone_hello` moves the work to the blocking pool,
 * `phone_hello` parses the arguments and loads the keys, and `open_phone_session` does the checks
 * and the derivation. The phone store lock is held from the first connection check until the
 * session is in the table, while the table mutexes are taken only briefly inside it.
 */
#include "phone/session_hello.hpp"

#include "crypto/mac.hpp"
#include "phone/labels.hpp"
#include "phone/primitives.hpp"
#include "util/base64.hpp"

namespace trelvin::app::phone {
namespace {

// Size of one frame key; the derived bytes are cut in two at this offset.
constexpr std::size_t kSessionKeyBytes = 32;

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

// The stored key's bytes; trailing "=" is allowed as everywhere a phone value
// is read.
std::optional<std::string> decode_key(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    auto bytes = util::base64_decode(text, util::Base64::UrlSafeNoPad);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace

// A missing `device` is no error here: it stays empty and is left to the key lookup, whereas a bad
// `epk` or `proof` ends the hello at once.
std::expected<HelloRequest, std::string> read_phone_hello(const json::ordered_json& args) {
    HelloRequest hello;
    if (args.is_object())
        if (auto it = args.find("device"); it != args.end() && it->is_string())
            hello.device = it->get<std::string>();
    auto epk = b64url_arg(args, "epk");
    if (!epk) return std::unexpected(std::move(epk.error()));
    auto proof = b64url_arg(args, "proof");
    if (!proof) return std::unexpected(std::move(proof.error()));
    hello.epk = std::move(*epk);
    hello.proof = std::move(*proof);
    return hello;
}

std::expected<json::ordered_json, std::string> open_phone_session(
    PhoneStoreLock& phone_lock, PhoneTables& tables, const std::filesystem::path& devices_file,
    const DeviceKeys& keys, std::string_view client, const HelloRequest& hello, const UnixNow& now) {
    // The key lookup comes before anything about the connection, so a
    // stranger's hello is answered alike whether its client is open or not.
    const auto stored = keys.find(hello.device);
    if (stored == keys.end()) return refuse(kUnknownDevice);
    const auto key = decode_key(stored->second);
    // A stored key that does not decode gets the same answer as a missing one.
    if (!key) return refuse(kUnknownDevice);

    // Held to the session's insertion: a client cannot close in between, as
    // closing takes this lock too.
    auto held = phone_lock.take();
    {
        // The scope frees `clients_mutex` before `sessions_mutex` is taken, as the lock order
        // forbids holding both.
        std::lock_guard lock(tables.clients_mutex);
        if (!tables.phone_clients.contains(client)) return refuse(kConnectionClosed);
    }
    {
        std::lock_guard lock(tables.sessions_mutex);
        // A client gets one session for as long as it is connected; `forget_relay_client` removes
        // the entry, after which the same name could say hello again.
        if (tables.phone_sessions.contains(client)) return refuse(kAlreadySaidHello);
    }
    std::optional<Device> record;
    for (auto& device : load_phone_devices(devices_file)) {
        // Having a key is not enough: the device must also be in the file and active at `now`.
        // Inactive entries are passed over, so a later active one with the same id can still
        // match.
        if (!device_active(device, now)) continue;
        if (crypto::equal_constant_time(device.id, hello.device)) {
            record = std::move(device);
            break;
        }
    }
    if (!record) return refuse(kUnknownDevice);
    // The tag covers the device id and the phone's ephemeral key, so a proof made for another
    // device or another `epk` does not verify. Checking it before the agreement means a key pair
    // is generated only for a phone that proved it holds the key.
    if (!crypto::hmac_verify(*key, {kHelloPhoneLabel, record->id, hello.epk}, hello.proof))
        return refuse(kUnknownDevice);
    const auto agreed = ecdh_p256_ephemeral(hello.epk);
    if (!agreed) return refuse(kUnknownDevice);

    // Mixes the long-term device key with the fresh agreement and both public points, so the frame
    // keys depend on all of them. The phone must feed in the same parts in the same order.
    const std::string secret =
        crypto::hmac_sha256(*key, {kSessionLabel, hello.epk, agreed->public_key, agreed->secret});
    // Yields 64 bytes: 0 to 31 become `key_in` and 32 to 63 become `key_out`.
    const std::string okm = crypto::hkdf_sha256({}, secret, kSessionKeysLabel, 2 * kSessionKeyBytes);
    const std::string machine_proof =
        crypto::hmac_sha256(*key, {kHelloMachineLabel, hello.epk, agreed->public_key});
    {
        std::lock_guard lock(tables.sessions_mutex);
        // The mutex was released since the check above, but the store lock was not, so another
        // hello cannot have added a session for this client meanwhile.
        tables.phone_sessions.insert_or_assign(std::string(client),
                                               PhoneSession{.device = record->id,
                                                            .label = record->label,
                                                            .key_in = okm.substr(0, kSessionKeyBytes),
                                                            .key_out = okm.substr(kSessionKeyBytes),
                                                            .received = 0,
                                                            .sent = 0,
                                                            .opened = false});
    }
    json::ordered_json answer = json::ordered_json::object();
    answer["epk"] = b64url(agreed->public_key);
    answer["proof"] = b64url(machine_proof);
    return answer;
}

std::expected<json::ordered_json, std::string> phone_hello(PhoneStoreLock& phone_lock, PhoneTables& tables,
                                                           const PhoneDevicesPath& where,
                                                           std::string_view client,
                                                           const json::ordered_json& args) {
    auto hello = read_phone_hello(args);
    if (!hello) return std::unexpected(std::move(hello.error()));
    // Taken before the key store is read, so a slow read does not shift the time devices are
    // judged by.
    const UnixNow now = unix_now();
    // Its refusal names the kind and place of a fault, never the entry's
    // content, so it may go to a client that has proven nothing yet.
    auto keys = load_device_keys(*where.secrets);
    if (!keys) return std::unexpected(std::move(keys.error()));
    return open_phone_session(phone_lock, tables, where.path, *keys, client, *hello, now);
}

boost::asio::awaitable<void> answer_phone_hello(async::Runtime& runtime, PhoneLink link,
                                                PhoneDevicesPath where, std::string client,
                                                json::ordered_json id, json::ordered_json args) {
    // The job owns its data and shares the records through `link`, so nothing it uses hangs on the
    // caller. `client` is copied, not moved, because the reply below still needs it.
    auto job = [link, where = std::move(where), client, args = std::move(args)] {
        return phone_hello(*link.phone_lock, *link.tables, where, client, args);
    };
    auto outcome = co_await runtime.run_blocking(std::move(job));
    link.relay->reply(client, id, std::move(outcome));
}

}  // namespace trelvin::app::phone
