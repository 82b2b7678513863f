#pragma once
// Reading a tool's input record from its arguments: a JSON object whose keys
// name the record's fields (other keys are ignored), or an array of the
// field values in order. A refusal is the error output "bad input: {}" with
// the reader's message, e.g. "missing field `path`".
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "json/record.hpp"
#include "tools/tool_output.hpp"

namespace trelvin::tools {

template <typename T>
std::expected<T, ToolOutput> read_input(const json::ordered_json& args) {
    auto value = json::from_value<T>(args);
    if (!value) return std::unexpected(error_result("bad input: " + value.error().message()));
    return std::move(*value);
}

template <typename Input, typename Held>
struct ToolCallStart {
    Input input;
    std::shared_ptr<Held> held;
};

// What a tool does first with a call: reads the arguments as its input and
// takes hold of what it holds weakly; else the error answer, "bad input: …"
// or `gone` once that is gone.
template <typename Input, typename Held>
std::expected<ToolCallStart<Input, Held>, ToolOutput> start_tool_call(const json::ordered_json& args,
                                                                      const std::weak_ptr<Held>& weak,
                                                                      std::string_view gone) {
    auto input = read_input<Input>(args);
    if (!input) return std::unexpected(std::move(input.error()));
    auto held = weak.lock();
    if (!held) return std::unexpected(error_result(std::string(gone)));
    return ToolCallStart<Input, Held>{std::move(*input), std::move(held)};
}

}  // namespace trelvin::tools
