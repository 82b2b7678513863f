#pragma once
// An archived tab as one flat JSON object: the entry's own keys with the
// tab record's keys among them. Written pretty into archive.json and
// compact as the rows of the archived list; read back from archive.json.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/document.hpp"
#include "json/read_error.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "sessions/close_tab.hpp"
#include "sessions/rail.hpp"

namespace trelvin::app::archive {

// An entry that names no repository, in every command on archived branches.
inline constexpr std::string_view kNoRepository = "No git repository here.";

// Closing a tab (in the session manager, below this folder) makes the
// entries, so the types live beside it.
using ArchiveKind = sessions::ArchiveKind;
using ArchiveEntry = sessions::ArchiveEntry;

inline constexpr std::string_view kBadPathText = "path contains invalid UTF-8 characters";

// "worktree" or "checkout".
std::string_view archive_kind_word(ArchiveKind kind);

// One row of the archived list: an entry, and whether an open tab works in
// its worktree.
struct ArchivedRow {
    ArchiveEntry entry;
    bool in_use = false;
};

// The one agent kind for "claudecode" or "trelvin"; a failure for any other text.
json::ReadResult<sessions::AgentKind> read_agent_kind(const json::Node& text);
// A remote space from {"host","path"} or ["host","path"]; the value is not null.
json::ReadResult<sessions::RemoteSpace> remote_space_from_value(const json::Node& value);
// The tab record among the members of one archive.json entry object; the
// entry's own keys and unknown keys are skipped, a record key given twice
// fails (the object must come from a read that keeps repeated keys).
json::ReadResult<sessions::TabSnapshot> read_archived_tab(const json::Node& entry);
// The whole entry: its own keys, with their defaults, and the tab record.
json::ReadResult<ArchiveEntry> read_archive_entry(const json::Node& entry);

// A copy that shares nothing with `entry`.
ArchiveEntry copy_archive_entry(const ArchiveEntry& entry);

// The 27 keys of an entry in their stored order; fails with kBadPathText
// for a folder that is not valid UTF-8.
json::WriteResult<json::ordered_json> archive_entry_json(const ArchiveEntry& entry);

// The rows as one compact JSON array of 28-key objects; the whole answer
// fails with kBadPathText when any folder is not valid UTF-8.
json::WriteResult<std::string> archived_rows_json(const std::vector<ArchivedRow>& rows);

}  // namespace trelvin::app::archive
