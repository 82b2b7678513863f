#pragma once
// The test that decides what of an agent, an MCP server or a skill
// repository may leave this machine with settings sync and the settings
// backup. Deliberately narrower than the share scrubber: it judges single
// commands, arguments and addresses, and a hit leaves the whole entry home.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace trelvin::app::sync {

// Searched for in lower-cased option and header names.
inline constexpr std::array<std::string_view, 8> kSecretWords = {"key", "token", "secret", "pass",
                                                                 "pw",  "auth",  "bearer", "credential"};

// A login in an address, a secret-named option or header with a value,
// "basic" or "bearer" as a word, or a long mixed run of letters and digits.
bool looks_secret(std::string_view text);

// The address with any user and password before its host taken out; none
// when what is left still looks secret.
std::optional<std::string> url_without_login(std::string_view text);

}  // namespace trelvin::app::sync
