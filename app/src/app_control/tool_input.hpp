#pragma once
// What each app-control tool does first with a call: reads the arguments as
// its input and takes hold of its services, or answers why it cannot act.
#include <expected>
#include <memory>
#include <utility>

#include "app_control/services.hpp"
#include "json/value.hpp"
#include "tools/input.hpp"
#include "tools/tool_output.hpp"

namespace trelvin::app::app_control {

template <typename Input>
struct ToolCallStart {
    Input input;
    std::shared_ptr<AppControlServices> services;
};

// The error answer "bad input: …" when the arguments do not read as `Input`,
// "The app is closing." once the services are gone.
template <typename Input>
std::expected<ToolCallStart<Input>, tools::ToolOutput> start_tool_call(
    const json::ordered_json& args, const std::weak_ptr<AppControlServices>& services) {
    auto input = tools::read_input<Input>(args);
    if (!input) return std::unexpected(std::move(input.error()));
    auto held = services.lock();
    if (!held) return std::unexpected(tools::error_result("The app is closing."));
    return ToolCallStart<Input>{std::move(*input), std::move(held)};
}

}  // namespace trelvin::app::app_control
