#pragma once
// The routes of set_test_routes as libcurl's CONNECT_TO lines.
#include <string>
#include <vector>

namespace trelvin::http::detail {

// "host:443:127.0.0.1:port" for each route; empty when no test set any.
std::vector<std::string> test_route_lines();

}  // namespace trelvin::http::detail
