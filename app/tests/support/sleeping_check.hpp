#pragma once
// A check that runs for a minute as a real process in its own group, and a
// look in /proc for what is left of that group.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "process/child.hpp"
#include "process/command.hpp"
#include "process/environment.hpp"
#include "review/checks/results.hpp"

namespace trelvin::testing {

// The processes whose group is `group` and that are not zombies.
inline std::vector<int> processes_in_group(int group) {
    std::vector<int> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid pgrp ...: the name may hold spaces.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        int ppid = 0;
        int pgrp = 0;
        rest >> state >> ppid >> pgrp;
        if (pgrp == group && state != "Z") out.push_back(std::stoi(name));
    }
    return out;
}

// Runs `sleep 60` for each check and puts the nth child's group in `groups[n]`.
inline std::function<boost::asio::awaitable<app::review::CheckRun>(std::string)> sleeping_check(
    std::shared_ptr<std::vector<std::atomic<int>>> groups,
    std::shared_ptr<std::atomic<std::size_t>> started) {
    return [groups, started](std::string) -> boost::asio::awaitable<app::review::CheckRun> {
        process::Command cmd{};
        cmd.program = "/bin/sh";
        cmd.args = {"-c", "sleep 60; true"};
        cmd.env = process::Environment::current();
        auto child = process::Child::spawn(cmd);
        if (!child) co_return app::review::CheckRun{.summary = "did not start", .infra = true};
        const std::size_t slot = started->fetch_add(1);
        if (slot < groups->size()) (*groups)[slot] = child->pid();
        auto waited = child->async_wait();
        co_await std::move(waited);
        co_return app::review::CheckRun{.passed = true, .summary = "passed"};
    };
}

}  // namespace trelvin::testing
