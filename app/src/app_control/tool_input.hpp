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
    auto started = tools::start_tool_call<Input>(args, services, "The app is closing.");
    if (!started) return std::unexpected(std::move(started.error()));
    return ToolCallStart<Input>{std::move(started->input), std::move(started->held)};
}

}  // namespace trelvin::app::app_control
