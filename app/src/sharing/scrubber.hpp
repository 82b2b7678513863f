#pragma once
// Cleans text that is about to leave the machine in a shared file: secrets,
// addresses, paths and local names become fill-in placeholders ("~" for
// home folders), and every replacement is reported. Pure: the caller hands
// in the home folder and the local names.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::app::sharing {

// In this order: FILLED_PLACEHOLDER joins them so.
inline constexpr std::array<std::string_view, 16> kLabels = {
    "private key", "database url",  "AWS key",       "token",   "credentials", "secret",
    "email",       "path",          "host",          "SSH key", "user name",   "machine name",
    "connection",  "database host", "database user", "database"};

// "{{fill: " label "}}".
std::string placeholder(std::string_view label);

// One replacement; `what` never holds the replaced value.
struct ScrubHit {
    std::string what;
    // False when the value became "~".
    bool placeholder = true;
    bool operator==(const ScrubHit&) const = default;
};

// A hit placed in its item.
struct ScrubFinding {
    std::optional<std::uint64_t> step;
    std::string what;
    std::string field;
    bool placeholder = true;
    bool operator==(const ScrubFinding&) const = default;
};

// A local name a shared text must not reveal; `kind` is its label.
struct LocalIdentifier {
    std::string value;
    std::string kind;
    bool operator==(const LocalIdentifier&) const = default;
};

// An exported item: the file's text, what was taken out, the suggested name.
struct ShareOut {
    std::string text;
    std::vector<ScrubFinding> changes;
    std::string file;
};

// Whether the whole text only names an environment variable: "$NAME" or
// "${NAME}" (ASCII letters, digits, "_"; not starting with a digit).
bool matches_share_pattern(std::string_view text);

// Every "{{fill:", no "}", then "}}" in the text, left to right: the
// placeholders still to be filled, whoever wrote them. One pass, whatever
// the text holds.
std::vector<std::string_view> any_placeholders(std::string_view text);

// The identifiers' whole-word patterns, compiled once for a caller that
// scrubs many texts against the same list.
class PreparedIdentifiers {
public:
    explicit PreparedIdentifiers(const std::vector<LocalIdentifier>& identifiers);
    ~PreparedIdentifiers();
    PreparedIdentifiers(const PreparedIdentifiers&) = delete;
    PreparedIdentifiers& operator=(const PreparedIdentifiers&) = delete;

    struct Entry;

private:
    friend std::string scrub_shared_text(std::string_view, std::string_view, const PreparedIdentifiers&,
                                         std::vector<ScrubHit>&);
    std::vector<Entry> entries_;
};

std::string scrub_shared_text(std::string_view text, std::string_view home,
                              const std::vector<LocalIdentifier>& identifiers, std::vector<ScrubHit>& hits);
std::string scrub_shared_text(std::string_view text, std::string_view home,
                              const PreparedIdentifiers& identifiers, std::vector<ScrubHit>& hits);

// scrub_shared_text, its hits appended to `findings` with `step` and `field`.
std::string scrub_for_share(std::string_view text, std::optional<std::uint64_t> step, std::string_view field,
                            std::string_view home, const std::vector<LocalIdentifier>& identifiers,
                            std::vector<ScrubFinding>& findings);
std::string scrub_for_share(std::string_view text, std::optional<std::uint64_t> step, std::string_view field,
                            std::string_view home, const PreparedIdentifiers& identifiers,
                            std::vector<ScrubFinding>& findings);

}  // namespace trelvin::app::sharing
