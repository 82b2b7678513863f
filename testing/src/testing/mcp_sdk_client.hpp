#pragma once
// MCP's own TypeScript SDK as a client of the tool bridge (testing/mcp_sdk).
#include <string>
#include <vector>

#include "json/value.hpp"

namespace trelvin::testing {

// Whether node and the SDK that scripts/setup installs are both there.
bool mcp_sdk_ready();

// What the client printed after running `steps` ("list", or a JSON object
// {"call": name, "arguments": {...}}) at `url` with `token`, or {"error": …}.
json::ordered_json run_mcp_sdk_client(const std::string& url, const std::string& token,
                                      const std::vector<std::string>& steps);

// `per_tab` SDK clients for each (tab, token) at once, each calling
// `whoami` and expecting its tab, or calling `tool` and expecting no error:
// {"ok": n, "failed": n, "failures": [...]}.
json::ordered_json run_mcp_sdk_crowd(const std::string& url, int per_tab,
                                     const std::vector<std::pair<std::string, std::string>>& tabs,
                                     const std::string& tool = "");

// A step calling `tool` with `arguments`.
std::string mcp_sdk_call(const std::string& tool, const json::ordered_json& arguments);

}  // namespace trelvin::testing
