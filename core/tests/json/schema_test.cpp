/*
 * Pins the exact JSON Schema text that the input builder, make_optional and order_schema produce.
 * The builder is fed by chained field calls ending in build, and its result is written as compact
 * text, so a key that moves fails a test just as a wrong value does. The two rewriting functions
 * are also run on hand-written JSON, for shapes the builder tests do not make. The tests share no
 * state.
 */
#include <gtest/gtest.h>

#include "json/schema.hpp"
#include "json/writer.hpp"

namespace trelvin::json {
namespace {

std::string compact(const ordered_json& v) { return write_compact(v).value(); }

std::vector<std::string> keys(const ordered_json& v) {
    std::vector<std::string> out;
    for (const auto& [k, _] : v.items()) out.push_back(k);
    return out;
}

// Makes a fresh value on each call, so a schema that uses it twice receives two separately built
// types with the same name and body.
FieldType decision() {
    return FieldType::named("Decision", {{"type", "string"}, {"enum", {"approve", "deny", "ask_human"}}});
}

TEST(JsonSchema, BuildsTheWholeShapeInTheFixedOrder) {
    ordered_json schema = InputSchema("AnswerInput")
                              .field("request", "Id of the request", FieldType::string())
                              .field("decision", "", decision())
                              .field("again", "Same enumeration twice", decision())
                              .field("reason", "Why", FieldType::string(), "")
                              .field("note", "", FieldType::optional_string())
                              .field("limit", "How many", FieldType::optional_u32())
                              .field("count", "", FieldType::u32(), 3)
                              .field("choices", "", FieldType::string_list(), ordered_json::array())
                              .field("force", "", FieldType::boolean(), false)
                              .build();
    // A field lands in required when it has no default and does not admit null. So count, with
    // default 3, stays out, and so does reason, whose empty string still counts as a default and
    // is written. An empty description leaves no key. Both uses of the enumeration refer to a
    // single entry in $defs.
    EXPECT_EQ(
        compact(schema),
        R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"AnswerInput","type":"object",)"
        R"("properties":{)"
        R"("request":{"description":"Id of the request","type":"string"},)"
        R"("decision":{"$ref":"#/$defs/Decision"},)"
        R"("again":{"description":"Same enumeration twice","$ref":"#/$defs/Decision"},)"
        R"("reason":{"description":"Why","type":"string","default":""},)"
        R"("note":{"type":["string","null"]},)"
        R"("limit":{"description":"How many","type":["integer","null"],"format":"uint32","minimum":0},)"
        R"("count":{"type":"integer","format":"uint32","minimum":0,"default":3},)"
        R"("choices":{"type":"array","items":{"type":"string"},"default":[]},)"
        R"("force":{"type":"boolean","default":false}},)"
        R"("required":["request","decision","again"],)"
        R"("$defs":{"Decision":{"type":"string","enum":["approve","deny","ask_human"]}}})");
}

TEST(JsonSchema, EightBitIntegersAreBoundedAndMayBeNull) {
    ordered_json schema = InputSchema("StartInput")
                              .field("rounds", "", FieldType::u8())
                              .field("max_rounds", "", FieldType::u8().optional(), nullptr)
                              .build();
    // The range 0 to 255 stays in place beside the null type. A nullptr default is a default of
    // null and is written out, unlike a field given no default, which gets no such key.
    EXPECT_EQ(compact(schema["properties"]),
              R"({"rounds":{"type":"integer","format":"uint8","minimum":0,"maximum":255},)"
              R"("max_rounds":{"type":["integer","null"],"format":"uint8","minimum":0,"maximum":255,)"
              R"("default":null}})");
    EXPECT_EQ(compact(schema["required"]), R"(["rounds"])");
}

TEST(JsonSchema, NoRequiredWhenEveryFieldIsOptionalOrDefaulted) {
    ordered_json schema = InputSchema("Input")
                              .field("a", "", FieldType::optional_string())
                              .field("b", "", FieldType::boolean(), false)
                              .build();
    // The required key is missing altogether, not present with an empty list. The parentheses keep
    // the macro from splitting the vector at its commas.
    EXPECT_EQ(keys(schema), (std::vector<std::string>{"$schema", "title", "type", "properties"}));
}

TEST(JsonSchema, ARecordWithoutFieldsIsJustAnObject) {
    EXPECT_EQ(
        compact(InputSchema("NoInput").build()),
        R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"NoInput","type":"object"})");
}

TEST(JsonSchema, OptionalNamedTypeWrapsTheReferenceInAnyOf) {
    ordered_json schema = InputSchema("Input").field("d", "Pick", decision().optional()).build();
    // A reference has no type list that could take null, so null goes in as a second branch. The
    // description stays outside the branches, on the field itself.
    EXPECT_EQ(compact(schema["properties"]["d"]),
              R"({"description":"Pick","anyOf":[{"$ref":"#/$defs/Decision"},{"type":"null"}]})");
    // Asked with contains, because operator[] on a non-const object would insert the missing key
    // as null.
    EXPECT_FALSE(schema.contains("required"));
    EXPECT_TRUE(schema["$defs"].contains("Decision"));
}

TEST(JsonSchema, ListsOfNamedRecordsDefineTheRecordOnce) {
    FieldType task =
        FieldType::named("Task", {{"type", "object"}, {"properties", {{"title", {{"type", "string"}}}}}});
    ordered_json schema = InputSchema("Input").field("tasks", "", FieldType::list_of(task)).build();
    EXPECT_EQ(compact(schema["properties"]["tasks"]), R"({"type":"array","items":{"$ref":"#/$defs/Task"}})");
    EXPECT_EQ(compact(schema["$defs"]),
              R"({"Task":{"type":"object","properties":{"title":{"type":"string"}}}})");
}

struct OptionalCase {
    const char* schema;
    const char* optional;
};

class MakeOptional : public testing::TestWithParam<OptionalCase> {};

TEST_P(MakeOptional, FollowsTheFirstRuleThatFits) {
    EXPECT_EQ(compact(make_optional(ordered_json::parse(GetParam().schema))), GetParam().optional);
}

// A reference or a oneOf is wrapped; a plain type turns into a list in place, and a list gains
// null just once. An enum needs null among its values as well as in its type, because a value must
// satisfy both keywords. A const admits one value, so it gives way to an enum of that value and
// null.
INSTANTIATE_TEST_SUITE_P(
    Rules, MakeOptional,
    testing::Values(
        OptionalCase{R"({"$ref":"#/$defs/X"})", R"({"anyOf":[{"$ref":"#/$defs/X"},{"type":"null"}]})"},
        OptionalCase{R"({"oneOf":[{"type":"string"}]})",
                     R"({"anyOf":[{"oneOf":[{"type":"string"}]},{"type":"null"}]})"},
        OptionalCase{R"({"type":"string","minLength":1})", R"({"type":["string","null"],"minLength":1})"},
        OptionalCase{R"({"type":["string","integer"]})", R"({"type":["string","integer","null"]})"},
        OptionalCase{R"({"type":["string","null"]})", R"({"type":["string","null"]})"},
        OptionalCase{R"({"type":"string","enum":["a","b"]})",
                     R"({"type":["string","null"],"enum":["a","b",null]})"},
        OptionalCase{R"({"enum":["a",null]})", R"({"enum":["a",null]})"},
        OptionalCase{R"({"const":"a","description":"d"})", R"({"description":"d","enum":["a",null]})"}));

TEST(JsonSchema, OrderingPutsKnownKeywordsFirstAndDefinitionsLast) {
    ordered_json scrambled = ordered_json::parse(
        R"({"$defs":{"A":{"enum":["x"],"type":"string","title":"A"}},"required":["a"],)"
        R"("properties":{"a":{"default":{"z":1,"type":"x"},"x-extra":{"b":1,"$id":2},"type":"string","description":"d"}},)"
        R"("type":"object","title":"T","$schema":"s","definitions":{},"minProperties":1,"$id":"i"})");
    // The sort reaches into properties and definitions, where description moves ahead of type. It
    // stops at plain data: the default keeps z before type, and x-extra keeps b before $id,
    // although type and $id are keywords. minProperties comes after required but before both
    // definition blocks.
    EXPECT_EQ(
        compact(order_schema(scrambled)),
        R"({"$id":"i","$schema":"s","title":"T","type":"object",)"
        R"("properties":{"a":{"description":"d","type":"string","default":{"z":1,"type":"x"},"x-extra":{"b":1,"$id":2}}},)"
        R"("required":["a"],"minProperties":1,)"
        R"("$defs":{"A":{"title":"A","type":"string","enum":["x"]}},"definitions":{}})");
    EXPECT_EQ(order_schema(true), ordered_json::object());
}

}  // namespace
}  // namespace trelvin::json
