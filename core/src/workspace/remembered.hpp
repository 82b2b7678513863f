#pragma once
// The remembered workspace folder: the folder of the tab that was last
// active, kept in the file "workspace" of the configuration folder so that
// the next start can return to it.
#include <filesystem>
#include <optional>

#include "error/error.hpp"

namespace trelvin::workspace {

// Writes the folder's display text (ill-formed UTF-8 as U+FFFD, no line
// end) into "workspace", creating the configuration folder first.
Result<void> save_workspace(const std::filesystem::path& folder);

// Deletes "workspace"; a missing file is success.
Result<void> clear_workspace();

// The remembered folder, trimmed of white space, when it names an existing
// folder; any failure gives none.
std::optional<std::filesystem::path> load_workspace();

}  // namespace trelvin::workspace
