#pragma once
// Real git for benchmarks that build their own repositories: a child run as
// a person's shell would run it, and an environment in which nobody's own
// git settings, identity or proxy take part.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "process/output.hpp"

namespace trelvin::bench {

// git -C dir args...; a failure ends the run.
inline void git(const std::filesystem::path& dir, std::vector<std::string> args) {
    process::Command cmd{
        .program = "git", .args = {"-C", dir.string()}, .env = process::Environment::current()};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    auto out = process::output(std::move(cmd));
    if (!out || !out->status.success()) std::abort();
}

// HOME at `home`, no system configuration, a fixed author, no proxy.
inline void scratch_git_env(const std::filesystem::path& home) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) ::setenv(name, "Bench", 1);
    for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"})
        ::setenv(name, "bench@example.com", 1);
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
}

}  // namespace trelvin::bench
