/*
 * Checks PKCE pair generation from two sides. With the random source replaced by fixed octets the
 * verifier and challenge must equal known strings; with the ordinary source the pair is judged by
 * length, alphabet, difference and the link from verifier to challenge.
 */
#include "auth/pkce.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "crypto/random.hpp"

namespace trelvin::auth {
namespace {

// RFC 7636 Appendix B.
constexpr std::array<unsigned char, 32> kOctets = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                                   125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                                   191, 240, 91,  88,  5,   88,  83,  132, 141, 121};

TEST(Pkce, TheAppendixPairFromItsOctets) {
    std::size_t asked = 0;
    crypto::ScopedRandomSource source([&](unsigned char* out, std::size_t n) {
        asked = n;
        // The copy is capped at the 32 octets there are, so a larger request shows up in asked
        // instead of reading past the array.
        std::memcpy(out, kOctets.data(), std::min(n, kOctets.size()));
        return true;
    });
    PkcePair pair = make_pkce_pair();
    EXPECT_EQ(asked, 32u);
    EXPECT_EQ(pair.verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(pair.challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshPairsAreUrlSafeAndDiffer) {
    PkcePair a = make_pkce_pair(), b = make_pkce_pair();
    EXPECT_NE(a.verifier, b.verifier);
    for (const std::string& text : {a.verifier, a.challenge, b.verifier, b.challenge}) {
        // 32 bytes are 256 bits, which at six bits a character take 43 characters without padding.
        EXPECT_EQ(text.size(), 43u) << text;
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        })) << text;
    }
    EXPECT_EQ(pkce_challenge(a.verifier), a.challenge);
}

}  // namespace
}  // namespace trelvin::auth
