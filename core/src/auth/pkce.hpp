#pragma once
// The PKCE pair of the browser sign-in (RFC 7636, method S256).
#include <string>
#include <string_view>

namespace trelvin::auth {

struct PkcePair {
    // base64url without padding of 32 random bytes: 43 characters.
    std::string verifier;
    // base64url without padding of SHA-256 of the verifier's ASCII: 43 characters.
    std::string challenge;
};

// Draws the verifier from the system's random source.
PkcePair make_pkce_pair();

// The S256 challenge of a verifier.
std::string pkce_challenge(std::string_view verifier);

}  // namespace trelvin::auth
