#include "auth/pkce.hpp"

#include "crypto/random.hpp"
#include "util/base64.hpp"
#include "util/hex.hpp"
#include "util/sha256.hpp"

namespace trelvin::auth {

namespace {
constexpr std::size_t kVerifierBytes = 32;
}

std::string pkce_challenge(std::string_view verifier) {
    // The hex digest of our own hasher always decodes.
    auto digest = util::hex_decode(util::sha256_hex(verifier));
    return util::base64_encode(digest ? *digest : std::string(), util::Base64::UrlSafeNoPad);
}

PkcePair make_pkce_pair() {
    PkcePair pair;
    pair.verifier = util::base64_encode(crypto::random_bytes(kVerifierBytes), util::Base64::UrlSafeNoPad);
    pair.challenge = pkce_challenge(pair.verifier);
    return pair;
}

}  // namespace trelvin::auth
