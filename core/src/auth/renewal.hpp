#pragma once
// The OAuth 2.0 refresh-token grant that renews a browser sign-in
// (AccountCredential::renew). Only the pieces of the exchange live here.
#include <cstddef>
#include <string>
#include <string_view>

namespace trelvin::auth {

// Appended to the stored issuer.
inline constexpr std::string_view kTokenPath = "/oauth/token";
// The provider is outside the system: its answers are read up to this size.
inline constexpr std::size_t kMaxRenewalAnswerBytes = 1024 * 1024;

// {"grant_type":"refresh_token","client_id":…,"refresh_token":…}, compact.
std::string renewal_request_body(std::string_view client_id, std::string_view refresh_token);

}  // namespace trelvin::auth
