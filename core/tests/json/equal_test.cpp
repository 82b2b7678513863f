// JSON equality: numbers by kind and value, objects whatever their order.
#include "json/equal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.hpp"

namespace {

using trelvin::json::json_equal;
using trelvin::json::ordered_json;

// The text must be one the reader takes, because value() is called without a look at the result.
ordered_json parse(const std::string& text) { return trelvin::json::read(text).value(); }

TEST(JsonEqual, ComparesByKindAndValue) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // The pair -1 and 18446744073709551615 has the same 64 bits, so a comparison that casts one to
    // the other's type would wrongly find them equal.
    const Case cases[] = {
        {"1", "1.0", false},
        {"1.0", "1.0", true},
        {"1", "1", true},
        {"-1", "18446744073709551615", false},
        {R"({"a":1,"b":2})", R"({"b":2,"a":1})", true},
        {R"({"a":1,"b":2})", R"({"a":1})", false},
        {R"({"a":1})", R"({"b":1})", false},
        {"[1,2]", "[2,1]", false},
        {"[1,2]", "[1,2]", true},
        {R"({"x":[{"a":1,"b":[1.5]}]})", R"({"x":[{"b":[1.5],"a":1}]})", true},
        {R"({"x":[{"a":1}]})", R"({"x":[{"a":1.0}]})", false},
        {"null", "false", false},
        {R"("1")", "1", false},
        {"{}", "[]", false},
    };
    // Both orders are tried because a one-sided walk could miss a difference: all members of
    // {"a":1} are also found in {"a":1,"b":2}.
    for (const auto& c : cases) {
        EXPECT_EQ(json_equal(parse(c.a), parse(c.b)), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(json_equal(parse(c.b), parse(c.a)), c.equal) << c.b << " vs " << c.a;
    }
}

TEST(JsonEqual, SignedAndUnsignedIntegersOfOneValueAreEqual) {
    // Values built in code hold signed integers; parsed ones unsigned.
    EXPECT_TRUE(json_equal(ordered_json(std::int64_t{5}), parse("5")));
    // The sign still counts across the two integer kinds.
    EXPECT_FALSE(json_equal(ordered_json(std::int64_t{-5}), parse("5")));
}

}  // namespace
