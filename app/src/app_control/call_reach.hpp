#pragma once
// What an agent's `call` may reach beyond the commands refused outright:
// another tab's conversation, checkpoints or sub-agents only when that tab is
// the caller's own or one it is proven to have opened; images in its own
// folder; a connection of its own, never over one the person made nor on a
// database file of the app's own folders; a clone never into the places the
// system starts programs from.
#include <boost/asio/awaitable.hpp>

#include <filesystem>

#include <optional>
#include <string>
#include <string_view>

#include "app_control/tool.hpp"
#include "json/value.hpp"
#include "sql_workspace/connection_form.hpp"

namespace trelvin::app::app_control {

// The refusal of the call, with its arguments as they will be sent; none
// when it may go to the window.
boost::asio::awaitable<std::optional<std::string>> reach_refusal(Call& call, std::string_view command,
                                                                 const json::ordered_json& args);

// Whether reach_refusal judges the command on every road (the reads of
// another tab's conversation, checkpoints and sub-agents), not only in
// app control's own `call`.
bool reach_checked_everywhere(std::string_view command);

// The window's result cut to what the caller may read: `checkpoints` keeps
// only those of its own tab and the tabs it opened. A tab `create_agent`
// made joins the caller's family.
boost::asio::awaitable<json::ordered_json> reachable_result(Call& call, std::string_view command,
                                                            json::ordered_json result);

inline constexpr std::string_view kChangesPersonsConnection =
    "Changing a connection the person made is the person's to do, not an agent's.";

// An agent's new connection: never over one that exists (or a rename of
// one), never on a database file in the app's configuration or data folders.
boost::asio::awaitable<std::optional<std::string>> agent_connection_refusal(
    AppControlServices& services, const sql_workspace::NewConnection& form);

inline constexpr std::string_view kOwnImagesOnly = "`read_chat_image` reads images in your own folder only.";

// An agent's chat image: only one in its own tab's folder.
boost::asio::awaitable<std::optional<std::string>> chat_image_refusal(AppControlServices& services,
                                                                      const std::string& tab,
                                                                      std::string path);

// The refusal of a clone into `target` (a folder the clone creates or
// fills): in or under a place the system starts programs from, or in the
// app's configuration or data folders. None when it may go there.
std::optional<std::string> clone_target_refusal(const std::filesystem::path& target);

}  // namespace trelvin::app::app_control
