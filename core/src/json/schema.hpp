#pragma once
// The JSON Schema (draft 2020-12) of an agent tool's input record. Each tool
// declares its record's fields in order and gets the schema object every tool
// shares the shape of:
//
//   json::InputSchema("AskInput")
//       .field("question", "What to ask", json::FieldType::string())
//       .field("choices", "", json::FieldType::string_list(), ordered_json::array())
//       .build();
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"

namespace trelvin::json {

inline constexpr std::string_view kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

// A field's type: the schema keywords it brings and the named types it uses.
class FieldType {
public:
    static FieldType string();
    static FieldType optional_string();
    static FieldType boolean();
    // An integer of 0 to 255.
    static FieldType u8();
    static FieldType u32();
    static FieldType optional_u32();
    static FieldType string_list();
    // A list whose elements have `item`'s type.
    static FieldType list_of(const FieldType& item);
    // A named enumeration or record: its schema stands once under "$defs"
    // and the field refers to it with "$ref": "#/$defs/<name>".
    static FieldType named(std::string name, ordered_json schema);
    // A type given by its own schema, written in place.
    static FieldType inline_schema(ordered_json schema);

    // The same type made optional; the field then is not required.
    FieldType optional() const;

    const ordered_json& schema() const { return schema_; }
    bool is_optional() const { return optional_; }
    const std::vector<std::pair<std::string, ordered_json>>& definitions() const { return definitions_; }

private:
    explicit FieldType(ordered_json schema) : schema_(std::move(schema)) {}

    ordered_json schema_;
    bool optional_ = false;
    std::vector<std::pair<std::string, ordered_json>> definitions_;
};

class InputSchema {
public:
    // `title` is the input record's name (AnswerInput, Input, …).
    explicit InputSchema(std::string title) : title_(std::move(title)) {}

    // A field in declaration order; an empty description is left out.
    InputSchema& field(std::string name, std::string description, FieldType type);
    // A field with a default value: not required, "default" after its type.
    InputSchema& field(std::string name, std::string description, FieldType type, ordered_json default_value);

    // "$schema", "title", "type", "properties", then "required" and "$defs"
    // when there are any.
    ordered_json build() const;

private:
    struct Entry {
        std::string name;
        std::string description;
        FieldType type;
        std::optional<ordered_json> default_value;
    };
    std::string title_;
    std::vector<Entry> fields_;
};

// The optional form of a type's schema: {"anyOf": [schema, {"type": "null"}]}
// when it holds "$ref", "allOf", "anyOf", "oneOf" or "if"; otherwise "null"
// joins its "type" and "enum", and a "const" becomes an "enum" of the value
// and null.
ordered_json make_optional(ordered_json schema);

// The keyword order of every schema object: "$id", "$schema", "title",
// "description", "type", "format", "properties" (those present), then the
// others as they were added, then "$defs" and "definitions". Subschemas are
// ordered the same way; "default", "examples" and "x-…" values are copied as
// they are. A value that is not an object gives an empty object.
ordered_json order_schema(const ordered_json& schema);

}  // namespace trelvin::json
