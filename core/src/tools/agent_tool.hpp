#pragma once
// The one interface of every tool the system offers to agents, whichever
// subsystem defines it. Tools are shared objects: calls may run at once, on
// any thread of the runtime, and a tool that keeps state guards it itself.
#include <boost/asio/awaitable.hpp>
#include <string>

#include "calls/call_context.hpp"
#include "json/value.hpp"
#include "tools/tool_output.hpp"

namespace trelvin::tools {

class AgentTool {
public:
    virtual ~AgentTool() = default;

    virtual std::string name() const = 0;
    virtual std::string description() const = 0;
    // The JSON Schema of the input record, built afresh at every call.
    virtual json::ordered_json input_schema() const = 0;
    // Never fails as a call: unreadable arguments and every other failure
    // come back as an error output.
    virtual boost::asio::awaitable<ToolOutput> call(json::ordered_json args, calls::CallContext context) = 0;
};

}  // namespace trelvin::tools
