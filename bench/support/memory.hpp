#pragma once
// This process's resident memory, and its peak while some work runs,
// sampled by a helper thread every few milliseconds.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace trelvin::bench {

inline double rss_bytes() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// How far resident memory rose above its level at the start while `work` ran.
template <typename F>
double rss_growth_while(F&& work) {
    const double before = rss_bytes();
    std::atomic<double> peak = before;
    std::atomic<bool> done = false;
    {
        std::jthread sampler([&] {
            while (!done) {
                const double now = rss_bytes();
                if (now > peak) peak = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        work();
        done = true;
    }
    return std::max(0.0, std::max(peak.load(), rss_bytes()) - before);
}

}  // namespace trelvin::bench
