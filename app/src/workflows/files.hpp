#pragma once
// Definition files: the canonical TOML text of a workflow, saving one into a
// workflows folder without following any link, and storing one that came
// from outside with its old trust cleared and its first run watched.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "workflows/model.hpp"

namespace trelvin::app::workflows {

inline constexpr std::string_view kFolderLinkText =
    "The workflows folder is a symlink; Trelvin will not write through it.";
inline constexpr std::string_view kFolderMovedText =
    "The workflows folder is not where it should be; Trelvin will not write there.";

// The folder's own entry, or its parent's when that is named `.trelvin`,
// is a symbolic link.
bool workflows_folder_is_symlinked(const std::filesystem::path& folder);

// The previous id when it is given, differs from `id` and is well formed.
std::optional<std::string> superseded_workflow_id(const std::optional<std::string>& previous_id,
                                                  std::string_view id);

// Top-level keys, then one [[step]] per step; keys at their defaults are
// left out. Empty only when the writer refuses a value.
std::string workflow_to_toml(const Workflow& workflow);

// Writes `<id>.toml` into `folder` and gives the workflow as read back from
// the written text. The folder is opened once without following any link
// and every test, write and removal is made on that descriptor, so a link
// swapped in between them cannot redirect a byte.
std::expected<Workflow, std::string> save_workflow_file(const std::filesystem::path& folder,
                                                        const Workflow& workflow,
                                                        const std::optional<std::string>& previous_id);

// Removes `<id>.toml` from the folder through its descriptor: nothing when
// the id is not well formed or the folder (or its `.trelvin`) is a link; a
// link in the file's place is removed, never its target. Errors are dropped.
void remove_workflow_file(const std::filesystem::path& folder, std::string_view id);

// Under the files lock: the old trust of `<folder>/<id>.toml` cleared and
// its first run marked; then the save, without a previous id.
std::expected<Workflow, std::string> import_workflow(const std::filesystem::path& folder,
                                                     const Workflow& workflow);

}  // namespace trelvin::app::workflows
