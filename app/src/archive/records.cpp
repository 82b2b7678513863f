/*
 * Converts archive entries to and from JSON. Reading goes over the same object twice, once for the
 * entry's own keys and once for the tab record, and then fills in a missing id. Writing checks the
 * folders first, then sets the keys one after another, and the rows of the list are built on that
 * same object. Failures travel back as results, with TRY and TRY_VOID leaving the function at the
 * first one.
 */
#include "archive/records.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "error/try.hpp"
#include "json/record.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::archive {

namespace fs = std::filesystem;
using json::ordered_json;

namespace {

// Reading and writing both go by position: 0 is Worktree, 1 is Checkout. Changing a word makes
// entries already stored under the old one unreadable.
constexpr std::array<std::string_view, 2> kKindWords = {"worktree", "checkout"};

bool utf8_folder(const std::optional<fs::path>& folder) {
    // A tab without this folder passes, as there is nothing to write.
    return !folder || util::is_valid_utf8(folder->native());
}

bool utf8_folders(const ArchiveEntry& entry) {
    return utf8_folder(entry.tab.space) && utf8_folder(entry.tab.scratch) &&
           util::is_valid_utf8(entry.path) && util::is_valid_utf8(entry.repo);
}

}  // namespace

std::string_view archive_kind_word(ArchiveKind kind) {
    // Every value but Checkout is written as "worktree".
    return kind == ArchiveKind::Checkout ? kKindWords[1] : kKindWords[0];
}

json::ReadResult<sessions::AgentKind> read_agent_kind(const json::Node& text) {
    return sessions::read_tab_kind(text);
}

json::ReadResult<sessions::RemoteSpace> remote_space_from_value(const json::Node& value) {
    return json::get<sessions::RemoteSpace>(value);
}

json::ReadResult<sessions::TabSnapshot> read_archived_tab(const json::Node& entry) {
    // The rail's reader takes the record's keys and skips the others; only a
    // spend written as a list is more than this record accepts.
    if (entry->is_object())
        for (auto [key, value] : entry.members())
            if (key == "spend" && !value->is_object()) return std::unexpected(value.invalid_type("a map"));
    return json::get<sessions::TabSnapshot>(entry);
}

json::ReadResult<ArchiveEntry> read_archive_entry(const json::Node& node) {
    if (!node->is_object()) return std::unexpected(node.invalid_type("struct ArchiveEntry"));
    ArchiveEntry entry;
    // The lambda writes straight into `entry`, so it may only run while `entry` lives, as it does
    // inside read_record below. A value that is not a string and an unknown word fail with
    // separate errors.
    auto kind = [&entry](const json::Node& value) -> json::ReadResult<void> {
        if (!value->is_string()) return std::unexpected(value.invalid_type("a string"));
        const std::string& word = value->get_ref<const std::string&>();
        if (word == kKindWords[0]) {
            entry.archive_kind = ArchiveKind::Worktree;
        } else if (word == kKindWords[1]) {
            entry.archive_kind = ArchiveKind::Checkout;
        } else {
            return std::unexpected(value.error(fmt::format(
                "unknown variant {}, expected {}", json::debug_quote(word), json::one_of(kKindWords))));
        }
        return {};
    };
    // A key marked optional leaves the member's default in place when absent; a missing path,
    // repo, branch, base or closed fails the whole entry.
    TRY_VOID(json::read_record(
        node, "struct ArchiveEntry",
        {json::optional("id", entry.id), json::field_with("archive_kind", json::Presence::Optional, kind),
         json::required("path", entry.path), json::required("repo", entry.repo),
         json::required("branch", entry.branch), json::required("base", entry.base),
         json::required("closed", entry.closed), json::optional("found", entry.found)}));
    entry.tab = TRY(read_archived_tab(node));
    // Has to follow the read, since it needs the path. An absent id and an empty one are treated
    // alike, and the result has the same form as the id of a found worktree.
    if (entry.id.empty()) entry.id = util::from_utf8_lossy(entry.path);
    return entry;
}

ArchiveEntry copy_archive_entry(const ArchiveEntry& entry) {
    // Every member is a value type: the copy owns its texts, folders and map.
    ArchiveEntry copy = entry;
    return copy;
}

json::WriteResult<ordered_json> archive_entry_json(const ArchiveEntry& entry) {
    // Checked before anything is built, so a bad folder yields the error and no partial object.
    if (!utf8_folders(entry)) return std::unexpected(json::WriteError(std::string(kBadPathText)));
    ordered_json out = ordered_json::object();
    out["id"] = entry.id;
    out["archive_kind"] = archive_kind_word(entry.archive_kind);
    ordered_json tab = sessions::snapshot_json(entry.tab);
    // The tab's keys go in between the entry's own, so the order of these statements is the stored
    // order. Moving one changes the layout of the file.
    for (auto& [key, value] : tab.items()) out[key] = std::move(value);
    out["path"] = entry.path;
    out["repo"] = entry.repo;
    out["branch"] = entry.branch;
    out["base"] = entry.base;
    out["closed"] = entry.closed;
    out["found"] = entry.found;
    return out;
}

json::WriteResult<std::string> archived_rows_json(const std::vector<ArchivedRow>& rows) {
    ordered_json list = ordered_json::array();
    for (const ArchivedRow& row : rows) {
        // The first row that cannot be written ends the whole answer; no row is skipped. No rows
        // at all give an empty array.
        ordered_json one = TRY(archive_entry_json(row.entry));
        // Added here and not in archive_entry_json, because it depends on the tabs open now and is
        // no part of the entry.
        one["in_use"] = row.in_use;
        list.push_back(std::move(one));
    }
    return json::write_compact(list);
}

}  // namespace trelvin::app::archive
