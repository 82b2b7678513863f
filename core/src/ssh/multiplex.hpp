#pragma once
// One shared ssh connection per destination: the master's socket path and
// the options that make ssh open or reuse it.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace trelvin::ssh {

// Candidates, first that fits: "trelvin-%C" in ~/.ssh (created 0700 when
// missing), then "trelvin-%C" in $XDG_RUNTIME_DIR when that is a folder of
// ours that nobody else may enter. Never shared /tmp, where another account
// could plant a socket of its own. ssh expands %C to 40 characters and adds
// 17 for the master's temporary name, all within a 108-byte socket address,
// so a candidate must stay within `kMaxControlPathBytes`. None when no
// candidate fits: ssh then runs without sharing.
std::optional<std::string> control_path();

inline constexpr std::size_t kMaxControlPathBytes = 52;

// "-o" "ControlMaster=auto" "-o" "ControlPath=<control_path>" "-o"
// "ControlPersist=60", or nothing when there is no control path.
std::vector<std::string> ssh_multiplex_args();

}  // namespace trelvin::ssh
