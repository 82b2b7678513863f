#pragma once
// ssh asks this system's own executable for passwords and host-key
// answers: the environment that makes it do so, and the answer the
// executable gives when started in that role.
#include "ssh/askpass_channel.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trelvin::ssh {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The full path of this executable, "trelvin-askpass-missing" when it
// cannot be told.
std::string own_executable();

// SSH_ASKPASS (the server's helper program), SSH_ASKPASS_REQUIRE "force",
// TRELVIN_ASKPASS "1", the ticket's socket and one-time token, and DISPLAY
// ":0" when this process has no DISPLAY. The password itself never goes into
// an environment, where every process of the account could read it in
// /proc/<pid>/environ of ssh and of the master it leaves behind.
EnvPairs askpass_env(const AskpassTicket& ticket);

// The prompt is ssh's host-key question ("(yes/no", "continue connecting"
// or "fingerprint"; case-sensitive).
bool is_host_key_question(std::string_view prompt);

// The helper's answer: "yes" to the host-key question; otherwise the
// password fetched with TRELVIN_ASKPASS_SOCKET and TRELVIN_ASKPASS_TOKEN,
// else TRELVIN_SSH_PASSWORD (which the system never sets itself), else empty
// (also for text that is not UTF-8). Never fails.
std::string askpass_reply(std::string_view prompt);

}  // namespace trelvin::ssh
