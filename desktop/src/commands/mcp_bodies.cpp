/*
 * Forwards each MCP settings call to its function in app::bridge, on the managed settings host.
 * Each body is a coroutine that takes its arguments by value, so they live in its frame across the
 * co_await, and moves the strings, lists and maps on. Nothing is checked here: what the bridge
 * returns is the command's result.
 */
#include "commands/mcp_bodies.hpp"

#include <utility>

#include "bridge/mcp_import.hpp"

namespace trelvin::desktop {

namespace bridge = app::bridge;

boost::asio::awaitable<CommandResult> mcp_settings_command(McpHostState host) {
    // The handle is a parameter kept in this frame, so it stays alive until the awaited call is
    // over.
    co_return co_await bridge::mcp_settings(*host);
}

boost::asio::awaitable<CommandResult> mcp_add_command(McpHostState host, std::string name,
                                                      std::string command, std::optional<std::string> token,
                                                      std::optional<std::map<std::string, std::string>> env) {
    co_return co_await bridge::mcp_add(*host, std::move(name), std::move(command), std::move(token),
                                       std::move(env));
}

boost::asio::awaitable<CommandResult> mcp_remove_command(McpHostState host, std::string name) {
    co_return co_await bridge::mcp_remove(*host, std::move(name));
}

boost::asio::awaitable<CommandResult> mcp_importable_command(McpHostState host) {
    co_return co_await bridge::mcp_importable(*host);
}

boost::asio::awaitable<CommandResult> mcp_import_command(McpHostState host, std::vector<std::string> names) {
    // An empty list is not turned away here; mcp_import gets it as it is.
    co_return co_await bridge::mcp_import(*host, std::move(names));
}

boost::asio::awaitable<CommandResult> mcp_set_enabled_command(McpHostState host, std::string name,
                                                              bool enabled) {
    co_return co_await bridge::mcp_set_enabled(*host, std::move(name), enabled);
}

boost::asio::awaitable<CommandResult> mcp_set_share_command(McpHostState host, bool share) {
    co_return co_await bridge::mcp_set_share(*host, share);
}

}  // namespace trelvin::desktop
