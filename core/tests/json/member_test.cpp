#include <gtest/gtest.h>

#include "json/member.hpp"
#include "json/reader.hpp"

namespace trelvin::json {
namespace {

using namespace std::string_view_literals;

struct LookupCase {
    const char* value;
    std::string_view key;
    const char* member;  // the member found, as compact JSON; null: none
    const char* text;    // its text when it is a string; null: none
};

TEST(JsonMember, LooksUpOnlyMembersOfObjectsAndNeverThrows) {
    const LookupCase cases[] = {
        {R"({"a":"x","b":1})", "a", R"("x")", "x"},
        {R"({"a":"x","b":1})", "b", "1", nullptr},
        {R"({"a":"x"})", "c", nullptr, nullptr},
        {R"({"a":null})", "a", "null", nullptr},
        {R"({"a":{"b":"y"}})", "b", nullptr, nullptr},  // only the top level
        // The whole key counts, including what follows a NUL byte.
        {R"({"a":"x"})", "a\0b"sv, nullptr, nullptr},
        {R"({"a\u0000b":"x"})", "a\0b"sv, R"("x")", "x"},
        {R"({"a\u0000b":"x"})", "a", nullptr, nullptr},
        // Anything in place of an object has no members.
        {R"(["a","x"])", "a", nullptr, nullptr},
        {R"("a")", "a", nullptr, nullptr},
        {"null", "a", nullptr, nullptr},
        {"7", "a", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << " [" << c.key << "]");
        auto value = read(c.value);
        ASSERT_TRUE(value) << value.error().message();
        const ordered_json* found = find_member(*value, c.key);
        ASSERT_EQ(found != nullptr, c.member != nullptr);
        if (found) {
            EXPECT_EQ(found->dump(), c.member);
        }
        const std::string* text = find_string_member(*value, c.key);
        ASSERT_EQ(text != nullptr, c.text != nullptr);
        if (text) {
            EXPECT_EQ(*text, c.text);
        }
        EXPECT_EQ(string_member(*value, c.key), c.text ? std::optional<std::string>(c.text) : std::nullopt);
    }
}

TEST(JsonMember, PointsIntoTheValueItself) {
    ordered_json value = {{"a", "x"}};
    EXPECT_EQ(find_member(value, "a"), &value["a"]);
    EXPECT_EQ(find_string_member(value, "a"), &value["a"].get_ref<const std::string&>());
}

}  // namespace
}  // namespace trelvin::json
