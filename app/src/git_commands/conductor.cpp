/*
 * Scans a folder for git repositories and reports each one's worktrees with last commit,
 * uncommitted count and whether a tab has it open. conductor_scan picks the folder, collects the
 * tabs' folders, runs scan_for_repos and turns the result into JSON. The scan takes each
 * repository once, however many of its worktrees it meets, and asks git for the full list, so
 * worktrees outside the folder appear too. What cannot be read is left out or left empty; the scan
 * has no error result.
 */
#include "git_commands/conductor.hpp"

#include <cstdlib>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "git/repo_folders.hpp"
#include "git/runner.hpp"
#include "git/worktrees.hpp"
#include "util/text.hpp"
#include "workspace/resolve.hpp"

namespace trelvin::app::git_commands {

namespace asio = boost::asio;
namespace fs = std::filesystem;

json::ordered_json conductor_scan_json(const ConductorScan& scan) {
    json::ordered_json repos = json::ordered_json::array();
    for (const ConductorRepo& repo : scan.repos) {
        json::ordered_json worktrees = json::ordered_json::array();
        for (const ConductorWorktree& w : repo.worktrees) {
            json::ordered_json entry = json::ordered_json::object();
            entry["path"] = w.path;
            entry["branch"] = w.branch;
            entry["last_commit"] = w.last_commit;
            entry["uncommitted"] = w.uncommitted;
            entry["inside"] = w.inside;
            entry["open"] = w.open;
            worktrees.push_back(std::move(entry));
        }
        json::ordered_json out = json::ordered_json::object();
        out["id"] = repo.id;
        out["name"] = repo.name;
        out["worktrees"] = std::move(worktrees);
        repos.push_back(std::move(out));
    }
    json::ordered_json out = json::ordered_json::object();
    out["folder"] = scan.folder;
    out["exists"] = scan.exists;
    out["repos"] = std::move(repos);
    return out;
}

fs::path conductor_scan_folder(const std::optional<std::string>& folder) {
    // A blank choice counts as none. Any other text is used as given, with its outer blanks kept.
    if (folder && !util::trim(*folder).empty()) return fs::path(*folder);
    const fs::path rest = fs::path("conductor") / "workspaces";
    const char* home = std::getenv("HOME");
    // Without HOME the default is a relative path, which depends on the process's working
    // directory.
    return home ? fs::path(home) / rest : rest;
}

// Both /src/app/.git and the bare /src/app.git give "app".
std::string repo_name(const fs::path& common_git_folder) {
    const fs::path folder =
        common_git_folder.filename() == ".git" ? common_git_folder.parent_path() : common_git_folder;
    std::string name = util::from_utf8_lossy(folder.filename().string());
    while (name.ends_with(".git")) name.resize(name.size() - 4);
    return name;
}

namespace {

// canonical fails for a path that does not exist; the path then comes back unchanged, so callers
// get something to compare in either case.
fs::path real_or_given(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    return ec ? path : real;
}

asio::awaitable<std::unordered_set<std::string>> open_folders(sessions::SessionsManager& manager) {
    std::unordered_set<std::string> folders;
    for (const sessions::SessionPtr& tab : co_await sessions::list_sessions(manager)) {
        // Each tab is locked only while its folder is copied. Tabs without a folder are skipped,
        // and tabs sharing one leave a single entry.
        auto state = co_await tab->state.read();
        if (state->space) folders.insert(state->space->string());
    }
    co_return folders;
}

// Logs are read without the programs a repository may name for diffs.
std::vector<std::string> log_args(std::vector<std::string> args) {
    // The flags go right after the subcommand: {"log", "-1"} becomes "log", the flags, "-1".
    // `args` must therefore not be empty.
    args.insert(args.begin() + 1, std::begin(git::kNoDiffPrograms), std::end(git::kNoDiffPrograms));
    return args;
}

asio::awaitable<std::uint32_t> uncommitted_count(fs::path folder) {
    std::vector<std::string> args = {"status", "--porcelain"};
    auto status = co_await git::run_git(std::move(folder), std::move(args));
    if (!status || status->empty()) co_return 0;
    std::uint32_t lines = 1;
    for (char c : *status) lines += c == '\n';
    co_return lines;
}

// `resolved_scan` must already have its links resolved, as it is compared with a resolved folder.
// nullopt means that the entry is not shown.
asio::awaitable<std::optional<ConductorWorktree>> worktree_of(const git::WorktreeEntry& entry,
                                                              const fs::path& resolved_scan,
                                                              const std::unordered_set<std::string>& open) {
    const fs::path folder = entry.folder;
    std::error_code ec;
    // A deleted worktree, or a bare repository's own entry.
    if (!fs::exists(folder / ".git", ec)) co_return std::nullopt;

    ConductorWorktree w;
    w.path = util::from_utf8_lossy(entry.folder);
    w.branch = entry.branch.value_or("detached");
    // Named: g++ 12 cannot keep a braced list inside a co_await expression.
    std::vector<std::string> args = log_args({"log", "-1", "--format=%h %s \xc2\xb7 %cr"});
    auto last = co_await git::run_git(folder, std::move(args));
    // When the log fails, as on a branch without commits, the text stays empty and the worktree is
    // still listed.
    if (last) w.last_commit = std::move(*last);
    w.uncommitted = co_await uncommitted_count(folder);
    // Both sides are resolved first. If the scan folder /s is a link to /data/s, a worktree at
    // /data/s/a would otherwise seem to lie outside.
    w.inside = workspace::lies_under(real_or_given(folder).string(), resolved_scan.string());
    for (const std::string& tab_folder : open) {
        // Compared one by one with same_folder, not looked up in the set, because the set holds
        // plain text and would find only an identical spelling.
        if (workspace::same_folder(tab_folder, folder)) {
            w.open = true;
            break;
        }
    }
    co_return w;
}

}  // namespace

asio::awaitable<ConductorScan> scan_for_repos(fs::path scan_folder, std::unordered_set<std::string> open) {
    ConductorScan scan;
    scan.folder = util::from_utf8_lossy(scan_folder.string());
    std::error_code ec;
    scan.exists = fs::is_directory(scan_folder, ec);
    const fs::path resolved_scan = real_or_given(scan_folder);

    std::unordered_set<std::string> seen;
    for (const fs::path& candidate : git::find_repo_folders(scan_folder)) {
        // The common folder is the same for all worktrees of a repository, which makes it the key.
        // It must be absolute: git may otherwise print just ".git", and different repositories
        // would pass for one.
        std::vector<std::string> args = {"rev-parse", "--path-format=absolute", "--git-common-dir"};
        auto common = co_await git::run_git(candidate, std::move(args));
        // The key is stored before the listing, so a repository whose listing fails is not tried
        // again through another of its worktrees.
        if (!common || !seen.insert(*common).second) continue;
        auto listed = co_await git::list_worktrees(candidate);
        if (!listed) continue;
        ConductorRepo repo{.id = util::from_utf8_lossy(*common), .name = repo_name(*common), .worktrees = {}};
        for (const git::WorktreeEntry& entry : *listed) {
            auto w = co_await worktree_of(entry, resolved_scan, open);
            if (w) repo.worktrees.push_back(std::move(*w));
        }
        // A repository whose entries were all dropped by worktree_of is left out.
        if (!repo.worktrees.empty()) scan.repos.push_back(std::move(repo));
    }
    co_return scan;
}

asio::awaitable<json::ordered_json> conductor_scan(sessions::SessionsManager& manager,
                                                   std::optional<std::string> folder) {
    fs::path scan_folder = conductor_scan_folder(folder);
    // Taken once before the scan, so a tab opened while it runs is not marked as open.
    std::unordered_set<std::string> open = co_await open_folders(manager);
    const ConductorScan scan = co_await scan_for_repos(std::move(scan_folder), std::move(open));
    co_return conductor_scan_json(scan);
}

}  // namespace trelvin::app::git_commands
