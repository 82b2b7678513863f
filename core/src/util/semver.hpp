#pragma once
// Version texts and their order. One reader serves three syntaxes, since
// this program's own releases follow semver.org while agents and package
// registries write versions more loosely.
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::util {

enum class VersionSyntax {
    // semver.org 2.0.0: MAJOR.MINOR.PATCH without leading zeros, then an
    // optional "-pre" and "+build" of dot-separated non-empty identifiers of
    // ASCII letters, digits and '-' (numeric pre-release ones without a
    // leading zero).
    Strict,
    // A plain version as agents name one: three non-empty runs of decimal
    // digits (leading zeros allowed), then an optional non-empty "-pre" and
    // "+build" of ASCII letters, digits, '-' and '.'.
    Plain,
    // Anything, for ordering: the text is cut at its first '+' and then its
    // first '-'; the rest splits at '.' into any number of pieces, a piece
    // that is empty, not a number or too large reading as 0. Never fails.
    Loose,
};

struct SemVer {
    std::vector<std::uint64_t> numbers{};  // three, except under Loose
    std::optional<std::string> pre{};      // none for a release
    std::optional<std::string> build{};

    std::string to_string() const;
    bool operator==(const SemVer&) const = default;
};

// The version, or why the text is not one in that syntax.
std::expected<SemVer, std::string> parse_semver(std::string_view text, VersionSyntax syntax);

// Precedence; build metadata plays no part. Numbers compare as numbers, and
// when one list is a prefix of the other the longer one is higher. A release
// is above its pre-releases; pre-releases compare identifier by identifier
// (numeric ones by value and below text ones; more identifiers higher).
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace trelvin::util
