/*
 * Holds a request's tools in a map sorted by name and routes calls to them. call_tool finds the
 * tool at once and returns an awaitable that owns all it needs.
 */
#include "tools/registry.hpp"

#include <algorithm>

namespace trelvin::tools {
namespace {

// Gives a ready result the same awaitable type as a real call.
boost::asio::awaitable<ToolOutput> answer(ToolOutput output) { co_return output; }

// Taking the tool by value puts a share of it in the coroutine frame, so it outlives its own call
// even if it is replaced or removed meanwhile.
boost::asio::awaitable<ToolOutput> run(std::shared_ptr<AgentTool> tool, json::ordered_json args,
                                       calls::CallContext context) {
    co_return co_await tool->call(std::move(args), std::move(context));
}

}  // namespace

void ToolRegistry::register_tool(std::shared_ptr<AgentTool> tool) {
    // The name is taken first because the next line moves `tool` away.
    std::string name = tool->name();
    tools_.insert_or_assign(std::move(name), std::move(tool));
}

void ToolRegistry::retain_tools(const std::vector<std::string>& names) {
    std::erase_if(tools_, [&](const auto& entry) {
        return std::find(names.begin(), names.end(), entry.first) == names.end();
    });
}

std::vector<ToolDefinition> ToolRegistry::list_tool_definitions() const {
    std::vector<ToolDefinition> out;
    out.reserve(tools_.size());
    for (const auto& [name, tool] : tools_)
        out.push_back({tool->name(), tool->description(), tool->input_schema()});
    return out;
}

// A plain function, not a coroutine: `name` is used only before it returns, so the caller's string
// need not outlive the call.
boost::asio::awaitable<ToolOutput> ToolRegistry::call_tool(const std::string& name, json::ordered_json args,
                                                           calls::CallContext context) const {
    // Looked up now, not when the result is awaited.
    auto it = tools_.find(name);
    if (it == tools_.end()) return answer(error_result("unknown tool " + name));
    return run(it->second, std::move(args), std::move(context));
}

std::vector<std::string> ToolRegistry::names() const {
    std::vector<std::string> out;
    for (const auto& [name, _] : tools_) out.push_back(name);
    return out;
}

std::shared_ptr<AgentTool> ToolRegistry::find(const std::string& name) const {
    auto it = tools_.find(name);
    return it == tools_.end() ? nullptr : it->second;
}

}  // namespace trelvin::tools
