/*
 * Holds one process-wide list of routes, which set_test_routes replaces whole and test_route_lines
 * hands out as a copy, both under one mutex.
 */
#include "http/test_routes.hpp"

#include <fmt/format.h>

#include <mutex>

#include "http/client.hpp"

namespace trelvin::http {

namespace {

std::mutex routes_mutex;
std::vector<std::string> route_lines;  // guarded by routes_mutex

}  // namespace

void set_test_routes(std::vector<TestRoute> routes) {
    // Formatted before locking, so the mutex is held only for the assignment.
    std::vector<std::string> lines;
    for (const TestRoute& route : routes)
        lines.push_back(fmt::format("{}:443:127.0.0.1:{}", route.host, route.port));
    std::lock_guard lock(routes_mutex);
    route_lines = std::move(lines);
}

namespace detail {

std::vector<std::string> test_route_lines() {
    std::lock_guard lock(routes_mutex);
    return route_lines;
}

}  // namespace detail

}  // namespace trelvin::http
