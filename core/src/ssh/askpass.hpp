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

// SSH_ASKPASS (this executable), SSH_ASKPASS_REQUIRE "force",
// TRELVIN_ASKPASS "1", TRELVIN_SSH_PASSWORD, and DISPLAY ":0" when this
// process has no DISPLAY. The password sits in the environment of ssh and
// of the master it leaves behind, readable by every process of the
// account: only for callers that have no AskpassServer.
EnvPairs askpass_env(std::string_view password);

// The same with the ticket's socket and one-time token in place of the
// password, and the server's helper program as SSH_ASKPASS.
EnvPairs askpass_env(const AskpassTicket& ticket);

// The prompt is ssh's host-key question ("(yes/no", "continue connecting"
// or "fingerprint"; case-sensitive).
bool is_host_key_question(std::string_view prompt);

// The helper's answer: "yes" to the host-key question; otherwise the
// password fetched with TRELVIN_ASKPASS_SOCKET and TRELVIN_ASKPASS_TOKEN,
// else TRELVIN_SSH_PASSWORD, else empty (also for text that is not UTF-8).
// Never fails.
std::string askpass_reply(std::string_view prompt);

}  // namespace trelvin::ssh
