#pragma once
// The see_app agent tool: the window describes, as text, what the person
// sees on screen, and the agent reads that instead of asking what "this"
// means. No picture of the window is taken on this system.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "app_control/services.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "tools/agent_tool.hpp"

namespace trelvin::app::app_control::see_tool {

inline constexpr std::string_view kSeeAppCommand = "see_app";
inline constexpr std::chrono::seconds kSeeAppLimit{5};
inline constexpr std::string_view kNotDescribed =
    "The window did not describe itself (still loading, or signed out).";
inline constexpr std::string_view kOtherTab = "The person is looking at another tab, not yours";
inline constexpr std::string_view kNoScreenshotReason = "screenshots are macOS only for now";

struct Input {
    bool screenshot = false;
};
json::ReadResult<void> read_value(const json::Node& node, Input& out);

std::string see_app_description();
json::ordered_json see_app_input_schema();

std::shared_ptr<tools::AgentTool> make_see_app_tool(std::weak_ptr<AppControlServices> services);

}  // namespace trelvin::app::app_control::see_tool
