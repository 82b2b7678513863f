#pragma once
// Semantic versions (semver.org 2.0.0): the package version is held parsed.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace trelvin::util {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre{};    // pre-release identifiers after "-", empty when none
    std::string build{};  // build metadata after "+", empty when none

    std::string to_string() const;
    bool operator==(const SemVer&) const = default;
};

// Why the text is not a version, or the version.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace trelvin::util
