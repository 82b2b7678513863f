#pragma once
// Where the person's files live: the configuration folder (settings,
// credentials, state that follows the person) and the data folder (installed
// programs, models, worktrees). Both sit under HOME, read afresh on every
// call; nothing here creates a folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::paths {

// The account service's API, used when TRELVIN_BASE_URL is not set.
inline constexpr std::string_view kDefaultServiceBaseUrl = "https://api.trelvin.app";

// HOME, or "." when unset or not UTF-8.
std::filesystem::path home_dir();

// HOME/.config/trelvin; HOME counts as "." when unset or not UTF-8.
std::filesystem::path config_dir();

// HOME/.local/share/trelvin.
std::filesystem::path data_dir();

// What the person's account reads and runs later, without an agent: the
// shells' and the desktop session's start-up files and folders below HOME,
// and git's and ssh's own settings.
std::vector<std::filesystem::path> startup_places();

// TRELVIN_BASE_URL exactly as set (even empty) when it is valid UTF-8, else
// the built-in default.
std::string service_base_url();

// Sets the file's permission bits to 0600. Failures (a missing file, no
// permission) are ignored: callers apply it after a write that already
// succeeded.
void restrict_to_owner(const std::filesystem::path& file);

// Removes the temporaries ".<name>.tmp<pid>.<n>" that writers killed before
// their rename left in the configuration and data folders and their direct
// folders. For the start: the writers of a running instance are alive, so
// their temporaries stay.
void remove_leftover_temporaries();

}  // namespace trelvin::paths
