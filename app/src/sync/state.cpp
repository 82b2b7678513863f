/*
 * Keeps the sync state on disk and the current activity in memory, and joins the two into the
 * status sent to the window. The file is changed through update_sync_state, which loads, edits and
 * saves under one mutex; the activity and the skipped labels in SyncShared each have a mutex of
 * their own. emit_sync_status records the new activity first and then builds the status from all
 * three sources. read_json_file also serves the other sync files.
 */
#include "sync/state.hpp"

#include <system_error>
#include <utility>

#include "error/try.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "paths/paths.hpp"
#include "util/fs.hpp"

namespace trelvin::app::sync {

namespace fs = std::filesystem;
using json::ordered_json;

namespace {

// sync.json holds the last exchanged body of every item and the pending
// file whole agent entries; both stay far below this.
constexpr std::size_t kMaxSyncFileBytes = std::size_t{16} << 20;

constexpr mode_t kSyncFileMode = 0644;

}  // namespace

std::optional<json::Document> read_json_file(const fs::path& path) {
    // A file over the size limit ends like a missing or ill-formed one, as none, and callers
    // cannot tell these apart.
    auto text = util::read_regular_file(path, kMaxSyncFileBytes, util::FinalLink::Follow);
    if (!text) return std::nullopt;
    // With a repeated key the last value counts, instead of the whole file being refused.
    auto doc = json::read_document(*text, {.duplicates = json::Duplicates::KeepLast});
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

json::ReadResult<void> read_value(const json::Node& node, Synced& out) {
    Synced synced;
    // Both fields are required: a version without its body, or the reverse, is an error and leaves
    // `out` untouched.
    TRY_VOID(
        json::read_record(node, "struct Synced",
                          {json::required("version", synced.version), json::required("body", synced.body)}));
    out = std::move(synced);
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, SyncState& out) {
    SyncState state;
    TRY_VOID(json::read_record(
        node, "struct SyncState",
        {json::optional("enabled", state.enabled), json::optional("synced_at", state.synced_at),
         json::optional("keys", state.keys)}));
    out = std::move(state);
    return {};
}

json::WriteResult<std::string> sync_state_text(const SyncState& state) {
    ordered_json keys = ordered_json::object();
    for (const auto& [key, synced] : state.keys)
        keys[key] = ordered_json{{"version", synced.version}, {"body", synced.body}};
    ordered_json out = ordered_json::object();
    out["enabled"] = state.enabled;
    // Written as null when there is no time yet, so the key is present either way.
    out["synced_at"] = state.synced_at ? ordered_json(*state.synced_at) : ordered_json(nullptr);
    out["keys"] = std::move(keys);
    return json::write_compact(out);
}

fs::path sync_state_path() { return paths::config_dir() / kSyncStateFile; }

SyncState load_sync_state() {
    auto doc = read_json_file(sync_state_path());
    if (!doc) return {};
    auto state = json::get<SyncState>(doc->root());
    if (!state) return {};
    return std::move(*state);
}

// Failures are not reported, unlike in save_sync_pending: a state that cannot be written leaves
// the file as it was.
void save_sync_state(const SyncState& state) {
    std::error_code ec;
    fs::create_directories(paths::config_dir(), ec);  // a failure shows in the write
    auto text = sync_state_text(state);
    if (!text) return;
    (void)util::write_atomic_with_mode(sync_state_path(), *text, kSyncFileMode);
}

SyncState update_sync_state(SyncShared& shared, const std::function<void(SyncState&)>& change) {
    // Covers the load as well as the save, so that two concurrent changes build on each other
    // instead of the later one overwriting the earlier.
    std::lock_guard lock(shared.state_file_mutex);
    SyncState state = load_sync_state();
    change(state);
    save_sync_state(state);
    // The changed state, whether or not the write succeeded.
    return state;
}

ordered_json sync_status_to_json(const SyncStatus& status) {
    ordered_json out = ordered_json::object();
    out["enabled"] = status.enabled;
    out["state"] = status.state;
    out["reason"] = status.reason ? ordered_json(*status.reason) : ordered_json(nullptr);
    out["synced_at"] = status.synced_at ? ordered_json(*status.synced_at) : ordered_json(nullptr);
    out["skipped"] = status.skipped;
    return out;
}

SyncActivity sync_activity(SyncShared& shared) {
    std::lock_guard lock(shared.activity_mutex);
    // The copy is made before the lock ends, so the caller's value is unaffected by later changes.
    return shared.activity;
}

std::vector<std::string> sync_skipped(SyncShared& shared) {
    std::lock_guard lock(shared.skipped_mutex);
    return shared.skipped;
}

void set_sync_skipped(SyncShared& shared, std::vector<std::string> labels) {
    std::lock_guard lock(shared.skipped_mutex);
    shared.skipped = std::move(labels);
}

// The parts are read one after another, each under its own lock or none, so a change in between
// can show in one part and not in another.
SyncStatus current_sync_state(SyncShared& shared) {
    const SyncState state = load_sync_state();
    SyncActivity activity = sync_activity(shared);
    SyncStatus status;
    status.enabled = state.enabled;
    // The file decides first: while sync is disabled the state reads "off", whatever activity was
    // last recorded.
    status.state = state.enabled ? std::move(activity.state) : std::string("off");
    status.reason = std::move(activity.reason);
    status.synced_at = state.synced_at;
    status.skipped = sync_skipped(shared);
    return status;
}

void emit_sync_status(SyncShared& shared, events::EventSink& events, std::string_view state,
                      std::optional<std::string> reason) {
    {
        // Released before current_sync_state runs, because that takes the same mutex again through
        // sync_activity.
        std::lock_guard lock(shared.activity_mutex);
        shared.activity.state = std::string(state);
        shared.activity.reason = std::move(reason);
    }
    // Built from the stored state, not from the arguments alone: a call with another state still
    // sends "off" if the file says disabled, so a change of `enabled` has to be saved before this
    // is called.
    auto text = json::write_compact(sync_status_to_json(current_sync_state(shared)));
    if (!text) return;  // an unwritable status is not sent
    events.emit_text("sync-status", std::move(*text));
}

}  // namespace trelvin::app::sync
