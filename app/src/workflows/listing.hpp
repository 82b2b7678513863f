#pragma once
// The workflows a tab can run, read afresh from the repository's folder and
// the personal one: files that cannot be used are kept as records carrying
// their problem, and each record has its trust and first-run flags.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflows/model.hpp"
#include "workspace/beneath.hpp"

namespace trelvin::app::workflows {

inline constexpr std::string_view kLinkedFileIssue = "a symlinked workflow file is not followed";
inline constexpr std::string_view kTooLargeIssue = "file: larger than 64 KB";

// Where a folder's listing starts: the anchor (the repository or the
// configuration folder) is opened following links, the parts beneath it
// (".trelvin", "workflows") with no link anywhere.
struct ListingAnchor {
    std::filesystem::path anchor;
    std::vector<std::string> beneath;
};
std::optional<ListingAnchor> listing_anchor(const std::filesystem::path& folder);

// The folder opened for listing (-1 for one that gives no records).
workspace::UniqueFd open_listed_folder(const std::filesystem::path& folder);

// A `<name>.toml` entry, the only names a listing reads.
bool is_listed_name(std::string_view name);

// The records of the open folder `fd`, shown as `folder`, without trust or
// first-run flags. `linked` is set when a listed file has other hard links:
// a change made through another name is no change of this folder.
std::vector<Workflow> read_listed_entries(int fd, const std::filesystem::path& folder, WorkflowScope scope,
                                          bool* linked = nullptr);

// One record per `<name>.toml` of the folder, in listing order. A linked
// folder, or one that cannot be opened without following a link, gives none.
std::vector<Workflow> read_workflows_folder(const std::filesystem::path& folder, WorkflowScope scope,
                                            const std::filesystem::path& trust_file);

// The repository's workflows, then the personal ones whose id the
// repository does not have, stably sorted by lower-cased name as bytes.
std::vector<Workflow> list_workflows(const std::optional<std::filesystem::path>& repo);

}  // namespace trelvin::app::workflows
