/*
 * Checks the random byte source: fresh draws of the asked length, a test source that replaces it
 * for a scope, and a failing source that ends the process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/random.hpp"

namespace {

using namespace trelvin;

TEST(CryptoRandom, DrawsFreshBytesOfTheLengthAsked) {
    const std::string a = crypto::random_bytes(32), b = crypto::random_bytes(32);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(crypto::random_bytes(0), "");
}

TEST(CryptoRandom, ATestSourceFixesTheBytesUntilItEnds) {
    const std::string before = crypto::random_bytes(8);
    {
        crypto::ScopedRandomSource fixed([](unsigned char* out, std::size_t n) {
            std::memset(out, 0x5a, n);
            return true;
        });
        EXPECT_EQ(crypto::random_bytes(5), std::string(5, '\x5a'));
    }
    // Leaving the block removed the fixed source. Eight real bytes could match by chance only once
    // in 2^64.
    EXPECT_NE(crypto::random_bytes(8), std::string(8, '\x5a'));
    EXPECT_NE(crypto::random_bytes(8), before);
}

TEST(CryptoRandomDeathTest, AFailingSourceStopsTheProcess) {
    // The source is installed inside the statement, so it exists only in the child process that is
    // expected to die.
    EXPECT_DEATH(
        {
            crypto::ScopedRandomSource failing([](unsigned char*, std::size_t) { return false; });
            (void)crypto::random_bytes(16);
        },
        ::testing::HasSubstr("the system's random source"));
}

}  // namespace
