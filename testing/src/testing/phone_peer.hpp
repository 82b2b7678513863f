#pragma once
// The phone's side of the crypto conventions on Node's WebCrypto
// (testing/phone/peer.mjs), run as a child.
#include "json/value.hpp"

namespace trelvin::testing {

// Whether node can be found.
bool phone_peer_ready();

// The peer's answers to `steps` (a JSON array), one per step, or
// {"error": …} when it could not run.
json::ordered_json run_phone_peer(const json::ordered_json& steps);

}  // namespace trelvin::testing
