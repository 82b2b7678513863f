#pragma once
// The paired phones' device keys: one secret-store entry holding a JSON
// object from device id to the key in base64url without padding. Callers
// that change it hold the phone store lock across load, change and save.
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "secrets/backend.hpp"

namespace trelvin::app::phone {

inline constexpr std::string_view kDeviceKeysEntry = "phone.device-keys";

using DeviceKeys = std::map<std::string, std::string>;

// An absent entry is an empty map. A refusal names what was found and
// where, never any part of the entry, as the text may reach a peer.
std::expected<DeviceKeys, std::string> load_device_keys(secrets::SecretBackend& store);
// Stores the whole map as compact JSON, replacing the entry.
std::expected<void, std::string> save_device_keys(secrets::SecretBackend& store, const DeviceKeys& keys);

}  // namespace trelvin::app::phone
