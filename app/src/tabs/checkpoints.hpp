#pragma once
// The checkpoint commands: list, forget and clear checkpoints, restore a
// folder to one, and compare or revert one of its changed files. Git runs in
// the checkpoint's folder only; a restore writes through a private index, so
// the repository's HEAD, branches and index stay as they were, and it takes a
// safety checkpoint first so that it can itself be undone.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "archive/checkpoints.hpp"
#include "json/value.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::tabs {

using CheckpointAnswer = std::expected<json::ordered_json, std::string>;

inline constexpr std::string_view kCheckpointGone = "That checkpoint is gone.";
inline constexpr std::string_view kFolderBusy = "An agent is still working in that folder. Stop it first.";
inline constexpr std::string_view kFolderGone = "That folder no longer exists.";
inline constexpr std::string_view kNotInCheckpoint = "That file is not part of this checkpoint.";
inline constexpr std::string_view kCommitUnreadable =
    "That checkpoint's commit can no longer be read, so the file was left as it is.";
inline constexpr std::string_view kNotRegularFile = "That path is not a regular file.";

// Newest first, each as its ten-key object.
boost::asio::awaitable<CheckpointAnswer> checkpoints(archive::CheckpointStore& store);
boost::asio::awaitable<CheckpointAnswer> forget_checkpoint(archive::CheckpointStore& store, std::string id);
// Oldest first, one at a time.
boost::asio::awaitable<CheckpointAnswer> clear_checkpoints(archive::CheckpointStore& store);

// Answers the checkpoint's changed count as it stood before (0 when never
// counted). Refused while a tab on the same folder is working or blocked.
boost::asio::awaitable<CheckpointAnswer> restore_checkpoint(archive::CheckpointStore& store,
                                                            sessions::SessionsManager& manager,
                                                            std::string id);
// The file now against its state at the checkpoint; against /dev/null when
// the checkpoint did not hold it.
boost::asio::awaitable<CheckpointAnswer> checkpoint_file_diff(archive::CheckpointStore& store, std::string id,
                                                              std::string path);
// Puts one changed file back, or removes it when the checkpoint did not hold
// it; never through a link that leads out of the folder.
boost::asio::awaitable<CheckpointAnswer> revert_checkpoint_file(archive::CheckpointStore& store,
                                                                std::string id, std::string path);

}  // namespace trelvin::app::tabs
