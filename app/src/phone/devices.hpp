#pragma once
// The paired phones: their public records in phone-devices.json (one compact
// JSON array in the configuration folder, always written whole) beside their
// keys in the secret store (phone/device_keys.hpp). A phone not seen for 30
// days is left out whenever the list is rewritten.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/document.hpp"
#include "json/read_error.hpp"
#include "phone/records.hpp"
#include "phone/store_lock.hpp"
#include "secrets/secret_store.hpp"

namespace trelvin::app::phone {

struct Device {
    std::string id;  // base64url of 16 random bytes
    std::string label;
    std::uint64_t paired_at = 0;  // Unix seconds
    std::uint64_t last_seen = 0;  // Unix seconds
    std::optional<PushSubscription> push;
    PushPrefs prefs;
    std::vector<Mute> mutes;  // in the order they were added
    bool operator==(const Device&) const = default;
};

json::ReadResult<void> read_value(const json::Node& node, Device& out);

// 30 days.
inline constexpr std::uint64_t kDeviceExpirySeconds = 2'592'000;

// Not seen for 30 days or more at `now`; a `last_seen` after `now` (the clock
// moved back) counts as just seen.
bool device_expired(const Device& device, std::uint64_t now);

inline constexpr std::string_view kSignedOutWhilePairing =
    "This computer signed out while the phone was pairing. Pair again.";

// Where the phones are kept: the list's path and the secret store.
struct PhoneDevicesPath {
    std::filesystem::path path;
    std::shared_ptr<secrets::SecretStore> secrets;
};

// phone-devices.json in the configuration folder, and the one store handle
// of the process, made on first use.
PhoneDevicesPath phone_devices_path();

// The list; empty when the file is missing, unreadable or holds anything
// but an array of valid records. Never fails, and leaves the file as it is.
std::vector<Device> load_phone_devices(const std::filesystem::path& path);

// The list for a caller about to rewrite it, under the phone store lock:
// a file that is there but does not read is first set aside with a
// warning, so the rewrite cannot lose the phones it held. Fails only when
// it could not be set aside.
std::expected<std::vector<Device>, std::string> load_phone_devices_to_rewrite(
    const std::filesystem::path& path);

// Written compactly, keys in their order, through write_file_atomically.
std::expected<void, std::string> save_phone_devices(const std::filesystem::path& path,
                                                    const std::vector<Device>& devices);

// Stores a newly paired phone: its key first, then the list without the
// phones expired at its `paired_at`, the new one last. `generation` is the
// lock's generation noted when the phone's hello arrived; a sign-out since
// then stores nothing.
std::expected<void, std::string> add_paired_device(PhoneStoreLock& lock, const PhoneDevicesPath& where,
                                                   const Device& device, std::string_view key,
                                                   std::uint64_t generation);

// Sets the phone's `last_seen` and drops the expired phones; an id not
// listed (or expired) writes nothing and succeeds.
std::expected<void, std::string> mark_device_seen(PhoneStoreLock& lock, const PhoneDevicesPath& where,
                                                  std::string_view id, std::uint64_t now);

}  // namespace trelvin::app::phone
