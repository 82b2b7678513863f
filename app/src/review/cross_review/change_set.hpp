#pragma once
// A folder's changes since its base branch: the diff against the merge base
// and the files git does not track yet, with a fingerprint that tells one
// such content from another. Checks and cross-reviews never handle the same
// fingerprint twice unless asked to.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "async/runtime.hpp"
#include "error/error.hpp"

namespace trelvin::app::review {

struct ChangeSet {
    std::string diff{};
    std::uint64_t fingerprint = 0;
    // Untracked, not ignored paths relative to the folder, in git's order.
    std::vector<std::string> new_files{};
    bool operator==(const ChangeSet&) const = default;
};

// SipHash-1-3 under the all-zero key over the diff, then each new file's
// path and content (its length first). Content is streamed, never held
// whole. Nothing outside `folder` is read: a link is hashed by its target
// text, as git records it; a FIFO, a device or a file that cannot be read
// counts as empty. Blocking.
Result<std::uint64_t> change_set_fingerprint(const std::filesystem::path& folder, std::string_view diff,
                                             std::span<const std::string> new_files);

// None when `git diff` fails or nothing changed. The base is the merge base
// of the folder's branch, else HEAD.
boost::asio::awaitable<std::optional<ChangeSet>> diff_since_base(async::Runtime& runtime,
                                                                 std::filesystem::path folder);

}  // namespace trelvin::app::review
