#pragma once
// Runs a program as a child for a test and collects what it did: exit
// status, standard output and standard error. A time-out kills the child's
// whole process group, so a test never hangs on it.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.hpp"

namespace trelvin::testing {

// A program built into the build's bin folder (the project's executable,
// test peers).
std::filesystem::path bin_path(std::string_view name);

// A file of the checkout, by its path from the checkout's root
// ("core/tests/fixtures/toml").
std::filesystem::path source_path(std::string_view relative);

struct ChildOptions {
    // Changes to the test's own environment: set NAME to the value, or remove
    // it when the value is empty (nullopt). Applied in order.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // Written to the child's standard input, which is then closed.
    std::string stdin_data;
    std::optional<std::filesystem::path> cwd;
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

struct ChildResult {
    int exit_code = -1;      // -1 when a signal ended the child
    int signal = 0;          // the signal that ended it, 0 when it exited
    bool timed_out = false;  // killed by the time-out
    std::string out;
    std::string err;
};

// Runs `program` (a path, not looked up in PATH) with `args` after argv[0].
// Fails only when the child cannot be started.
Result<ChildResult> run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const ChildOptions& options = {});

// The project's executable, bin_path("trelvin").
Result<ChildResult> run_trelvin(const std::vector<std::string>& args, const ChildOptions& options = {});

// `/bin/sh -c script`.
Result<ChildResult> run_script(std::string_view script, const ChildOptions& options = {});

}  // namespace trelvin::testing
