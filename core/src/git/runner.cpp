#include "git/runner.hpp"

#include <fmt/format.h>

#include <array>

#include "process/output.hpp"
#include "util/text.hpp"

namespace trelvin::git {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Variables that choose a repository, a work tree or an object store other
// than the one `-C` names (git's own list of repository-local variables).
constexpr std::array kRepositoryVariables = {
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_COMMON_DIR",
    "GIT_INDEX_FILE",
    "GIT_OBJECT_DIRECTORY",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_IMPLICIT_WORK_TREE",
    "GIT_GRAFT_FILE",
    "GIT_SHALLOW_FILE",
    "GIT_NAMESPACE",
    "GIT_PREFIX",
    "GIT_INTERNAL_SUPER_PREFIX",
    "GIT_NO_REPLACE_OBJECTS",
    "GIT_REPLACE_REF_BASE",
};

std::string system_message(const CoreError& e) {
    return "git: " + (e.kind() == CoreError::Kind::Io ? e.io_error().message() : e.message());
}

}  // namespace

process::Environment git_environment(const std::optional<fs::path>& index_file) {
    process::Environment env = process::Environment::current();
    for (const char* name : kRepositoryVariables) env.remove(name);
    env.set("GIT_TERMINAL_PROMPT", "0");
    env.set("GIT_OPTIONAL_LOCKS", "0");
    if (index_file) env.set("GIT_INDEX_FILE", index_file->string());
    return env;
}

namespace {

process::Command git_command(GitCall& call) {
    process::Command cmd;
    cmd.program = "git";
    for (std::string_view a : kHardeningArgs)
        if (!call.magic_pathspecs || a != "--literal-pathspecs") cmd.args.emplace_back(a);
    if (!call.person_started)
        for (std::string_view a : kNoHooksArgs) cmd.args.emplace_back(a);
    cmd.args.emplace_back("-C");
    cmd.args.push_back(call.folder.string());
    for (std::string& a : call.args) cmd.args.push_back(std::move(a));
    cmd.env = git_environment(call.index_file);
    cmd.env.apply(call.env);
    cmd.stdin_io = call.stdin_fd >= 0 ? process::Stdio::fd(call.stdin_fd) : process::Stdio::null();
    return cmd;
}

process::RunOptions git_options(const GitCall& call) {
    return process::RunOptions{
        .max_output_bytes = call.max_output,
        .timeout = call.limit,
        .kill_grace = kGitKillGrace,
        .term_when_abandoned = true,
    };
}

}  // namespace

asio::awaitable<std::expected<std::string, GitFailure>> git_call(GitCall call) {
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    process::Command cmd = git_command(call);
    process::RunOptions opts = git_options(call);
    auto ran = co_await process::async_output(std::move(cmd), std::move(opts));
    if (!ran) co_return std::unexpected(GitFailure{.text = system_message(ran.error())});
    if (ran->timed_out)
        co_return std::unexpected(
            GitFailure{.text = "git: timed out after " + limit_text(call.limit), .timed_out = true});
    if (!ran->status.success())
        co_return std::unexpected(GitFailure{.text = std::string(util::trim(ran->err.text()))});
    if (ran->out.truncated())
        co_return std::unexpected(GitFailure{
            .text = fmt::format("git: the output passed {} bytes and was not read", call.max_output)});
    co_return std::string(util::trim(ran->out.text()));
}

asio::awaitable<std::expected<GitRaw, std::string>> git_raw(GitCall call) {
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    process::Command cmd = git_command(call);
    process::RunOptions opts = git_options(call);
    auto ran = co_await process::async_output(std::move(cmd), std::move(opts));
    if (!ran) co_return std::unexpected(system_message(ran.error()));
    if (ran->timed_out) co_return std::unexpected("git: timed out after " + limit_text(call.limit));
    if (ran->out.truncated())
        co_return std::unexpected(
            fmt::format("git: the output passed {} bytes and was not read", call.max_output));
    co_return GitRaw{.success = ran->status.success(),
                     .code = ran->status.code(),
                     .out = std::move(ran->out.bytes),
                     .err = std::string(util::trim(ran->err.text()))};
}

asio::awaitable<GitResult> git_output(fs::path folder, std::vector<std::string> args,
                                      std::optional<fs::path> index_file) {
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    GitCall call{.folder = std::move(folder), .args = std::move(args), .index_file = std::move(index_file)};
    auto out = co_await git_call(std::move(call));
    if (!out) co_return std::unexpected(std::move(out.error().text));
    co_return std::move(*out);
}

asio::awaitable<GitResult> run_git(fs::path folder, std::vector<std::string> args) {
    return git_output(std::move(folder), std::move(args), std::nullopt);
}

asio::awaitable<GitResult> run_git_with_index_file(fs::path folder, fs::path index_file,
                                                   std::vector<std::string> args) {
    return git_output(std::move(folder), std::move(args), std::move(index_file));
}

std::string limit_text(std::chrono::milliseconds limit) {
    auto ms = limit.count();
    return ms % 1000 == 0 ? fmt::format("{}s", ms / 1000) : fmt::format("{}ms", ms);
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = util::trim(text.substr(0, nl));
        if (!line.empty()) lines.emplace_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

asio::awaitable<GitResult> repo_root(fs::path folder) {
    std::vector<std::string> args = {"rev-parse", "--show-toplevel"};
    auto top = co_await run_git(std::move(folder), std::move(args));
    if (!top) co_return std::unexpected(std::string("Not a git repository."));
    co_return std::move(*top);
}

}  // namespace trelvin::git
