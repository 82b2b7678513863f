#pragma once
// Gathering what the decision card tells of the tab's folder: branches, the
// default and current branch, commits that exist only on named branches,
// and named paths with uncommitted changes; and whether the tab's checkpoint
// covers an edited file. Every git read is the hardened, lock-free one and
// has a deadline, so the card is never held up by a large repository: a
// read that fails or runs late only leaves its fact out.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "approvals/decision.hpp"

namespace trelvin::app::approvals {

// The time the git reads of one card may take together.
inline constexpr std::chrono::milliseconds kFactsDeadline{500};

boost::asio::awaitable<FolderFacts> gather_folder_facts(std::string folder, std::string call_text,
                                                        std::chrono::milliseconds deadline = kFactsDeadline);

// A checkpoint as the coverage test needs it.
struct CheckpointRef {
    std::string root;
    std::string commit;
};

// The newest checkpoint of the tab that was taken at a prompt, has not been
// restored and has no change count: the one an edit could be undone to.
template <typename Checkpoint>
std::optional<CheckpointRef> current_checkpoint(const std::vector<Checkpoint>& list, const std::string& tab) {
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->session == tab && !it->changed && !it->automatic && !it->restored)
            return CheckpointRef{it->root, it->commit};
    return std::nullopt;
}

// Whether restoring the file from the checkpoint would undo an edit of it:
// it exists, lies in the checkpoint's root outside .git, is not ignored and
// is a file in the checkpoint's commit.
boost::asio::awaitable<bool> checkpoint_covers(CheckpointRef checkpoint, std::string path,
                                               std::chrono::milliseconds deadline = kFactsDeadline);

}  // namespace trelvin::app::approvals
