#pragma once
// The entry "remote" of every tab record written as JSON: tabs.json, the
// archive, TabInfo and the archived list. Records are built as values and
// laid out by the writer that writes them (pretty in the files, compact
// towards the window), so one builder serves both layouts.
#include <optional>

#include "json/value.hpp"
#include "sessions/tab_state.hpp"

namespace trelvin::app::sessions {

// Adds "remote" to `record`: {"host", "path"} in that order, or null for a
// local tab; the key is always there. Texts are escaped by the writer, which
// also reports any text that is not valid UTF-8.
void write_remote_space(json::ordered_json& record, const std::optional<RemoteSpace>& remote);
// The same entry for the records written compact (TabInfo, the archived list).
inline void write_remote_space_compact(json::ordered_json& record, const std::optional<RemoteSpace>& remote) {
    write_remote_space(record, remote);
}

}  // namespace trelvin::app::sessions
