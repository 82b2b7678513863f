/*
 * Answers questions about an archived branch by running git: which files changed, how one file
 * differs, and what deleting the branch would lose. Changes and file diffs are read in the
 * worktree folder against the merge base with the entry's base, with untracked files handled apart
 * since a diff against a commit leaves them out. The facts come mostly from the repository, so
 * they can still be gathered when the worktree is gone. The last functions turn the results into
 * JSON.
 */
#include "archive/branch_facts.hpp"

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "archive/git_queries.hpp"
#include "git/runner.hpp"
#include "util/utf8.hpp"
#include "workspace/beneath.hpp"

namespace trelvin::app::archive {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::ordered_json;

namespace {

constexpr std::string_view kOriginPrefix = "refs/remotes/origin/";
constexpr std::string_view kHeadsPrefix = "refs/heads/";

// The error_code overload keeps a failed lookup from throwing; such a path simply counts as no
// folder.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Puts the shared kNoDiffPrograms words between the subcommand and its own arguments. They have to
// stand there because git reads nothing after "--" as an option.
std::vector<std::string> diff_args(std::initializer_list<std::string_view> head,
                                   std::initializer_list<std::string_view> tail) {
    std::vector<std::string> args;
    for (std::string_view word : head) args.emplace_back(word);
    for (std::string_view word : git::kNoDiffPrograms) args.emplace_back(word);
    for (std::string_view word : tail) args.emplace_back(word);
    return args;
}

enum class OnDisk { Present, Absent, Escapes };

// Where the file stands beneath the worktree: links are followed only while
// they stay inside it, and the last component is taken as it is, so a link
// the branch keeps is a file of its own and not its target.
OnDisk on_disk(const fs::path& folder, const std::string& file) {
    auto dir = workspace::open_folder(folder);
    if (!dir) return OnDisk::Absent;
    // O_PATH only locates the file without opening its content, so a file that cannot be read
    // still counts as present.
    auto opened = workspace::open_beneath(dir->get(), file, O_PATH, 0, workspace::Links::NoFollowLast);
    if (opened) return OnDisk::Present;
    const int err = workspace::error_number(opened.error());
    // EXDEV is the error for a path that resolves outside the folder. Every other failure, such as
    // a missing file, is reported as absent.
    if (err == EXDEV) return OnDisk::Escapes;
    return OnDisk::Absent;
}

asio::awaitable<std::expected<std::string, std::string>> diff_untracked(fs::path folder, std::string file) {
    // A "-c" setting belongs to git itself and must come before the subcommand. This one keeps
    // non-ASCII names unescaped in the diff headers.
    std::vector<std::string> args = {"-c", "core.quotePath=false"};
    for (std::string& word : diff_args({"diff"}, {"--no-index", "--", "/dev/null"}))
        args.push_back(std::move(word));
    args.push_back(std::move(file));
    git::GitCall call{.folder = std::move(folder), .args = std::move(args)};
    auto ran = co_await git::git_raw(std::move(call));
    if (!ran) co_return std::unexpected(std::move(ran.error()));
    // With --no-index git exits with 1 when the two sides differ, which is the normal result
    // against /dev/null. Other codes, or no code at all, return git's error output.
    if (ran->code && (*ran->code == 0 || *ran->code == 1)) co_return util::from_utf8_lossy(ran->out);
    co_return std::unexpected(std::move(ran->err));
}

std::string lossy(std::string_view text) { return util::from_utf8_lossy(text); }

}  // namespace

// Judges the text alone, one component at a time: "a/../b" is refused at its second component,
// while "a..b/c" passes because no component is exactly "..". Links are left to on_disk.
bool is_refused_file(std::string_view file) {
    if (file.starts_with('-') || file.starts_with('/')) return true;
    while (true) {
        const auto slash = file.find('/');
        if (file.substr(0, slash) == "..") return true;
        if (slash == std::string_view::npos) return false;
        file.remove_prefix(slash + 1);
    }
}

asio::awaitable<std::expected<std::vector<ChangedFile>, std::string>> archive_changes(ArchiveEntry entry) {
    if (entry.repo.empty()) co_return std::unexpected(std::string(kNoRepository));
    const fs::path folder = entry.path;
    if (!is_folder(folder)) co_return std::unexpected(std::string(kWorktreeGone));
    std::vector<ChangedFile> files;
    // The diff names one commit, so it compares that commit with the working tree and shows
    // committed and uncommitted edits together. Without a merge base this part is skipped and only
    // untracked files are listed.
    if (auto base = co_await archive_merge_base(folder, entry.base)) {
        std::vector<std::string> args = diff_args({"diff"}, {"--name-status", "-M", *base, "--"});
        auto listed = co_await archive_git(folder, std::move(args));
        if (!listed) co_return std::unexpected(std::move(listed.error()));
        for (auto& [status, path] : name_status_pairs(*listed))
            files.emplace_back(std::move(status), lossy(path));
    }
    std::vector<std::string> others_args = {"ls-files", "--others", "--exclude-standard"};
    // A failure here is dropped and the tracked changes are still returned, unlike a failed diff
    // above, which ends the call.
    if (auto others = co_await archive_git(folder, std::move(others_args))) {
        for (std::string& line : output_lines(*others))
            if (!line.empty()) files.emplace_back(std::string("U"), lossy(line));
    }
    co_return files;
}

asio::awaitable<std::expected<std::string, std::string>> archive_file_diff(ArchiveEntry entry,
                                                                           std::string file) {
    if (entry.repo.empty()) co_return std::unexpected(std::string(kNoRepository));
    if (is_refused_file(file)) co_return std::unexpected(std::string(kInvalidPath));
    const fs::path folder = entry.path;
    // Checked before git reads it: an untracked path through a link could
    // otherwise lead the diff to any file outside the worktree.
    const OnDisk where = on_disk(folder, file);
    if (where == OnDisk::Escapes) co_return std::unexpected(std::string(kInvalidPath));
    std::vector<std::string> probe = {"ls-files", "--error-unmatch", "--", file};
    // --error-unmatch makes git fail for a path that is not in the index, so success alone means
    // tracked.
    const bool tracked = (co_await archive_git(folder, std::move(probe))).has_value();
    // An untracked file that is also absent goes on to the diff below, which can still show a file
    // the branch deleted.
    if (!tracked && where == OnDisk::Present) co_return co_await diff_untracked(folder, std::move(file));
    auto base = co_await archive_merge_base(folder, entry.base);
    if (!base) co_return std::unexpected(std::string(kNoBase));
    std::vector<std::string> args = diff_args({"diff"}, {"-M", *base, "--", file});
    co_return co_await archive_git(folder, std::move(args));
}

asio::awaitable<std::expected<ArchiveFacts, std::string>> archive_facts(ArchiveEntry entry) {
    if (entry.repo.empty() || entry.branch.empty()) co_return std::unexpected(std::string(kNoRepository));
    ArchiveFacts facts;
    const fs::path folder = entry.path;
    const fs::path repo = entry.repo;
    facts.missing = !is_folder(folder);
    const std::string branch_ref = std::string(kHeadsPrefix) + entry.branch;

    if (!facts.missing) {
        std::vector<std::string> args = {"status", "--porcelain", "--untracked-files=all"};
        if (auto status = co_await archive_git(folder, std::move(args))) {
            std::vector<std::string> paths = status_paths(*status);
            // Counted before the list is cut to kUncommittedShown, so the number covers every path
            // even when only some are shown.
            facts.uncommitted_count = static_cast<std::uint32_t>(paths.size());
            if (paths.size() > kUncommittedShown) paths.resize(kUncommittedShown);
            for (std::string& path : paths) facts.uncommitted.push_back(lossy(path));
        }
    }

    std::optional<std::string> base_ref;
    // Origin's copy of the base wins over the local one: for base "main", refs/remotes/origin/main
    // is tried before refs/heads/main.
    for (std::string_view prefix : {kOriginPrefix, kHeadsPrefix}) {
        std::string ref = std::string(prefix) + entry.base;
        if (co_await ref_exists(repo, ref)) {
            base_ref = std::move(ref);
            break;
        }
    }
    if (base_ref) {
        // "A..B" selects the commits reachable from B but not from A, here the branch's commits
        // that the base lacks.
        std::string ahead_range = *base_ref + ".." + branch_ref;
        facts.ahead = co_await count_commits(repo, std::move(ahead_range));
    }

    const std::string origin_ref = std::string(kOriginPrefix) + entry.branch;
    facts.on_origin = co_await ref_exists(repo, origin_ref);

    std::optional<std::string> upstream;
    std::vector<std::string> upstream_args = {"rev-parse", "--symbolic-full-name",
                                              branch_ref + "@{upstream}"};
    // git fails when the branch has no upstream configured, which leaves `upstream` empty and lets
    // the choice below fall back.
    if (auto up = co_await archive_git(repo, std::move(upstream_args))) upstream = std::move(*up);

    // Unpushed commits are measured from the upstream, else from the branch of the same name on
    // origin. With neither, the branch counts as never pushed and its range starts at the base, or
    // covers its whole history when no base ref exists.
    std::string range;
    if (upstream) {
        range = *upstream + ".." + branch_ref;
    } else if (facts.on_origin) {
        range = origin_ref + ".." + branch_ref;
    } else {
        facts.never_pushed = true;
        range = base_ref ? *base_ref + ".." + branch_ref : branch_ref;
    }
    facts.unpushed_count = co_await count_commits(repo, range);
    if (facts.unpushed_count > 0) {
        // At most kUnpushedShown commits are listed, while unpushed_count covers the whole range.
        // The closing "--" makes git read the range as a revision and not as a path.
        std::vector<std::string> args = {"log", "--format=%h %s", "-n", std::to_string(kUnpushedShown), range,
                                         "--"};
        if (auto log = co_await archive_git(repo, std::move(args)))
            for (std::string& line : output_lines(*log)) facts.unpushed.push_back(lossy(line));
    }

    // Without a base ref `ahead` says nothing, so commits that were never
    // pushed would be lost: that branch is not safe to delete.
    const bool commits_kept = facts.unpushed_count == 0 || (facts.ahead == 0 && base_ref.has_value());
    // With 3 unpushed commits, nothing uncommitted and `ahead` at 0 against a found base, this is
    // true, since the base already holds those commits. One uncommitted path makes it false.
    facts.safe = facts.uncommitted_count == 0 && commits_kept;
    co_return facts;
}

ordered_json archive_facts_json(const ArchiveFacts& facts) {
    ordered_json out = ordered_json::object();
    out["missing"] = facts.missing;
    out["uncommitted"] = facts.uncommitted;
    out["uncommitted_count"] = facts.uncommitted_count;
    out["ahead"] = facts.ahead;
    out["on_origin"] = facts.on_origin;
    out["never_pushed"] = facts.never_pushed;
    out["unpushed"] = facts.unpushed;
    out["unpushed_count"] = facts.unpushed_count;
    out["safe"] = facts.safe;
    return out;
}

ordered_json changed_files_json(const std::vector<ChangedFile>& files) {
    ordered_json out = ordered_json::array();
    // Each file becomes a two-element array, status first, such as ["U", "notes.txt"] for an
    // untracked one.
    for (const auto& [status, path] : files) out.push_back(ordered_json::array({status, path}));
    return out;
}

}  // namespace trelvin::app::archive
