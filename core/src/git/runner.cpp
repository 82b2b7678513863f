#include "git/runner.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <ranges>
#include <set>

#include "process/output.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "workspace/resolve.hpp"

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
    if (!call.person_started) {
        for (std::string_view a : kNoHooksArgs) cmd.args.emplace_back(a);
        for (std::string_view a : kNoExtTransport) cmd.args.emplace_back(a);
    }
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

bool is_transport(std::string_view sub) {
    return sub == "fetch" || sub == "pull" || sub == "ls-remote" || sub == "push";
}

// What the runner adds to a call, or the sentence refusing it. A transport
// runs git's own programs whoever started it: the person's Push and Pull
// meet a repository an agent may have configured, and only its hooks run
// for them as the command line would.
asio::awaitable<std::expected<void, std::string>> prepare(GitCall& call) {
    const std::size_t at = subcommand_at(call.args);
    if (at == call.args.size()) co_return std::expected<void, std::string>{};
    const std::string sub = call.args[at];
    if (is_transport(sub)) {
        auto refused = co_await transport_program_refusal(call.folder, sub);
        if (refused) co_return std::unexpected(std::move(*refused));
        std::vector<std::string> added = {std::string(sub == "push" ? kOwnReceivePack : kOwnUploadPack)};
        if (sub != "ls-remote") added.emplace_back("--no-recurse-submodules");
        call.args.insert(call.args.begin() + static_cast<std::ptrdiff_t>(at) + 1, added.begin(), added.end());
        if (call.person_started)
            call.args.insert(call.args.begin() + static_cast<std::ptrdiff_t>(at), std::begin(kNoExtTransport),
                             std::end(kNoExtTransport));
    }
    if (call.person_started) co_return std::expected<void, std::string>{};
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

namespace {

// A config file as it stood when its drivers were looked up: any write
// changes its ctime, which no one but the clock sets.
struct FileMark {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const FileMark&) const = default;
};

// A folder counts by its identity alone: git writes in the git folder all
// the time, and the files that matter in it are marked each.
FileMark mark_of(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode)) return FileMark{.present = true, .dev = st.st_dev, .ino = st.st_ino};
    return FileMark{true,
                    st.st_dev,
                    st.st_ino,
                    st.st_size,
                    st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                    st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

// The drivers' overrides of one folder, with every file whose change could
// change them: the .git entry, the files that lead to the git folders,
// every config file git reads, and every file an include names.
struct FilterLookup {
    std::vector<fs::path> files{};
    std::vector<FileMark> marks{};
    std::vector<std::string> overrides{};
};

// A file changed this recently may change again within the same clock tick
// unseen (file times come from a coarse clock); such a look-up is not kept.
// Well above a tick of the coarse clock that file times are taken from.
std::atomic<std::int64_t> settled_ns{100'000'000LL};
constexpr std::size_t kMaxKeptLookups = 256;

std::mutex filter_lookups_mutex;
std::map<std::string, FilterLookup> filter_lookups;

fs::path home_path(std::string_view rest) {
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr ? home : "") / rest;
}

// The config files git reads besides the repository's own.
std::vector<fs::path> person_config_files() {
    std::vector<fs::path> files = {"/etc/gitconfig", home_path(".gitconfig")};
    for (const char* name : {"GIT_CONFIG_SYSTEM", "GIT_CONFIG_GLOBAL"})
        if (const char* v = std::getenv(name); v != nullptr && *v != '\0') files.emplace_back(v);
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    files.push_back(xdg != nullptr && *xdg != '\0' ? fs::path(xdg) / "git/config"
                                                   : home_path(".config/git/config"));
    return files;
}

std::vector<std::string> overrides_for(const std::set<std::string>& names) {
    std::vector<std::string> overrides;
    for (const std::string& name : names)
        for (const char* key : {"clean=", "smudge=", "process=", "required=false"}) {
            overrides.emplace_back("-c");
            overrides.push_back(fmt::format("filter.{}.{}", name, key));
        }
    return overrides;
}

// The NUL-ended fields of "-z" output.
std::vector<std::string_view> nul_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    while (!text.empty()) {
        const auto end = text.find('\0');
        fields.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return fields;
}

std::optional<std::vector<std::string>> kept_overrides(const std::string& key) {
    std::vector<fs::path> files;
    std::vector<FileMark> marks;
    std::vector<std::string> overrides;
    {
        std::lock_guard lock(filter_lookups_mutex);
        auto found = filter_lookups.find(key);
        if (found == filter_lookups.end()) return std::nullopt;
        files = found->second.files;
        marks = found->second.marks;
        overrides = found->second.overrides;
    }
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!(mark_of(files[i]) == marks[i])) return std::nullopt;
    return overrides;
}

bool settled(const std::vector<FileMark>& marks) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    return std::ranges::none_of(
        marks, [&](const FileMark& m) { return m.present && now - m.ctime_ns < settled_ns.load(); });
}

void keep_lookup(const std::string& key, FilterLookup lookup) {
    if (!settled(lookup.marks)) return;
    std::lock_guard lock(filter_lookups_mutex);
    if (filter_lookups.size() >= kMaxKeptLookups) filter_lookups.clear();
    filter_lookups[key] = std::move(lookup);
}

// The work trees of one repository read the same config files unless one
// has its own config.worktree or an include (whose condition may depend on
// the work tree): such an answer is shared by the repository's other work
// trees, so opening many of them costs one look-up. The marks are those of
// the files from the repository's config on (kLookupOwnFiles on).
constexpr std::size_t kLookupOwnFiles = 4;  // .git, commondir, HEAD, config.worktree

struct SharedLookup {
    std::vector<FileMark> marks{};
    std::vector<std::string> overrides{};
};
std::map<std::string, SharedLookup> shared_lookups;

std::optional<std::vector<std::string>> shared_overrides(const std::string& common, const FilterLookup& own) {
    if (own.marks.size() <= kLookupOwnFiles || own.marks[kLookupOwnFiles - 1].present) return std::nullopt;
    std::lock_guard lock(filter_lookups_mutex);
    auto found = shared_lookups.find(common);
    if (found == shared_lookups.end()) return std::nullopt;
    if (!std::ranges::equal(found->second.marks, own.marks | std::views::drop(kLookupOwnFiles)))
        return std::nullopt;
    return found->second.overrides;
}

void keep_shared(const std::string& common, const FilterLookup& own) {
    if (own.marks.size() <= kLookupOwnFiles || own.marks[kLookupOwnFiles - 1].present || !settled(own.marks))
        return;
    std::lock_guard lock(filter_lookups_mutex);
    if (shared_lookups.size() >= kMaxKeptLookups) shared_lookups.clear();
    shared_lookups[common] =
        SharedLookup{.marks = std::vector<FileMark>(own.marks.begin() + kLookupOwnFiles, own.marks.end()),
                     .overrides = own.overrides};
}

bool is_folder(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> small_file_line(const fs::path& p) {
    auto text = util::read_regular_file(p, 4096);
    if (!text) return std::nullopt;
    std::string_view line = *text;
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
    return std::string(line);
}

// A HEAD git itself takes: a symbolic ref under refs/ or an object id.
bool valid_head(const fs::path& head) {
    const auto line = small_file_line(head);
    if (!line) return false;
    if (line->starts_with("ref: refs/")) return true;
    return (line->size() == 40 || line->size() == 64) && std::ranges::all_of(*line, [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

struct GitDirs {
    fs::path git_dir;
    fs::path common;
};

// Where git finds the repository of a folder whose own .git entry is a
// repository git accepts, read as git reads it: that spares a process per
// new work tree. Anything less plain (links, a bare .git without its
// folders, a HEAD git would refuse) is left to git's own answer, since a
// wrong answer here would keep a look-up whose files nobody watches.
std::optional<GitDirs> plain_git_dirs(const fs::path& folder) {
    if (!folder.is_absolute()) return std::nullopt;
    const fs::path dot_git = folder / ".git";
    struct stat st {};
    if (::lstat(dot_git.c_str(), &st) != 0) return std::nullopt;
    GitDirs dirs;
    if (S_ISDIR(st.st_mode)) {
        dirs.git_dir = dot_git;
    } else if (S_ISREG(st.st_mode)) {
        const auto line = small_file_line(dot_git);
        if (!line || !line->starts_with("gitdir: ")) return std::nullopt;
        const fs::path target(line->substr(8));
        if (target.empty()) return std::nullopt;
        dirs.git_dir = target.is_absolute() ? target : folder / target;
    } else {
        return std::nullopt;
    }
    dirs.common = dirs.git_dir;
    struct stat cd {};
    if (::lstat((dirs.git_dir / "commondir").c_str(), &cd) == 0) {
        const auto line = small_file_line(dirs.git_dir / "commondir");
        if (!line) return std::nullopt;
        const fs::path common(*line);
        dirs.common = common.is_absolute() ? common : dirs.git_dir / common;
    }
    if (!is_folder(dirs.git_dir) || !is_folder(dirs.common) || !is_folder(dirs.common / "objects") ||
        !is_folder(dirs.common / "refs") || !valid_head(dirs.git_dir / "HEAD"))
        return std::nullopt;
    dirs.git_dir = dirs.git_dir.lexically_normal();
    dirs.common = dirs.common.lexically_normal();
    return dirs;
}

}  // namespace

void set_filter_settle_time(std::chrono::milliseconds settled) {
    settled_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(settled).count();
}

// Looked up with one git call per folder, and kept while none of the files
// that could change the answer has changed: every git call that may run a
// driver needs the answer, and a second process per call would double the
// cost of a status poll.
asio::awaitable<std::expected<std::vector<std::string>, std::string>> filter_overrides(fs::path folder) {
    const std::string key = folder.string();
    if (auto kept = kept_overrides(key)) co_return std::move(*kept);

    // Where git finds the repository, before the look-up: a change after
    // it shows in the marks.
    FilterLookup lookup;
    bool keepable = folder.is_absolute();
    std::optional<GitDirs> found = plain_git_dirs(folder);
    if (keepable && !found) {
        std::vector<std::string> where_args = {"rev-parse", "--path-format=absolute", "--show-toplevel",
                                               "--git-dir", "--git-common-dir"};
        auto where = co_await run_git(folder, std::move(where_args));
        const std::vector<std::string> dirs = where ? split_lines(*where) : std::vector<std::string>{};
        // Only a folder that is the top of its work tree is kept: git looks
        // for .git in the folder before its parents.
        if (dirs.size() == 3 && workspace::same_folder(dirs[0], folder))
            found = GitDirs{.git_dir = dirs[1], .common = dirs[2]};
    }
    if (!found) keepable = false;
    if (keepable) {
        const fs::path git_dir = found->git_dir, common = found->common;
        for (fs::path f : {folder / ".git", git_dir / "commondir", git_dir / "HEAD",
                           git_dir / "config.worktree", common / "config"})
            lookup.files.push_back(std::move(f));
    }
    for (fs::path f : person_config_files()) lookup.files.push_back(std::move(f));
    for (const fs::path& f : lookup.files) lookup.marks.push_back(mark_of(f));
    if (keepable) {
        if (auto shared = shared_overrides(found->common.string(), lookup)) {
            lookup.overrides = std::move(*shared);
            std::vector<std::string> overrides = lookup.overrides;
            keep_lookup(key, std::move(lookup));
            co_return overrides;
        }
    }
    bool included = false;

    std::vector<std::string> args = {"config", "-z", "--show-origin", "--get-regexp",
                                     "^(filter|include|includeif)\\."};
    auto listed = co_await run_git(folder, std::move(args));
    std::set<std::string> names;
    if (listed) {
        const std::vector<std::string_view> fields = nul_fields(*listed);
        for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
            const std::string_view origin = fields[i];
            const std::string_view entry = fields[i + 1];
            const auto nl = entry.find('\n');
            const std::string_view name = entry.substr(0, nl);
            const std::string_view value = nl == std::string_view::npos ? "" : entry.substr(nl + 1);
            if (name.starts_with("filter.")) {
                const auto last = name.rfind('.');
                if (last <= 7) continue;
                const std::string driver(name.substr(7, last - 7));
                if (driver.find('=') != std::string::npos)
                    co_return std::unexpected(
                        "git: a filter driver's name holds \"=\", so it cannot be switched off");
                names.insert(driver);
                continue;
            }
            included = true;
            // An include: the file it names counts, wherever it is. Its mark is
            // taken after git read it; a write in between is too recent to keep.
            if (!name.ends_with(".path") || !origin.starts_with("file:") || value.empty()) {
                keepable = false;
                continue;
            }
            // A quoted origin or a "~user" path is not followed here.
            if (origin.substr(5).starts_with('"') || (value.starts_with('~') && !value.starts_with("~/")))
                keepable = false;
            const fs::path from = fs::path(folder) / origin.substr(5);
            fs::path target = value.starts_with("~/") ? home_path(value.substr(2)) : fs::path(value);
            if (target.is_relative()) target = from.parent_path() / target;
            lookup.files.push_back(target);
            lookup.marks.push_back(mark_of(target));
        }
    } else if (!listed.error().empty()) {
        keepable = false;  // exit 1 with nothing said: no such key at all
    }
    lookup.overrides = overrides_for(names);
    std::vector<std::string> overrides = lookup.overrides;
    if (keepable && !included) keep_shared(found->common.string(), lookup);
    if (keepable) keep_lookup(key, std::move(lookup));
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
