#pragma once
// The decision card: a short, plain-words description of a held call that
// the person, the phone and the remote page show. Describing never fails:
// whatever cannot be told gets the "could not work out" card.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace trelvin::app::approvals {

enum class DecisionLevel : std::uint8_t { Routine, Careful, Critical };
enum class DecisionReach : std::uint8_t { Worktree, Machine, Unknown, Outside };
enum class DecisionUndo : std::uint8_t { Nothing, Instant, Effort, Unknown, None };

struct Decision {
    std::string verb;
    DecisionLevel level = DecisionLevel::Careful;
    DecisionReach reach = DecisionReach::Unknown;
    DecisionUndo undo = DecisionUndo::Unknown;
    std::vector<std::string> touches;
    std::vector<std::string> will;
    bool operator==(const Decision&) const = default;
};

// What is known of the tab's folder for one held call; never stored.
struct FolderFacts {
    std::vector<std::string> dirty;
    std::vector<std::string> undoable;
    std::optional<std::string> default_branch;
    std::optional<std::string> current_branch;
    std::map<std::string, std::uint64_t> commits_only_on;
};

// Whether a held database write could be undone.
struct UndoState {
    enum class Kind : std::uint8_t { NotUndoable, Undoable, NotKnown };
    Kind kind = Kind::NotKnown;
    std::string reason;  // for NotUndoable, possibly empty

    static UndoState not_known() { return {}; }
    static UndoState undoable() { return {Kind::Undoable, {}}; }
    static UndoState not_undoable(std::string reason) { return {Kind::NotUndoable, std::move(reason)}; }
};

Decision unknown_decision();

std::string_view level_word(DecisionLevel level);
std::string_view reach_word(DecisionReach reach);
std::string_view undo_word(DecisionUndo undo);

// The card's JSON form; null without a card.
json::ordered_json write_call_decision(const std::optional<Decision>& decision);

// By kind: "ddl"/"write" (SQL), "command", "command-remote", "tool-edit" (a
// tool call its agent marks as an edit), else a tool call.
Decision describe_call(std::string_view kind, std::string_view text, const std::optional<std::string>& folder,
                       const UndoState& undo, bool on_copy, const FolderFacts& facts);

Decision describe_shell_call(std::string_view command, const std::optional<std::string>& folder, bool remote,
                             const FolderFacts& facts);
Decision describe_git_call(std::string_view subcommand, const std::vector<std::string>& arguments,
                           const FolderFacts& facts);

// Whether `path` is `folder` or lies beneath it, component by component.
bool path_under(std::string_view path, std::string_view folder);

}  // namespace trelvin::app::approvals
