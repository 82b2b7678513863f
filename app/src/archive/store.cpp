/*
 * Keeps the archived tabs in a list behind a mutex and mirrors it to a JSON file. A change is made
 * in memory first and then saved under the same lock, while lookups hand out copies, so no caller
 * holds a reference into the list. The rest serves the closing of tabs: it reads the stored close
 * choice, and ArchiveCloseNeighbours passes entries and settings through to the free functions
 * here.
 */
#include "archive/store.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "git/worktrees.hpp"
#include "paths/paths.hpp"
#include "sessions/state_file.hpp"
#include "sync/ui_settings.hpp"
#include "util/ascii.hpp"
#include "util/fs.hpp"

namespace trelvin::app::archive {

namespace fs = std::filesystem;
using json::ordered_json;

fs::path archive_file() { return paths::config_dir() / kArchiveFile; }

std::shared_ptr<TabArchive> load_archive(const fs::path& path) {
    auto archive = std::make_shared<TabArchive>();
    archive->path = path;
    std::vector<ArchiveEntry> entries;
    // TRY leaves at the first bad element with the entries before it already pushed. That is why
    // they gather in a local list, which reaches the archive only when the whole read succeeds.
    auto read = [&entries](const json::Node& root) -> json::ReadResult<void> {
        if (!root->is_array()) return std::unexpected(root.invalid_type("a sequence"));
        for (const json::Node element : root.elements()) entries.push_back(TRY(read_archive_entry(element)));
        return {};
    };
    // One entry that does not read loses them all, so the file is set aside
    // before any save could replace it.
    if (sessions::read_state_file(path, read)) archive->entries = std::move(entries);
    return archive;
}

json::WriteResult<std::string> archive_text(const std::vector<ArchiveEntry>& entries) {
    ordered_json list = ordered_json::array();
    // One entry that cannot be written as JSON fails the whole text, and save_archive then writes
    // nothing.
    for (const ArchiveEntry& entry : entries) list.push_back(TRY(archive_entry_json(entry)));
    return json::write_pretty(list);
}

void save_archive(const fs::path& path, const std::vector<ArchiveEntry>& entries) {
    if (path.empty()) return;
    auto text = archive_text(entries);
    if (!text) return;
    std::error_code ec;
    // An error is dropped here because the write below fails by itself when the folder is missing.
    fs::create_directories(path.parent_path(), ec);
    (void)util::write_atomic_with_mode(path, *text, 0600);
}

void add_to_archive(TabArchive& archive, ArchiveEntry entry) {
    std::lock_guard lock(archive.mutex);
    // Erasing before appending moves a repeated id to the end: with a, b in the list, adding a
    // gives b, a.
    std::erase_if(archive.entries, [&entry](const ArchiveEntry& e) { return e.id == entry.id; });
    archive.entries.push_back(std::move(entry));
    save_archive(archive.path, archive.entries);
}

std::optional<ArchiveEntry> archived_entry(TabArchive& archive, std::string_view id) {
    std::lock_guard lock(archive.mutex);
    for (const ArchiveEntry& entry : archive.entries)
        if (entry.id == id) return copy_archive_entry(entry);
    return std::nullopt;
}

std::optional<ArchiveEntry> take_from_archive(TabArchive& archive, std::string_view id) {
    std::lock_guard lock(archive.mutex);
    auto it = std::find_if(archive.entries.begin(), archive.entries.end(),
                           [id](const ArchiveEntry& e) { return e.id == id; });
    if (it == archive.entries.end()) return std::nullopt;
    // Moved out before the erase, which destroys the element and invalidates the iterator.
    ArchiveEntry taken = std::move(*it);
    archive.entries.erase(it);
    save_archive(archive.path, archive.entries);
    return taken;
}

std::vector<ArchiveEntry> archive_entries(TabArchive& archive) {
    // The lock covers only the copying, so the caller may wait on other work while it goes through
    // the result.
    std::lock_guard lock(archive.mutex);
    std::vector<ArchiveEntry> copies;
    copies.reserve(archive.entries.size());
    for (const ArchiveEntry& entry : archive.entries) copies.push_back(copy_archive_entry(entry));
    return copies;
}

// Names that differ only in ASCII case fall together: "Bob" and "BOB" give one "bob". A caller
// must lower-case a name before looking it up in the set.
std::set<std::string> archived_agent_names(TabArchive& archive) {
    std::lock_guard lock(archive.mutex);
    std::set<std::string> names;
    for (const ArchiveEntry& entry : archive.entries)
        if (entry.archive_kind == ArchiveKind::Worktree && entry.tab.agent_name)
            names.insert(util::ascii_lower(*entry.tab.agent_name));
    return names;
}

boost::asio::awaitable<std::optional<fs::path>> main_checkout_folder(fs::path folder) {
    auto listed = co_await git::list_worktrees(std::move(folder));
    // The empty check must come before front(), which is undefined on an empty list.
    if (!listed || listed->empty()) co_return std::nullopt;
    co_return fs::path(listed->front().folder);
}

std::optional<ordered_json> load_ui_settings() { return sync::read_ui_settings(paths::config_dir()); }

std::optional<CloseChoice> close_choice_of(const std::optional<ordered_json>& settings) {
    if (!settings || !settings->is_object()) return std::nullopt;
    // A missing key and a value that is not text both end as no answer. The words compare
    // case-sensitively, so "Archive" gives none either.
    const auto choice = settings->find("closeChoice");
    if (choice == settings->end() || !choice->is_string()) return std::nullopt;
    const std::string& word = choice->get_ref<const std::string&>();
    if (word == "close") return CloseChoice::Close;
    if (word == "archive") return CloseChoice::Archive;
    return std::nullopt;
}

std::optional<CloseChoice> close_choice() { return close_choice_of(load_ui_settings()); }

void ArchiveCloseNeighbours::add_to_archive(ArchiveEntry entry) {
    // The qualifier picks the free function; the bare name would find this member instead.
    archive::add_to_archive(*archive_, std::move(entry));
}

std::optional<ordered_json> ArchiveCloseNeighbours::load_ui_settings() { return archive::load_ui_settings(); }

}  // namespace trelvin::app::archive
