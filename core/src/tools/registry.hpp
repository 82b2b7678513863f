#pragma once
// The tools offered to one request, by name. Tools are listed in the byte
// order of their names (a name that is a prefix of another comes first),
// whatever the order they were registered in; a tool registered under a taken
// name replaces the earlier one.
#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/agent_tool.hpp"

namespace trelvin::tools {

struct ToolDefinition {
    std::string name;
    std::string description;
    json::ordered_json input_schema;
};

class ToolRegistry {
public:
    void register_tool(std::shared_ptr<AgentTool> tool);
    // Keeps the tools named in `names` (unknown names are ignored); an empty
    // list empties the registry.
    void retain_tools(const std::vector<std::string>& names);
    // One definition per tool in listing order; every schema is built anew.
    std::vector<ToolDefinition> list_tool_definitions() const;
    // The tool of exactly this name, its output unchanged; "unknown tool {}"
    // as an error output when there is none. The call holds its own share of
    // the tool, so the registry may go away while it runs.
    boost::asio::awaitable<ToolOutput> call_tool(const std::string& name, json::ordered_json args,
                                                 calls::CallContext context) const;

    std::size_t size() const { return tools_.size(); }
    std::vector<std::string> names() const;
    std::shared_ptr<AgentTool> find(const std::string& name) const;

private:
    // std::string compares as unsigned bytes.
    std::map<std::string, std::shared_ptr<AgentTool>> tools_;
};

}  // namespace trelvin::tools
