#pragma once
// Wall time of a piece of work, and a benchmark's size from the environment.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <vector>

namespace trelvin::bench {

template <typename F>
double seconds_of(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The middle value (the upper one of an even count); 0 for none.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The megabytes the variable `name` asks for; `fallback` when unset or not positive.
inline std::size_t size_mb(const char* name, std::size_t fallback) {
    const char* v = std::getenv(name);
    const long mb = v ? std::atol(v) : 0;
    return mb > 0 ? static_cast<std::size_t>(mb) : fallback;
}

}  // namespace trelvin::bench
