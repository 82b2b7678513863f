#pragma once
// Reading a tool's input record from its arguments: a JSON object whose keys
// name the record's fields (other keys are ignored), or an array of the
// field values in order. A refusal is the error output "bad input: {}" with
// the reader's message, e.g. "missing field `path`".
#include <expected>

#include "json/record.hpp"
#include "tools/tool_output.hpp"

namespace trelvin::tools {

template <typename T>
std::expected<T, ToolOutput> read_input(const json::ordered_json& args) {
    auto value = json::from_value<T>(args);
    if (!value) return std::unexpected(error_result("bad input: " + value.error().message()));
    return std::move(*value);
}

}  // namespace trelvin::tools
