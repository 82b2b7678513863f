/*
 * Builds the JSON Schema of an object from a list of described fields and puts its keywords in a
 * fixed order. A FieldType carries a schema fragment, the definitions its references need and
 * whether the field may be absent; wrapping it in a list or making it optional takes the
 * definitions along. InputSchema gathers fields in call order, and build merges their fragments
 * and definitions into one object. The last step, order_schema, walks the result recursively, so
 * build can set keywords in any order.
 */
#include "json/schema.hpp"

#include <algorithm>
#include <array>

namespace trelvin::json {

namespace {

// The position in these two lists is the position in the output; keywords in neither list keep
// their own order in between.
constexpr std::array<std::string_view, 7> kFirstKeywords = {"$id",  "$schema", "title",     "description",
                                                            "type", "format",  "properties"};
constexpr std::array<std::string_view, 2> kLastKeywords = {"$defs", "definitions"};
// Keywords whose value is one schema, or a list of schemas.
constexpr std::array<std::string_view, 11> kSubschemaKeywords = {"items",
                                                                 "additionalProperties",
                                                                 "not",
                                                                 "if",
                                                                 "then",
                                                                 "else",
                                                                 "contains",
                                                                 "propertyNames",
                                                                 "unevaluatedItems",
                                                                 "unevaluatedProperties",
                                                                 "additionalItems"};
constexpr std::array<std::string_view, 4> kSchemaListKeywords = {"anyOf", "allOf", "oneOf", "prefixItems"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

// Declared ahead because order_value and order_object call each other, one step for each level of
// nesting.
ordered_json order_object(const ordered_json& schema);

// Decides by keyword whether a value holds schemas. Values under default, examples and x- keys are
// plain data: a default object with a key named "type" must not have its keys moved.
ordered_json order_value(std::string_view key, const ordered_json& value) {
    if (key == "default" || key == "examples" || key.starts_with("x-")) return value;
    if ((key == "properties" || key == "$defs" || key == "definitions") && value.is_object()) {
        ordered_json out = ordered_json::object();
        // The keys here are names, not keywords, so they keep their order and a field called
        // "default" still has its schema ordered.
        for (const auto& [name, schema] : value.items()) out[name] = order_object(schema);
        return out;
    }
    // A value that is not an object passes through order_object unchanged, which keeps
    // "additionalProperties": false intact.
    if (listed(kSubschemaKeywords, key)) return order_object(value);
    if (listed(kSchemaListKeywords, key) && value.is_array()) {
        ordered_json out = ordered_json::array();
        for (const auto& schema : value) out.push_back(order_object(schema));
        return out;
    }
    return value;
}

// Schemas that are not objects (true, false) stay as they are.
ordered_json order_object(const ordered_json& schema) {
    if (!schema.is_object()) return schema;
    ordered_json out = ordered_json::object();
    // Copies one keyword if the schema has it and does nothing otherwise.
    auto put = [&](std::string_view key) {
        auto it = schema.find(key);
        if (it != schema.end()) out[std::string(key)] = order_value(key, *it);
    };
    for (auto key : kFirstKeywords) put(key);
    // Keywords of both lists are skipped. A last keyword written here would stay in the middle,
    // since ordered_json leaves an existing key where it is when it is assigned again.
    for (const auto& [key, value] : schema.items()) {
        if (!listed(kFirstKeywords, key) && !listed(kLastKeywords, key)) out[key] = order_value(key, value);
    }
    for (auto key : kLastKeywords) put(key);
    return out;
}

}  // namespace

FieldType FieldType::string() { return FieldType(ordered_json{{"type", "string"}}); }

FieldType FieldType::optional_string() { return string().optional(); }

FieldType FieldType::boolean() { return FieldType(ordered_json{{"type", "boolean"}}); }

// The bounds are the ones the u8 read accepts, 0 to 255.
FieldType FieldType::u8() {
    return FieldType(
        ordered_json{{"type", "integer"}, {"format", "uint8"}, {"minimum", 0}, {"maximum", 255}});
}

FieldType FieldType::u32() {
    return FieldType(ordered_json{{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}});
}

FieldType FieldType::optional_u32() { return u32().optional(); }

FieldType FieldType::string_list() { return list_of(string()); }

// Definitions are copied so that a $ref inside `items` still resolves. The item's optional mark is
// not: a list of optional strings is itself a required field.
FieldType FieldType::list_of(const FieldType& item) {
    FieldType list(ordered_json{{"type", "array"}, {"items", item.schema_}});
    list.definitions_ = item.definitions_;
    return list;
}

// The schema itself goes into the definitions and the field holds only a reference, such as
// "#/$defs/Mode" for the name Mode. The reference must be built before `name` is moved from.
FieldType FieldType::named(std::string name, ordered_json schema) {
    FieldType type(ordered_json{{"$ref", "#/$defs/" + name}});
    type.definitions_.emplace_back(std::move(name), std::move(schema));
    return type;
}

FieldType FieldType::inline_schema(ordered_json schema) { return FieldType(std::move(schema)); }

// Works on a copy, so the original stays required. The schema then admits null, and the mark makes
// build leave the field out of "required".
FieldType FieldType::optional() const {
    FieldType type = *this;
    type.schema_ = make_optional(schema_);
    type.optional_ = true;
    return type;
}

InputSchema& InputSchema::field(std::string name, std::string description, FieldType type) {
    fields_.push_back({std::move(name), std::move(description), std::move(type), std::nullopt});
    return *this;
}

InputSchema& InputSchema::field(std::string name, std::string description, FieldType type,
                                ordered_json default_value) {
    fields_.push_back({std::move(name), std::move(description), std::move(type), std::move(default_value)});
    return *this;
}

ordered_json InputSchema::build() const {
    ordered_json schema = {{"type", "object"}};
    ordered_json properties = ordered_json::object();
    ordered_json required = ordered_json::array();
    ordered_json defs = ordered_json::object();
    for (const Entry& f : fields_) {
        // Fields of the same named type share one entry. The first definition of a name is kept,
        // so a name must stand for the same schema in every field.
        for (const auto& [name, definition] : f.type.definitions())
            if (!defs.contains(name)) defs[name] = definition;
        ordered_json property = f.type.schema();
        if (!f.description.empty()) property["description"] = f.description;
        if (f.default_value) property["default"] = *f.default_value;
        properties[f.name] = std::move(property);
        // A default or an optional type makes a field omissible: u32() alone is listed as
        // required, u32() with a default of 10 is not.
        if (!f.default_value && !f.type.is_optional()) required.push_back(f.name);
    }
    // A record without fields is just an object.
    if (!fields_.empty()) schema["properties"] = std::move(properties);
    // Empty "required" and "$defs" are left out rather than written as [] or {}.
    if (!required.empty()) schema["required"] = std::move(required);
    if (!defs.empty()) schema["$defs"] = std::move(defs);
    schema["title"] = title_;
    schema["$schema"] = kSchemaDialect;
    // The ordered result runs $schema, title, type, properties, required, $defs.
    return order_schema(schema);
}

// Widens a schema in place where its keywords allow it and otherwise wraps it in an anyOf with a
// null type. A schema such as {} comes back unchanged, as it already admits null.
ordered_json make_optional(ordered_json schema) {
    if (!schema.is_object()) return {{"anyOf", {std::move(schema), {{"type", "null"}}}}};
    // Adding null to "type" would not help beside these keywords, because null would still have to
    // satisfy them as well.
    for (const char* key : {"$ref", "allOf", "anyOf", "oneOf", "if"}) {
        if (schema.contains(key)) return {{"anyOf", {std::move(schema), {{"type", "null"}}}}};
    }
    if (auto it = schema.find("type"); it != schema.end()) {
        // "string" becomes ["string", "null"]; a type that already names null is left alone, so a
        // second call adds nothing.
        if (it->is_string() && *it != "null") {
            *it = ordered_json::array({*it, "null"});
        } else if (it->is_array() && std::find(it->begin(), it->end(), "null") == it->end()) {
            it->push_back("null");
        }
    }
    // Widening the type is not enough when the values are fixed. {"type": "string", "const": "a"}
    // ends as {"type": ["string", "null"], "enum": ["a", null]}.
    if (auto it = schema.find("const"); it != schema.end()) {
        // Copied first, because erasing "const" destroys the value `it` refers to.
        ordered_json value = *it;
        schema.erase("const");
        schema["enum"] = ordered_json::array({std::move(value), nullptr});
    } else if (auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
        if (std::find(e->begin(), e->end(), nullptr) == e->end()) e->push_back(nullptr);
    }
    return schema;
}

// At the top a value that is not an object gives an empty object, whereas nested ones are kept as
// they are.
ordered_json order_schema(const ordered_json& schema) {
    if (!schema.is_object()) return ordered_json::object();
    return order_object(schema);
}

}  // namespace trelvin::json
