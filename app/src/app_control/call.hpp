#pragma once
// app_control's `call` and `commands`: one catalogued application command run
// through the main window, with the person's decisions kept from the agent,
// and the list of everything an agent may call, run or change.
#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app_control/invoke.hpp"
#include "app_control/tool.hpp"
#include "json/value.hpp"

namespace trelvin::app::app_control {

// Longest JSON text a call answers whole.
inline constexpr std::size_t kCallAnswerLimit = 20000;
inline constexpr std::size_t kRefusedCommandCount = 138;
inline constexpr std::size_t kOpenBesideMatchLimit = 20;

// The commands that are the person's to do, never an agent's; matched
// exactly, before the catalogue.
const std::array<std::string_view, kRefusedCommandCount>& refused_commands();
bool is_refused_command(std::string_view command);

// The refusal when the command would change how much a tab may do without
// asking; none when it passes.
std::optional<std::string> guard_level_change(std::string_view command, const json::ordered_json& args);

// The window's result as the agent reads it: "done" for null, else the
// pretty JSON text, cut on a character boundary past the limit.
std::string call_answer_text(const json::ordered_json& result);

// The request table the desktop installed; none without a window channel.
WindowRequests* window_requests(AppControlServices& services);

boost::asio::awaitable<Answer> call_command(const Input& input, Call& call);
boost::asio::awaitable<Answer> list_commands(Call& call);

}  // namespace trelvin::app::app_control
