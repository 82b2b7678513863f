#pragma once
// The fixed texts that separate the uses of one key in the phone protocol.
// The phone page holds the same texts (testing/phone/labels.json for our
// peer); changing one breaks every paired phone, so each names its version.
// They are used as raw bytes, without a terminator.
#include <string_view>

namespace trelvin::app::phone {

// Pairing: the phone's proof, the machine's proof, the confirmation code and
// the device key.
inline constexpr std::string_view kPairPhoneProofLabel = "trelvin-pair-v1-mobile";
inline constexpr std::string_view kPairMachineProofLabel = "trelvin-pair-v1-host";
inline constexpr std::string_view kPairCodeLabel = "trelvin-pin-v1";
inline constexpr std::string_view kDeviceKeyLabel = "trelvin-devkey-v1";

// The session hello: each side's proof, the session secret and the split
// into the two frame keys.
inline constexpr std::string_view kHelloPhoneLabel = "trelvin-hello-v1-mobile";
inline constexpr std::string_view kHelloMachineLabel = "trelvin-hello-v1-host";
inline constexpr std::string_view kSessionLabel = "trelvin-session-v1";
inline constexpr std::string_view kSessionKeysLabel = "trelvin-session-keys-v1";

// The key of Web Push payloads, derived from the device key.
inline constexpr std::string_view kPushLabel = "trelvin-push-v1";

}  // namespace trelvin::app::phone
