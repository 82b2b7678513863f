#pragma once
// A definition an agent wrote, repaired before the strict parser sees it:
// keys under other common names moved, unknown keys dropped, time-outs and
// counts read and clamped, each repair told back as one note.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toml/value.hpp"

namespace trelvin::app::workflows {

struct WorkflowDraft {
    std::string text;
    std::vector<std::string> notes;
    bool operator==(const WorkflowDraft&) const = default;
};

// The cleaned text (keys in byte order, one [[step]] per step table) and
// its notes, or the TOML error as the parser words it.
std::expected<WorkflowDraft, std::string> read_workflow_draft(std::string_view text);

// For each (alias, key): when the table lacks the key and has the alias,
// the alias's value moves to the key, with a note.
void alias_note(toml::Value::Table& table,
                const std::vector<std::pair<std::string_view, std::string_view>>& aliases,
                std::string_view place, std::vector<std::string>& notes);

}  // namespace trelvin::app::workflows
