#pragma once
// File checkpoints: before a turn the tab's folder is committed into git
// (never touching the repository's index, HEAD or branches) and the commit
// is kept alive by a ref under refs/trelvin/checkpoints/. The records live
// in memory only, one list for all tabs; every change to it is announced
// with "checkpoint-event". Failures never reach the person: no checkpoint
// is made, or the checkpoint counts as unchanged. Files over the store's
// size bound are left out unread, and the record names them.
//
// The list lock is taken alone and never held while git runs.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/runtime.hpp"
#include "events/event_sink.hpp"
#include "git/checkpoint_tree.hpp"
#include "json/value.hpp"
#include "sessions/guarded.hpp"

namespace trelvin::app::archive {

inline constexpr std::string_view kCheckpointEvent = "checkpoint-event";
inline constexpr std::string_view kCheckpointRefs = "refs/trelvin/checkpoints/";
// Characters of the prompt kept as the label.
inline constexpr std::size_t kCheckpointLabelChars = 120;
// The commits' e-mail address unless the store is given another; a
// reserved domain, so it never names a real mailbox.
inline constexpr std::string_view kCheckpointEmail = "checkpoints@trelvin.invalid";

struct Checkpoint {
    std::string id;
    std::string session;
    std::string label;
    std::string root;
    std::string commit;
    std::uint64_t created_ms = 0;
    // Files that differ after the turn; none until counted.
    std::optional<std::uint32_t> changed;
    std::vector<std::string> files;
    bool restored = false;
    // Made by the system itself before a restore.
    bool automatic = false;
    // Files over the size bound, which the checkpoint does not hold.
    std::vector<std::string> left_out;
    bool operator==(const Checkpoint&) const = default;
};

// The eleven keys in their fixed order.
json::ordered_json checkpoint_json(const Checkpoint& checkpoint);

class CheckpointStore {
public:
    CheckpointStore(std::shared_ptr<events::EventSink> events, async::Runtime& runtime,
                    std::string email = std::string(kCheckpointEmail))
        : email(std::move(email)), runtime(runtime), events_(std::move(events)) {}

    const std::string email;
    // Where the sizes of the working tree's files are looked at.
    async::Runtime& runtime;
    // Files larger than this stay out of checkpoints; tests lower it.
    std::uint64_t max_file_bytes = git::kCheckpointMaxFileBytes;
    // Oldest first.
    sessions::AsyncShared<std::vector<Checkpoint>> list;
    std::atomic<std::uint64_t> next_id{1};

    events::EventSink& events() const { return *events_; }

private:
    std::shared_ptr<events::EventSink> events_;
};

// "refs/trelvin/checkpoints/<id>".
std::string checkpoint_ref(std::string_view id);

// The new checkpoint's id, or none when no folder is given or git could not
// make the commit.
boost::asio::awaitable<std::optional<std::string>> create_checkpoint(
    CheckpointStore& store, std::optional<std::filesystem::path> folder, std::string session,
    std::string text, bool automatic);

// Records which files differ since the checkpoint; forgets it when none do
// or the comparison fails.
boost::asio::awaitable<void> checkpoint_changed_files(CheckpointStore& store, std::string id);

// Drops the first record with the id and deletes its ref; the event is sent
// whether or not a record had the id.
boost::asio::awaitable<void> forget_checkpoints(CheckpointStore& store, std::string id);

// Copies, newest first.
boost::asio::awaitable<std::vector<Checkpoint>> list_checkpoints(CheckpointStore& store);

// A copy of the first record with the id.
boost::asio::awaitable<std::optional<Checkpoint>> find_checkpoint(CheckpointStore& store,
                                                                  std::string_view id);

void emit_checkpoint_event(CheckpointStore& store);

}  // namespace trelvin::app::archive
