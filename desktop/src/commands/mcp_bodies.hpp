/*
 * Declares the coroutines that read and change the MCP settings, each taking the host handle first
 * and answering with a CommandResult. Parameters are passed by value, because a coroutine stores a
 * reference parameter as a reference, which could dangle if the caller's argument were gone while
 * the body is suspended.
 */
#pragma once
// The bodies of the MCP settings rows, on the managed settings host.
#include <boost/asio/awaitable.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/mcp_settings.hpp"
#include "ipc/call.hpp"
#include "ipc/state_store.hpp"

namespace trelvin::desktop {

using McpHostState = Managed<app::bridge::McpSettingsHost>;

boost::asio::awaitable<CommandResult> mcp_settings_command(McpHostState host);
// A token or env left out is nullopt, which the callee can tell apart from an empty one.
boost::asio::awaitable<CommandResult> mcp_add_command(McpHostState host, std::string name,
                                                      std::string command, std::optional<std::string> token,
                                                      std::optional<std::map<std::string, std::string>> env);
boost::asio::awaitable<CommandResult> mcp_remove_command(McpHostState host, std::string name);
boost::asio::awaitable<CommandResult> mcp_importable_command(McpHostState host);
boost::asio::awaitable<CommandResult> mcp_import_command(McpHostState host, std::vector<std::string> names);
boost::asio::awaitable<CommandResult> mcp_set_enabled_command(McpHostState host, std::string name,
                                                              bool enabled);
boost::asio::awaitable<CommandResult> mcp_set_share_command(McpHostState host, bool share);

}  // namespace trelvin::desktop
