#pragma once
// Settings sync's own records: sync.json (switched on, when it last
// succeeded, what was last exchanged per item), the loop's activity and the
// items the last snapshot left out, and the status record built from the
// three.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/mutex.hpp"
#include "async/notifier.hpp"
#include "events/event_sink.hpp"
#include "json/document.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace trelvin::app::sync {

inline constexpr std::string_view kSyncStateFile = "sync.json";

// The whole file parsed by the strict reader (a key given twice keeps the
// later value, for record readers to refuse where the key is theirs); none
// when it cannot be read, is not a regular file, or is not JSON.
std::optional<json::Document> read_json_file(const std::filesystem::path& path);

struct Synced {
    std::uint64_t version = 0;
    json::ordered_json body;
    bool operator==(const Synced&) const = default;
};

struct SyncState {
    bool enabled = false;
    std::optional<std::uint64_t> synced_at;
    std::map<std::string, Synced> keys;
    bool operator==(const SyncState&) const = default;
};

json::ReadResult<void> read_value(const json::Node& node, Synced& out);
json::ReadResult<void> read_value(const json::Node& node, SyncState& out);

// Compact: enabled, synced_at, keys in byte order, each body as it stands.
// Fails only for a body holding a text that is not UTF-8.
json::WriteResult<std::string> sync_state_text(const SyncState& state);

// The loop's state word ("off", "idle", "syncing", "error") and its reason.
struct SyncActivity {
    std::string state = "off";
    std::optional<std::string> reason;
};

// What the process keeps of settings sync beside its files: one object made
// at start, shared by the loop and the sync commands.
struct SyncShared {
    std::mutex activity_mutex;
    SyncActivity activity;
    std::mutex skipped_mutex;
    // Labels of the items the last snapshot left out.
    std::vector<std::string> skipped;
    // Wakes only a wait in progress: a waiter listens before it checks.
    async::Notifier sync_wakeup;
    // Held for one whole sync cycle.
    async::Mutex sync_cycle_lock;
    // Held for each load-change-save of sync.json and of sync-pending.json,
    // so that two changes at one moment never lose one.
    std::mutex state_file_mutex;
    std::mutex pending_file_mutex;
};

std::filesystem::path sync_state_path();

// The default state for anything missing, unreadable or ill-formed.
SyncState load_sync_state();
// Failures are silent: the next save writes it again.
void save_sync_state(const SyncState& state);
// load_sync_state, `change`, save_sync_state under the file's mutex; gives
// the state as saved.
SyncState update_sync_state(SyncShared& shared, const std::function<void(SyncState&)>& change);

struct SyncStatus {
    bool enabled = false;
    std::string state;
    std::optional<std::string> reason;
    std::optional<std::uint64_t> synced_at;
    std::vector<std::string> skipped;
};

json::ordered_json sync_status_to_json(const SyncStatus& status);

SyncActivity sync_activity(SyncShared& shared);
std::vector<std::string> sync_skipped(SyncShared& shared);
void set_sync_skipped(SyncShared& shared, std::vector<std::string> labels);

SyncStatus current_sync_state(SyncShared& shared);

// Stores the activity, then sends the status as "sync-status" to every window.
void emit_sync_status(SyncShared& shared, events::EventSink& events, std::string_view state,
                      std::optional<std::string> reason);

}  // namespace trelvin::app::sync
