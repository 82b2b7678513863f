#pragma once
// The folders of the configuration folder the app reads its own files from
// (skills, skills-off, workflows): one that is there but is no folder it can
// read (a file, a FIFO, one without permission) is said once at start, on
// stderr and in the window, with what is skipped because of it.
#include <filesystem>

namespace trelvin::app::state {

void say_odd_state_folders(const std::filesystem::path& config);

}  // namespace trelvin::app::state
