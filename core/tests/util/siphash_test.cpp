/*
 * Pins SipHash-1-3 to fixed outputs, then checks that a text given in pieces, or a number given as
 * little-endian bytes, hashes as the same bytes given at once.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/hex.hpp"
#include "util/siphash.hpp"

namespace {

using trelvin::util::SipHasher13;

// Finishing consumes the hasher, hence the move; the digest is encoded byte by byte in the order
// finish_bytes gives, so the expected strings do not depend on the host's byte order.
std::string hex_of(std::string_view text, const SipHasher13::Key& key) {
    auto hasher = SipHasher13::create(key);
    EXPECT_TRUE(hasher);
    hasher->update(text);
    auto bytes = std::move(*hasher).finish_bytes();
    return trelvin::util::hex_encode(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TEST(SipHash13, MatchesTheReference) {
    SipHasher13::Key key{};
    for (int i = 0; i < 16; ++i) key[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
    // Output bytes of an independent SipHash-1-3 for the key 00..0f.
    EXPECT_EQ(hex_of("", key), "dcc40f055801acab");
    EXPECT_EQ(hex_of("hello world", key), "7b4da7ff522b49ab");
}

TEST(SipHash13, PiecesHashAsTheWholeAndTheNumberIsLittleEndian) {
    auto whole = SipHasher13::create();
    ASSERT_TRUE(whole);
    whole->update("abc");
    auto pieces = SipHasher13::create();
    ASSERT_TRUE(pieces);
    pieces->update("a");
    pieces->update("");
    pieces->update("bc");
    const std::uint64_t value = std::move(*pieces).finish();
    // The all-zero key, from the same independent implementation.
    EXPECT_EQ(value, 0xc03bc3a0042630f2u);
    EXPECT_EQ(std::move(*whole).finish(), value);

    auto number = SipHasher13::create();
    auto bytes = SipHasher13::create();
    // The number must go in lowest byte first, 08 07 down to 01, to equal the eight bytes below.
    number->update_u64_le(0x0102030405060708u);
    bytes->update(std::string_view("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    EXPECT_EQ(std::move(*number).finish(), std::move(*bytes).finish());
}

}  // namespace
