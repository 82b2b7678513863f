#include "git/runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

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
    for (std::string_view a : kHardeningArgs) cmd.args.emplace_back(a);
    if (!call.person_started) {
        for (std::string_view a : kNoHooksArgs) cmd.args.emplace_back(a);
        for (std::string_view a : kNoExtTransport) cmd.args.emplace_back(a);
    }
    cmd.args.emplace_back("-C");
    cmd.args.push_back(call.folder.string());
    for (std::string& a : call.args) cmd.args.push_back(std::move(a));
    cmd.env = git_environment(call.index_file);
    cmd.env.apply(call.env);
    cmd.stdin_io = process::Stdio::null();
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

// Where the subcommand stands in `args`, past git's own options; the size
// when there is none.
std::size_t subcommand_at(const std::vector<std::string>& args) {
    std::size_t i = 0;
    while (i < args.size()) {
        const std::string& a = args[i];
        if (!a.starts_with('-')) return i;
        const bool takes_next = a == "-c" || a == "-C" || a == "--git-dir" || a == "--work-tree" ||
                                a == "--namespace" || a == "--config-env" || a == "--super-prefix";
        i += takes_next ? 2 : 1;
    }
    return args.size();
}

// Whether `wanted` stands among the options after `from`: a path after
// "--" may carry any name.
bool has_arg(const std::vector<std::string>& args, std::size_t from, std::string_view wanted) {
    for (std::size_t i = from + 1; i < args.size() && args[i] != "--"; ++i)
        if (args[i] == wanted) return true;
    return false;
}

// A diff of stored things only: the index against a tree, or two revisions
// that "--" marks as such.
bool diff_of_stored(const std::vector<std::string>& args, std::size_t at) {
    if (has_arg(args, at, "--no-index")) return false;
    if (has_arg(args, at, "--cached") || has_arg(args, at, "--staged")) return true;
    std::size_t revisions = 0;
    bool options_end = false;
    for (std::size_t i = at + 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") return revisions >= 2;
        if (!options_end && a == "--end-of-options") {
            options_end = true;
        } else if (options_end || !a.starts_with('-')) {
            if (a.find("..") != std::string::npos)
                revisions += 2;
            else
                ++revisions;
        }
    }
    return false;
}

// Forms that read only objects, refs or configuration.
constexpr std::array<std::string_view, 45> kStoredOnly = {
    "config",     "rev-parse",    "rev-list",
    "log",        "show",         "for-each-ref",
    "show-ref",   "symbolic-ref", "update-ref",
    "ls-tree",    "merge-base",   "commit-tree",
    "mktree",     "branch",       "tag",
    "remote",     "fetch",        "ls-remote",
    "push",       "init",         "describe",
    "name-rev",   "shortlog",     "count-objects",
    "var",        "version",      "check-ref-format",
    "check-attr", "check-ignore", "diff-tree",
    "range-diff", "format-patch", "notes",
    "reflog",     "gc",           "prune",
    "repack",     "fsck",         "verify-commit",
    "verify-tag", "merge-tree",   "pack-refs",
    "cherry",     "replace",      "clone",
};

std::string shown_key(std::string key) {
    for (auto [lower, shown] :
         {std::pair{"core.sshcommand", "core.sshCommand"}, std::pair{"core.gitproxy", "core.gitProxy"},
          std::pair{"core.askpass", "core.askPass"}})
        if (key == lower) return shown;
    return key;
}

bool is_transport(std::string_view sub) { return sub == "fetch" || sub == "pull" || sub == "ls-remote"; }

// What the runner adds to a call the system makes on its own, or the
// sentence refusing it.
asio::awaitable<std::expected<void, std::string>> prepare(GitCall& call) {
    if (call.person_started) co_return std::expected<void, std::string>{};
    const std::size_t at = subcommand_at(call.args);
    if (at == call.args.size()) co_return std::expected<void, std::string>{};
    const std::string sub = call.args[at];
    if (is_transport(sub)) {
        auto refused = co_await transport_program_refusal(call.folder, sub);
        if (refused) co_return std::unexpected(std::move(*refused));
        std::vector<std::string> added = {std::string(kOwnUploadPack)};
        if (sub != "ls-remote") added.emplace_back("--no-recurse-submodules");
        call.args.insert(call.args.begin() + static_cast<std::ptrdiff_t>(at) + 1, added.begin(), added.end());
    }
    if (may_run_filters(call.args)) {
        auto overrides_or = co_await filter_overrides(call.folder);
        if (!overrides_or) co_return std::unexpected(std::move(overrides_or.error()));
        call.args.insert(call.args.begin() + static_cast<std::ptrdiff_t>(at), overrides_or->begin(),
                         overrides_or->end());
    }
    co_return std::expected<void, std::string>{};
}

}  // namespace

bool may_run_filters(const std::vector<std::string>& args) {
    const std::size_t at = subcommand_at(args);
    if (at == args.size()) return false;
    const std::string_view sub = args[at];
    if (sub == "diff") return !diff_of_stored(args, at);
    if (sub == "cat-file") return has_arg(args, at, "--filters") || has_arg(args, at, "--textconv");
    // Listing compares content only for modified entries; describe only for --dirty.
    if (sub == "ls-files" || sub == "describe")
        return std::any_of(
            args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end(), [](const std::string& a) {
                if (a.starts_with("--"))
                    return a == "--modified" || a.starts_with("--dirty") || a.starts_with("--broken");
                return a.starts_with('-') && a.find('m') != std::string::npos;
            });
    if (sub == "worktree") {
        const std::string_view action = at + 1 < args.size() ? std::string_view(args[at + 1]) : "";
        return action == "add" || action == "move" || action == "remove";
    }
    return std::find(kStoredOnly.begin(), kStoredOnly.end(), sub) == kStoredOnly.end();
}

asio::awaitable<std::expected<std::vector<std::string>, std::string>> filter_overrides(fs::path folder) {
    std::vector<std::string> args = {"config", "--name-only", "--get-regexp", "^filter\\."};
    auto listed = co_await run_git(std::move(folder), std::move(args));
    std::vector<std::string> overrides;
    if (!listed) co_return overrides;  // exit 1: no such key at all
    std::set<std::string> names;
    for (const std::string& key : split_lines(*listed)) {
        const auto last = key.rfind('.');
        if (last == std::string::npos || last <= 7) continue;
        names.insert(key.substr(7, last - 7));
    }
    for (const std::string& name : names) {
        if (name.find('=') != std::string::npos)
            co_return std::unexpected(
                "git: a filter driver's name holds \"=\", so it cannot be switched off");
        for (const char* key : {"clean=", "smudge=", "process=", "required=false"}) {
            overrides.emplace_back("-c");
            overrides.push_back(fmt::format("filter.{}.{}", name, key));
        }
    }
    co_return overrides;
}

asio::awaitable<std::optional<std::string>> transport_program_refusal(fs::path folder,
                                                                      std::string subcommand) {
    // The person's own settings (global, system) are theirs to choose;
    // the repository's can be written by an agent.
    std::vector<std::string> args = {
        "config", "--show-scope", "--get-regexp",
        "^(core\\.(sshcommand|gitproxy|askpass)|credential\\..*helper|remote\\..*\\.vcs)$"};
    auto listed = co_await run_git(std::move(folder), std::move(args));
    if (!listed) co_return std::nullopt;  // none set, or no repository for the call to fail on
    for (const std::string& line : split_lines(*listed)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string_view scope = std::string_view(line).substr(0, tab);
        if (scope != "local" && scope != "worktree") continue;
        const std::string_view rest = std::string_view(line).substr(tab + 1);
        const auto space = rest.find(' ');
        // A setting with no value names no program ("credential.helper=" resets the list).
        if (space == std::string_view::npos || util::trim(rest.substr(space + 1)).empty()) continue;
        co_return fmt::format(
            "This repository's setting {} names a program to run, so git {} does not run here. Remove it "
            "from the repository's configuration to go on.",
            shown_key(std::string(rest.substr(0, space))), subcommand);
    }
    co_return std::nullopt;
}

asio::awaitable<std::expected<std::string, GitFailure>> git_call(GitCall call) {
    auto prepared = co_await prepare(call);
    if (!prepared) co_return std::unexpected(GitFailure{.text = std::move(prepared.error())});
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
    auto prepared = co_await prepare(call);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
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
