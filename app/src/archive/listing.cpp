/*
 * Builds the archived list by joining stored entries with worktrees that git reports, and answers
 * lookups and deletion checks from the same data. Folders are compared by their component names,
 * through folder_names, in sets and in direct comparisons alike, without touching the disk;
 * check_deletable alone resolves links first. Open tab folders are gathered once into a FolderSet
 * and passed along, so one answer rests on one view of the tabs. Git runs once for each distinct
 * folder to scan, and a repository that fails is left out while the rest is still listed.
 */
#include "archive/listing.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "archive/git_queries.hpp"
#include "git/facts.hpp"
#include "git/worktrees.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::archive {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// The names of the path's components; the empty name a trailing separator
// leaves, and ".", say nothing.
std::vector<std::string_view> folder_names(const fs::path& path) {
    std::vector<std::string_view> names;
    // The names are views into the path's own text, so the path must outlive the result.
    const std::string_view text = path.native();
    std::size_t at = 0;
    // The root counts as a name, which keeps "/a" apart from "a". "/a//b/" gives "/", "a", "b";
    // ".." stays as it is.
    if (text.starts_with('/')) names.push_back("/");
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('/', at), text.size());
        const std::string_view name = text.substr(at, end - at);
        if (!name.empty() && name != ".") names.push_back(name);
        at = end + 1;
    }
    return names;
}

// Milliseconds since the epoch of the folder's last change; 0 when it cannot
// be read or lies before the epoch.
std::uint64_t modified_ms(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
    // For example, 1700 s and 250000000 ns give 1700250.
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
           static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

}  // namespace

bool FolderOrder::operator()(const fs::path& a, const fs::path& b) const {
    // Compared name by name, a parent sorts before its children. Two paths are one key in a
    // FolderSet exactly when same_folder holds for them.
    return folder_names(a) < folder_names(b);
}

bool same_folder(const fs::path& a, const fs::path& b) { return folder_names(a) == folder_names(b); }

asio::awaitable<FolderSet> open_tab_folders(sessions::SessionsManager& manager) {
    FolderSet folders;
    for (const sessions::SessionPtr& tab : co_await sessions::list_sessions(manager)) {
        auto state = co_await tab->state.read();
        // The folder is copied out of the tab's state, so the set is a snapshot: tabs opened or
        // closed afterwards do not show in it.
        if (state->space && !state->remote) folders.insert(*state->space);
    }
    co_return folders;
}

sessions::TabSnapshot found_tab_snapshot(const std::string& branch, const fs::path& main,
                                         const fs::path& folder) {
    sessions::TabSnapshot tab;
    tab.title = branch;
    tab.auto_branch = branch;
    // Grouped by the main checkout, not the worktree's own folder; a main path that yields no name
    // leaves the group empty.
    tab.group = sessions::folder_name(main).value_or("");
    tab.space = folder;
    return tab;
}

asio::awaitable<std::vector<ArchiveEntry>> list_archived(TabArchive& archive, const FolderSet& open) {
    std::vector<ArchiveEntry> entries = archive_entries(archive);
    FolderSet archived;
    std::vector<fs::path> to_scan;
    for (const ArchiveEntry& entry : entries) {
        archived.insert(fs::path(entry.path));
        // Without a repository git would list the folder it was started in.
        if (!entry.repo.empty()) to_scan.emplace_back(entry.repo);
    }
    for (const fs::path& folder : open)
        if (is_folder(folder)) to_scan.push_back(folder);

    std::vector<ArchiveEntry> found;
    FolderSet asked, seen;
    for (const fs::path& repo : to_scan) {
        // Asking again would only give the same list.
        if (!asked.insert(repo).second) continue;
        auto listed = co_await git::list_worktrees(repo);
        if (!listed || listed->empty()) continue;
        // Git lists the main worktree first, whichever worktree of the repository it was asked
        // from.
        const fs::path main(listed->front().folder);
        // `asked` saves git calls for the same folder; `seen` catches different folders of one
        // repository. An entry's main checkout and a tab in one of its worktrees are both asked,
        // but the second answer is dropped here.
        if (!seen.insert(main).second) continue;
        std::optional<std::string> base;
        for (const git::WorktreeEntry& worktree : *listed) {
            const fs::path folder(worktree.folder);
            // A worktree needs a branch to become an entry, so a detached one is passed over, as
            // are folders that a tab or an entry already covers.
            if (!worktree.branch || !git::is_app_worktree(folder) || open.contains(folder) ||
                archived.contains(folder))
                continue;
            // Asked at most once per repository, and only when a worktree there is really added.
            if (!base) base = co_await git::base_branch(main);
            ArchiveEntry entry;
            entry.tab = found_tab_snapshot(*worktree.branch, main, folder);
            // The id is made valid UTF-8 for display and lookup, while `path` keeps the folder as
            // listed.
            entry.id = util::from_utf8_lossy(worktree.folder);
            entry.archive_kind = ArchiveKind::Worktree;
            entry.found = true;
            entry.path = worktree.folder;
            entry.repo = main.native();
            entry.branch = *worktree.branch;
            entry.base = *base;
            // No tab was closed for a found worktree, so the folder's last change gives its place
            // in the newest-first order.
            entry.closed = modified_ms(folder);
            found.push_back(std::move(entry));
        }
    }
    entries.insert(entries.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
    co_return entries;
}

asio::awaitable<std::vector<ArchiveEntry>> list_archived(sessions::SessionsManager& manager,
                                                         TabArchive& archive) {
    // Read before the archive is copied: a tab closed in between still counts as open, so its
    // worktree is not added as a found one.
    const FolderSet open = co_await open_tab_folders(manager);
    co_return co_await list_archived(archive, open);
}

asio::awaitable<std::expected<ArchiveEntry, std::string>> find_archived(sessions::SessionsManager& manager,
                                                                        TabArchive& archive, std::string id) {
    // Stored ids are tried first, with no git run. Only then is the id read as a folder, which is
    // how a found worktree is named.
    if (auto entry = archived_entry(archive, id)) co_return std::move(*entry);
    const fs::path folder(id);
    if (!git::is_app_worktree(folder)) co_return std::unexpected(std::string(kNotInArchive));
    for (ArchiveEntry& entry : co_await list_archived(manager, archive))
        if (same_folder(entry.path, folder)) co_return std::move(entry);
    co_return std::unexpected(std::string(kWorktreeNotInArchive));
}

std::optional<std::string> check_deletable(const fs::path& folder, const FolderSet& open) {
    // Lexically one of ours is not enough: ".." or a link may lead elsewhere.
    const fs::path real = canonical_or_given(folder);
    const fs::path real_worktrees = canonical_or_given(git::worktrees_dir());
    // The resolved paths are named variables because these lists hold views into them.
    const auto inside = folder_names(real);
    const auto worktrees = folder_names(real_worktrees);
    // The size test refuses the worktrees folder itself and keeps std::equal from reading past a
    // shorter path. With worktrees in "/w", "/w/x" passes, "/w" fails, and "/w2/x" fails because
    // whole names are compared.
    if (!git::is_app_worktree(folder) || inside.size() <= worktrees.size() ||
        !std::equal(worktrees.begin(), worktrees.end(), inside.begin()))
        return std::string(kNotOurWorktree);
    if (open.contains(folder)) return std::string(kTabInWorktree);
    return std::nullopt;
}

std::vector<ArchivedRow> archived_rows(std::vector<ArchiveEntry> entries, const FolderSet& open) {
    std::vector<ArchivedRow> rows;
    rows.reserve(entries.size());
    for (ArchiveEntry& entry : entries) {
        // Worked out before the entry is moved into the row. A checkout entry is never in use, as
        // deleting it touches no folder.
        const bool in_use =
            entry.archive_kind == ArchiveKind::Worktree && open.contains(fs::path(entry.path));
        rows.push_back(ArchivedRow{std::move(entry), in_use});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const ArchivedRow& a, const ArchivedRow& b) {
        // Greater first puts the newest on top; a time of 0, as for a folder that could not be
        // read, sinks to the end.
        return a.entry.closed > b.entry.closed;
    });
    return rows;
}

}  // namespace trelvin::app::archive
