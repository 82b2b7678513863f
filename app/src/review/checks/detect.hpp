#pragma once
// The check command of a folder when the space names none, and whether a
// change set touches the files that configure how that command runs. Pure
// functions of their inputs and the files they read; a file that is
// missing or does not read counts as absent. Blocking (small file reads).
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trelvin::app::review {

// The folder's build or test command guessed from its files: the package
// manager's test or build script, cargo, pytest, go, or a Makefile's test
// rule; none when nothing fits.
std::optional<std::string> detect_check_command(const std::filesystem::path& folder);

// The names of the files that configure the command's tool, by its first
// word; empty for a tool the system knows nothing of.
std::vector<std::string_view> config_files_of_tool(std::string_view command);

// The first path the diff (its file headers), then the new untracked files,
// name that configures the command's tool: one of its configuration files
// (for cargo's own only inside a ".cargo" folder; for go a go.mod or go.work
// whose toolchain lines change), a makefile fragment for make, or a file at
// the top whose arrival or removal changes which tool or package manager
// runs.
std::optional<std::string> changed_check_config_files(std::string_view command, std::string_view diff,
                                                      std::span<const std::string> new_files);
// The same, and for make also every file the folder's makefile includes.
// Blocking (reads the makefiles).
std::optional<std::string> changed_check_config_files(std::string_view command, std::string_view diff,
                                                      std::span<const std::string> new_files,
                                                      const std::filesystem::path& folder);

// The digest of each named file at the folder's top (files git ignores,
// which no diff shows), "" for one that does not read. Blocking.
std::vector<std::pair<std::string, std::string>> config_file_marks(const std::filesystem::path& folder,
                                                                   std::span<const std::string> names);

// The first name whose mark differs from the recorded ones; every marked
// file counts as changed when nothing was recorded yet.
std::optional<std::string> changed_config_mark(
    const std::vector<std::pair<std::string, std::string>>& marks,
    const std::optional<std::vector<std::pair<std::string, std::string>>>& recorded);

}  // namespace trelvin::app::review
