/*
 * Turns the two style switches into text for the prompts. read_style_config fills the switches
 * from [style]; style_prompt and style_reminder take them as plain flags and keep no state. Both
 * give nullopt when the two are off, so a caller can tell "nothing to add" from an empty text.
 */
#include "config/style.hpp"

#include <fmt/format.h>

namespace trelvin::config {

// The compiler joins the pieces with nothing between them, so each must carry its own space at the
// seam. A const at namespace scope is local to its translation unit unless an extern declaration
// comes first, which is why the header has to be included above.
const std::string_view kTerseText =
    "Answer terse. Technical substance stays; only fluff dies. Drop filler words, pleasantries, and hedging; "
    "sentence fragments are fine; prefer the short word. Never compress what must be exact: code, "
    "identifiers, paths, commands, and quoted errors stay verbatim. Do not narrate tool calls, do not "
    "decorate with tables or emoji, and from a long error quote the shortest decisive line instead of "
    "dumping "
    "it. Standard acronyms (DB, API, HTTP) are fine; never invent abbreviations \u2014 cfg and impl save "
    "nothing and cost the reader. Write plainly, not cryptically: drop the terseness wherever it risks a "
    "misread \u2014 security warnings, confirmations of irreversible actions, and step sequences where a "
    "dropped word could reorder the steps.";

// Same seams as above: the piece "need " ends in a space because the next one starts straight with
// "to exist".
const std::string_view kLeanText =
    "Build lean. Before writing code, climb this ladder and stop at the first rung that holds: does this "
    "need "
    "to exist at all \u2014 speculative need means skip it and say so in one line; does this codebase "
    "already "
    "have it \u2014 reuse the helper that is already there; does the standard library or the platform cover "
    "it; does an already-installed dependency; can it be one line? Only then write the minimum that works. "
    "No "
    "abstractions nobody asked for, no scaffolding for later, no new dependency for what a few lines can do; "
    "the shortest working diff wins. Lean governs the solution, never the reading: understand the problem "
    "and "
    "trace the real flow before shrinking anything, and fix root causes, not symptoms. Never simplify away "
    "input validation at trust boundaries, error handling that prevents data loss, security measures, or "
    "anything explicitly requested. When you cut a real corner with a known ceiling, mark it with a "
    "`shortcut:` comment naming the ceiling and the upgrade path.";

ReadResult<StyleConfig> read_style_config(const ::toml::node& node) {
    // Both flags start false, so an absent key leaves its style off.
    StyleConfig out;
    TRY_VOID(read_record(node, "struct StyleConfig",
                         {optional_field("terse", out.terse), optional_field("lean", out.lean)}));
    return out;
}

std::optional<std::string> style_prompt(bool terse, bool lean) {
    // Must come before the single-flag checks, which would otherwise answer for terse alone and
    // lose the lean text.
    if (terse && lean) return std::string(kTerseText) + "\n\n" + std::string(kLeanText);
    if (terse) return std::string(kTerseText);
    if (lean) return std::string(kLeanText);
    return std::nullopt;
}

std::optional<std::string> style_reminder(bool terse, bool lean) {
    // A view is enough, as it points at literals, which outlive the call.
    std::string_view phrase;
    if (terse && lean)
        phrase = "terse replies stay on; lean code stays on";
    else if (terse)
        phrase = "terse replies stay on";
    else if (lean)
        phrase = "lean code stays on";
    else
        return std::nullopt;
    return fmt::format("[style: {}]", phrase);
}

}  // namespace trelvin::config
