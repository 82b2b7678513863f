#pragma once
// The app_control agent tool: an agent drives the application for the
// person, as the person would with the window. One call runs one action on
// behalf of the calling tab and answers one sentence.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_control/services.hpp"
#include "app_control/tool_settings.hpp"
#include "calls/call_context.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "tools/agent_tool.hpp"

namespace trelvin::app::app_control {

inline constexpr std::string_view kAppCommandEvent = "app-command";
// The window's handler of `ui`: it answers false for a palette command it
// does not carry out.
inline constexpr std::string_view kAppCommandRequest = "app_command";

struct Input {
    std::string action;
    std::optional<json::ordered_json> args;
    std::optional<std::string> repo;
    std::optional<std::string> name;
    std::optional<std::string> folder;
    std::optional<std::string> command;
    std::optional<std::string> key;
    std::optional<std::string> value;
    std::optional<std::string> tab;
};
json::ReadResult<void> read_value(const json::Node& node, Input& out);

std::string app_control_description();
json::ordered_json app_control_input_schema();

// An action's sentence; `error` when it failed or was refused.
struct Answer {
    std::string text;
    bool error = false;
};
inline Answer fail(std::string text) { return {std::move(text), true}; }
inline Answer succeed(std::string text) { return {std::move(text), false}; }

// What one call acts through.
struct Call {
    std::shared_ptr<AppControlServices> services;
    calls::CallContext context;
    ToolSettings settings;
    // The trimmed action, as every message names it.
    std::string action;
};

boost::asio::awaitable<Answer> run_app_control(const Input& input, Call& call);

// The trimmed value, or "`{field}` is required for {action}.".
std::expected<std::string, std::string> required_field(const std::optional<std::string>& value,
                                                       std::string_view field, std::string_view action);
// The named folder resolved under home, else the calling tab's folder.
boost::asio::awaitable<std::expected<std::filesystem::path, std::string>> action_folder(
    Call& call, const std::optional<std::string>& folder);

struct NamedTab {
    std::string id;
    std::string agent_name;
};
boost::asio::awaitable<std::expected<NamedTab, std::string>> tab_by_agent_name(
    Call& call, const std::optional<std::string>& tab);
// "session-event" with the tab's record when it is still open; the rail saved
// either way. Nothing is reported back.
boost::asio::awaitable<void> announce_tab_change(AppControlServices& services, const std::string& tab);

// Sends "app-command" to the main window; to every window when no main
// window is wired.
std::expected<void, std::string> emit_to_main_window(AppControlServices& services,
                                                     json::ordered_json payload);

std::shared_ptr<tools::AgentTool> make_app_control_tool(std::weak_ptr<AppControlServices> services);

}  // namespace trelvin::app::app_control
