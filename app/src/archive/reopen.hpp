#pragma once
// An archived tab, a found worktree or a saved chat back as the active tab:
// its settings, its agent name while still free, its stored conversation
// and transcript. Only the two worktree refusals fail, before anything
// changes; once the entry has left the archive the command always ends with
// an open tab, whatever else is gone.
//
// No two tab locks are held at once; the archive lock only inside
// take_from_archive.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "archive/records.hpp"
#include "archive/store.hpp"
#include "events/event_sink.hpp"
#include "sessions/manager.hpp"
#include "sessions/tab_info.hpp"

namespace trelvin::app::archive {

inline constexpr std::string_view kWorktreeInUse =
    "A tab is already working in this worktree. Close it first.";
inline constexpr std::string_view kWorktreeGone =
    "The worktree is gone from disk, so there is nothing to reopen. Delete it to clean up the branch.";

struct ReopenParts {
    sessions::SessionsManager& manager;
    TabArchive& archive;
    events::EventSink& events;
    // The agent a snapshot without one opens with.
    std::string default_agent;
};

using Reopened = std::expected<sessions::TabInfo, std::string>;

// Emits "session-event" with the new tab's TabInfo and rewrites tabs.json.
boost::asio::awaitable<Reopened> reopen_chat_tab(ReopenParts parts, ArchiveEntry entry);

// The first archived entry that showed the stored conversation, reopened;
// none when no entry did.
boost::asio::awaitable<std::optional<Reopened>> reopen_saved_chat(ReopenParts parts, std::int64_t saved_id);

}  // namespace trelvin::app::archive
