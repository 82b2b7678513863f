#pragma once
// Running scripts and command lines on another machine through the `ssh`
// program: one shared connection per destination, passwords answered by
// this system's own helper, every failure a Config error with the texts
// callers show.
#include "error/error.hpp"
#include "ssh/askpass_channel.hpp"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace trelvin::ssh {

namespace detail {
struct ShellCheck;
std::shared_ptr<ShellCheck> new_shell_check();
}  // namespace detail

// One workspace folder on a remote machine, built for one request.
struct SshWorkspace {
    std::string host{};  // destination: a host name or alias, optionally "user@"
    std::string root{};  // absolute folder on the remote machine
    std::string program = "ssh";
    std::optional<std::string> password{};
    // Serves the password to ssh's helper; required with a password, which
    // never travels in an environment.
    std::shared_ptr<AskpassServer> askpass{};
    // Whether the remote login shell keeps quoting intact: checked once,
    // shared by copies of this workspace.
    std::shared_ptr<detail::ShellCheck> shell_check = detail::new_shell_check();
};

struct RemoteOutput {
    std::string out{};          // raw bytes
    std::string err{};          // text, invalid UTF-8 replaced
    std::optional<int> code{};  // none when ssh ended by a signal
};

struct RemoteRun {
    std::string output{};
    std::optional<int> code{};
    bool timed_out = false;
};

// Runs `script` under sh on the workspace's host, after kSshPathPrelude,
// feeding `input` to it. A remote exit code (255 included) is a result;
// ssh's own failures, the time limit and local faults are Config errors.
// The workspace is copied, so the caller need not keep it.
boost::asio::awaitable<Result<RemoteOutput>> run_over_ssh(std::chrono::milliseconds limit,
                                                          SshWorkspace workspace, std::string script,
                                                          std::optional<std::string> input = std::nullopt);

// Runs `command` under sh in `folder` (absolute, or relative to the root;
// none for the root itself) after the once-only shell check. Reaching the
// time limit is a RemoteRun with `timed_out`, not an error. Standard error,
// when not blank, follows the output on a line of its own.
boost::asio::awaitable<Result<RemoteRun>> run_in_ssh_workspace(
    SshWorkspace workspace, std::chrono::milliseconds limit, std::string command,
    std::optional<std::string> folder = std::nullopt);

}  // namespace trelvin::ssh
