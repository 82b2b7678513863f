#pragma once
// Versions of agent adapters: where an agent's install folder lies, what
// counts as a version text and how two compare, how the version a launch
// command runs is read back, and the npm command line that installs one.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/adapter_command.hpp"
#include "error/error.hpp"
#include "json/value.hpp"

namespace trelvin::agents {

// data_dir/agents/<key>; only builds the path.
std::filesystem::path agent_install_dir(std::string_view key);

// <folder>/node_modules/.bin/<program>; only builds the path.
std::filesystem::path npm_bin_path(const std::filesystem::path& folder, std::string_view program);

// MAJOR.MINOR.PATCH of decimal digits, then an optional "-pre" and "+build"
// of ASCII letters, digits, '-' and '.'; at most 64 bytes.
bool is_version(std::string_view text);

// Whether `a` is newer than `b`: number parts compared as numbers (a longer
// list wins when one is a prefix of the other), a release above its
// pre-releases, pre-releases by semantic-version precedence (beta.10 above
// beta.9). Build parts play no part. Unreadable number parts count as 0.
bool version_is_newer(std::string_view a, std::string_view b);

// The value's "version" when it is a string that is_version accepts.
std::optional<std::string> read_version_field(const json::ordered_json& value);

// The "version" string of a package.json whose "name" is `expected_name`.
std::optional<std::string> read_package_json(const std::filesystem::path& path,
                                             std::string_view expected_name);

// The first folder below the agent's install folder on `program`'s path (the
// version folder of a download); none when the program lies outside it.
std::optional<std::string> install_folder_version(std::string_view key, std::string_view program);

// The version a command runs: the text after "==" of the first argument that
// holds one (package==version), else the install-folder version of its
// program; none unless is_version accepts it.
std::optional<std::string> adapter_version(std::string_view key, const AdapterCommand& command);

inline constexpr std::string_view kPublicNpmRegistry = "https://registry.npmjs.org/";

// TRELVIN_NPM_REGISTRY_URL when set (tests point it at a loopback server),
// else the public registry; always ending with a slash, as package paths
// are appended to it.
std::string npm_registry_url();

// npm's arguments for installing `package`@`version` under `prefix`. Install
// scripts stay off except for opencode-ai, whose program comes from one.
// Fails with Provider "{version} is not a version".
Result<std::vector<std::string>> npm_install_args(const std::filesystem::path& prefix,
                                                  std::string_view package, std::string_view version,
                                                  std::string_view registry = kPublicNpmRegistry);

}  // namespace trelvin::agents
