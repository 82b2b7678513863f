#pragma once
// The one place a git child is started. Every call is `git -C <folder>
// <args>` with an explicit argv (no shell), standard input from /dev/null
// (or a file of the caller's own),
// both outputs drained together, and a time limit that ends git's process
// group with SIGTERM before SIGKILL, so git removes its .lock files. The same
// happens when the awaiting task gives up on the call.
//
// Agents can write a repository's .git/config and hooks, so every call
// disables the settings that start programs on reads (core.fsmonitor, the
// pager) and takes paths literally, and every call the system makes on its
// own runs no hook (a checkpoint's update-ref runs reference-transaction);
// readers that diff add kNoDiffPrograms. Only the git operations a person
// starts from the window (commit, push) run the repository's hooks, as the
// git command line would.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/environment.hpp"

namespace trelvin::git {

// Git's trimmed standard output, or a sentence for the person: git's trimmed
// standard error (possibly empty), or "git: " and the system's message.
using GitResult = std::expected<std::string, std::string>;

// A limit for calls that name none: generous, for clones and pushes of large
// repositories, yet no call waits forever.
inline constexpr std::chrono::milliseconds kGitTimeLimit = std::chrono::minutes(10);
// How long git has to clean up after SIGTERM before SIGKILL.
inline constexpr std::chrono::milliseconds kGitKillGrace = std::chrono::seconds(2);
// Standard output beyond this fails the call rather than being cut.
inline constexpr std::size_t kGitOutputLimit = 64 * 1024 * 1024;

// Options placed before every call's own arguments.
inline constexpr std::string_view kHardeningArgs[] = {"--no-pager", "--literal-pathspecs", "-c",
                                                      "core.fsmonitor=false"};
// Before every call but those a person started.
inline constexpr std::string_view kNoHooksArgs[] = {"-c", "core.hooksPath=/dev/null"};
// For the diff, log and show forms the system reads for itself.
inline constexpr std::string_view kNoDiffPrograms[] = {"--no-ext-diff", "--no-textconv"};
// Before every call but those a person started: an "ext::" address runs
// its text as a command.
inline constexpr std::string_view kNoExtTransport[] = {"-c", "protocol.ext.allow=never"};
// Given to every fetch the system runs: the upload program is git's own,
// whatever a remote's uploadpack names.
inline constexpr std::string_view kOwnUploadPack = "--upload-pack=git-upload-pack";
// And to every push: the receiving program is git's own, whatever a
// remote's receivepack names.
inline constexpr std::string_view kOwnReceivePack = "--receive-pack=git-receive-pack";

// Calls the system makes on its own (not person_started) are prepared by
// the runner: a form that may read or write working-tree content gets
// filter_overrides first. Every fetch, pull, ls-remote or push, a person's
// too, gets git's own upload or receive program, no ext:: transport, no
// submodule recursion, and is refused when the repository's own
// configuration names a program for the transport.
struct GitCall {
    std::filesystem::path folder{};
    std::vector<std::string> args{};
    // GIT_INDEX_FILE for this call only.
    std::optional<std::filesystem::path> index_file{};
    // Further variables for this call only (a commit's fixed identity).
    std::vector<process::EnvChange> env{};
    std::chrono::milliseconds limit = kGitTimeLimit;
    std::size_t max_output = kGitOutputLimit;
    // A person started it from the window: the repository's hooks run.
    bool person_started = false;
    // Pathspec magic is read: only for pathspecs the system writes itself,
    // each spelling out "literal" among its magic.
    bool magic_pathspecs = false;
    // Standard input from a descriptor the caller owns (a list it wrote);
    // /dev/null when negative.
    int stdin_fd = -1;
};

struct GitFailure {
    std::string text{};
    // The call's own limit passed (git was ended); `text` then says so.
    bool timed_out = false;
};

// "-c" options that empty every filter driver the configuration names
// (clean, smudge, process, and not required). Fails for a driver name that
// "-c" cannot carry (one holding "="), which could then not be switched off.
boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> filter_overrides(
    std::filesystem::path folder);

// filter_overrides keeps its answer for a folder that is the top of its
// work tree while the .git entry, the git folder's pointers, every config
// file git reads and every included file stay as they were, and only once
// all of them are this old (changes within one clock tick can hide).
void set_filter_settle_time(std::chrono::milliseconds settled);

// Whether git may run a filter driver for these arguments: they read or
// write working-tree content. Only forms known to work on stored objects,
// refs and configuration alone answer false.
bool may_run_filters(const std::vector<std::string>& args);

// The sentence refusing a transport call (fetch, pull, ls-remote, push) because
// the repository's own configuration (not the person's) names a program
// for it, such as core.sshCommand; none when it names none.
boost::asio::awaitable<std::optional<std::string>> transport_program_refusal(std::filesystem::path folder,
                                                                             std::string subcommand);

// The child's environment: this process's own, with GIT_TERMINAL_PROMPT=0
// (no credential prompt can wait for input) and GIT_OPTIONAL_LOCKS=0, and
// without the variables that would point git at another repository than
// the folder's (set when the application was started from a git hook).
process::Environment git_environment(const std::optional<std::filesystem::path>& index_file);

boost::asio::awaitable<std::expected<std::string, GitFailure>> git_call(GitCall call);

// A call whose exit status the caller judges itself ("diff --no-index" exits
// with 1 on differences) and whose output is kept byte for byte.
struct GitRaw {
    bool success = false;
    // The exit status; none when git ended by a signal.
    std::optional<int> code{};
    std::string out{};  // untrimmed, undecoded
    std::string err{};  // decoded and trimmed
};
// Fails only when git cannot run ("git: " and the system's message), passes
// its limit, or prints more than the call allows.
boost::asio::awaitable<std::expected<GitRaw, std::string>> git_raw(GitCall call);

boost::asio::awaitable<GitResult> git_output(std::filesystem::path folder, std::vector<std::string> args,
                                             std::optional<std::filesystem::path> index_file);
boost::asio::awaitable<GitResult> run_git(std::filesystem::path folder, std::vector<std::string> args);
boost::asio::awaitable<GitResult> run_git_with_index_file(std::filesystem::path folder,
                                                          std::filesystem::path index_file,
                                                          std::vector<std::string> args);

// A limit as people read it: "3s", or "250ms" when not whole seconds.
std::string limit_text(std::chrono::milliseconds limit);

// The non-empty lines of `text`, each trimmed of white space.
std::vector<std::string> split_lines(std::string_view text);

// The top folder of the repository holding `folder`, or "Not a git
// repository.".
boost::asio::awaitable<GitResult> repo_root(std::filesystem::path folder);

}  // namespace trelvin::git
