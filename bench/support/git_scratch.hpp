#pragma once
// Real git for benchmarks that build their own repositories: a child run as
// a person's shell would run it, and an environment in which nobody's own
// git settings, identity or proxy take part.
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// A repository at `repo` with `files` small files (500 to a folder) in one
// commit on main, pushed to a bare origin at `origin`.
inline void big_repo_with_origin(const std::filesystem::path& repo, const std::filesystem::path& origin,
                                 int files) {
    std::filesystem::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    for (int i = 0; i < files; ++i) {
        const std::filesystem::path dir = repo / fmt::format("d{}", i / 500);
        if (i % 500 == 0) std::filesystem::create_directories(dir);
        std::ofstream(dir / fmt::format("f{}.txt", i)) << i << "\n";
    }
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "files"});
    git(origin.parent_path(), {"init", "-q", "--bare", origin.string()});
    git(repo, {"remote", "add", "origin", origin.string()});
    git(repo, {"push", "-q", "-u", "origin", "main"});
}

}  // namespace trelvin::bench
