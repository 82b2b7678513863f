#pragma once
// The workflows a tab can run, read afresh from the repository's folder and
// the personal one: files that cannot be used are kept as records carrying
// their problem, and each record has its trust and first-run flags.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "workflows/model.hpp"

namespace trelvin::app::workflows {

inline constexpr std::string_view kLinkedFileIssue = "a symlinked workflow file is not followed";
inline constexpr std::string_view kTooLargeIssue = "file: larger than 64 KB";

// One record per `<name>.toml` of the folder, in listing order. A linked
// folder, or one that cannot be opened without following a link, gives none.
std::vector<Workflow> read_workflows_folder(const std::filesystem::path& folder, WorkflowScope scope,
                                            const std::filesystem::path& trust_file);

// The repository's workflows, then the personal ones whose id the
// repository does not have, stably sorted by lower-cased name as bytes.
std::vector<Workflow> list_workflows(const std::optional<std::filesystem::path>& repo);

}  // namespace trelvin::app::workflows
