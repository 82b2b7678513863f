// A spending cap in its JSON form: both shapes it is read from, what is
// refused, and the written form read back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "caps/cap.hpp"
#include "json/writer.hpp"

namespace trelvin::app::caps {
namespace {

TEST(CapForm, ReadsAnObjectOrAPair) {
    // A missing key reads as zero, an unknown key is ignored and a negative amount in usd is
    // accepted. In a pair the tokens come first. 18446744073709551615 is the largest 64-bit
    // unsigned number; read by way of a double it would be rounded and lost.
    const std::pair<const char*, Cap> cases[] = {
        {R"({"tokens":1000,"usd":2.5})", {1000, 2.5}},
        {R"({"usd":3})", {0, 3.0}},
        {R"({"tokens":7})", {7, 0.0}},
        {R"({})", {0, 0.0}},
        {R"({"note":"x","tokens":1,"usd":-1})", {1, -1.0}},
        {R"([5000, 1.25])", {5000, 1.25}},
        {R"([18446744073709551615, 1e3])", {18446744073709551615u, 1000.0}},
    };
    for (const auto& [text, cap] : cases) {
        auto got = json::from_text<Cap>(text);
        ASSERT_TRUE(got) << text << ": " << got.error().message();
        EXPECT_EQ(*got, cap) << text;
    }
}

TEST(CapForm, RefusesWhatIsNotACap) {
    // Tokens must be a whole number from zero up, and a string is not converted. A null is not the
    // same as a missing key, a repeated key is refused instead of the last one winning, and a list
    // of three is no pair.
    for (const char* text : {R"({"tokens":1.5})", R"({"tokens":-1})", R"({"tokens":"1"})", R"({"usd":null})",
                             R"({"usd":1,"usd":2})", R"([1, 2, 3])", R"("cap")"})
        EXPECT_FALSE(json::from_text<Cap>(text)) << text;
}

TEST(CapForm, WrittenFormReadsBackTheSame) {
    // Both keys are written even when zero, and 5.0 keeps its decimal part.
    const std::pair<Cap, const char*> cases[] = {
        {{0, 5.0}, "{\n  \"tokens\": 0,\n  \"usd\": 5.0\n}"},
        {{250000, 0.1}, "{\n  \"tokens\": 250000,\n  \"usd\": 0.1\n}"},
    };
    for (const auto& [cap, text] : cases) {
        auto written = json::write_pretty(cap_to_value(cap));
        ASSERT_TRUE(written);
        EXPECT_EQ(*written, text);
        EXPECT_EQ(json::from_text<Cap>(*written), cap) << text;
    }
    // JSON has no infinity, so null is written in its place. The reader refuses a null for usd, so
    // this cap is not read back.
    auto infinite = json::write_pretty(cap_to_value({1, std::numeric_limits<double>::infinity()}));
    ASSERT_TRUE(infinite);
    EXPECT_EQ(*infinite, "{\n  \"tokens\": 1,\n  \"usd\": null\n}");
}

}  // namespace
}  // namespace trelvin::app::caps
