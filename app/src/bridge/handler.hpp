#pragma once
// The MCP server behind the tool bridge: answers initialize with the
// system's server information, ping, and tools/list and tools/call for the
// calling tab, whose tool set is built afresh for every request. A failing
// tool is a normal result with isError; a tool set that cannot be built is
// a JSON-RPC error -32603 with its sentence.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "acp/messages.hpp"
#include "bridge/tokens.hpp"
#include "cancel/cancel.hpp"
#include "json/value.hpp"
#include "tools/registry.hpp"
#include "tools/tool_output.hpp"

namespace trelvin::app::bridge {

using json::ordered_json;

// Where the handler gets a tab's tools and gives back what a call produced.
class TabToolsets {
public:
    virtual ~TabToolsets() = default;
    // The calling tab's tools, or the error to answer.
    virtual boost::asio::awaitable<std::expected<tools::ToolRegistry, acp::RequestFailure>> tab_toolset(
        std::optional<Caller> caller) = 0;
    // Awaited with every tool's output before it is answered: records its
    // saving for the tab, hides approval codes. The default keeps it as is.
    virtual boost::asio::awaitable<void> after_tool_call(const std::optional<Caller>&, const std::string&,
                                                         tools::ToolOutput&) {
        co_return;
    }
};

// A request id MCP allows: a string or an integer (never null, a fraction,
// a boolean or a structure).
bool valid_request_id(const ordered_json& id);

// The `instructions` of initialize: how agents work inside the application.
// Whole, and without the sentences that name a tool `offered` says no to.
const std::string& bridge_instructions();
std::string bridge_instructions(const std::function<bool(std::string_view)>& offered);

// The initialize result, with the version agreed for `requested`.
ordered_json bridge_server_info(std::string_view requested_version, std::string instructions);

// content: the text item first (also when empty), then one image item per
// image; isError always present; structuredContent {"value": …} when the
// text is a JSON value other than an object.
ordered_json tool_result_to_mcp(const tools::ToolOutput& output);

class BridgeHandler {
public:
    explicit BridgeHandler(std::shared_ptr<TabToolsets> toolsets) : toolsets_(std::move(toolsets)) {}

    // The answer to one JSON-RPC message; none for notifications and for
    // answers the client sends.
    // `cancel`, when given, fires once the caller no longer waits: a tool
    // that waits (a statement, a fetch) stops then.
    boost::asio::awaitable<std::optional<ordered_json>> handle(std::optional<Caller> caller,
                                                               ordered_json message,
                                                               std::shared_ptr<CancelToken> cancel = nullptr);

private:
    boost::asio::awaitable<ordered_json> list_tools(std::optional<Caller> caller, ordered_json id);
    boost::asio::awaitable<ordered_json> call_tool(std::optional<Caller> caller, ordered_json id,
                                                   ordered_json params, std::shared_ptr<CancelToken> cancel);

    std::shared_ptr<TabToolsets> toolsets_;
};

}  // namespace trelvin::app::bridge
