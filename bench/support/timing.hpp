#pragma once
// Wall time of a piece of work, and a benchmark's size from the environment.
#include <chrono>
#include <cstddef>
#include <cstdlib>

namespace trelvin::bench {

template <typename F>
double seconds_of(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The megabytes the variable `name` asks for; `fallback` when unset or not positive.
inline std::size_t size_mb(const char* name, std::size_t fallback) {
    const char* v = std::getenv(name);
    const long mb = v ? std::atol(v) : 0;
    return mb > 0 ? static_cast<std::size_t>(mb) : fallback;
}

}  // namespace trelvin::bench
