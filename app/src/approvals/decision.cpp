/*
 * Builds the card that tells a person what a held call would do and how serious that is.
 * describe_call picks a reader by the call's kind: SQL goes to describe_statement, commands to
 * describe_shell_call, and the rest to describe_tool, which takes the tool's JSON input apart and
 * ends in an edit, a shell or a fallback card. For SQL and edits, reach and undo are worked out
 * first and the level follows from them. write_call_decision turns the card into JSON.
 */
#include "approvals/decision.hpp"

#include <filesystem>

#include "util/ascii.hpp"
#include "util/text.hpp"

namespace trelvin::app::approvals {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view item) {
    for (const auto& entry : list)
        if (entry == item) return true;
    return false;
}

// The first word picks the verb, and the undo state drives the level. A DELETE without WHERE on an
// undoable database starts as Careful and is raised to Critical by the last step; on a copy it
// stays Routine.
Decision describe_statement(std::string_view sql, const UndoState& undo, bool on_copy) {
    std::string upper(sql);
    for (char& c : upper) c = util::ascii_upper(c);
    const auto words = util::split_whitespace(upper);
    std::string first = words.empty() ? std::string() : words.front();
    if (first.size() < 4 || first.size() > 8) first.clear();
    const bool where = upper.find(" WHERE ") != std::string::npos;

    const DecisionUndo from_state = undo.kind == UndoState::Kind::Undoable      ? DecisionUndo::Instant
                                    : undo.kind == UndoState::Kind::NotUndoable ? DecisionUndo::None
                                                                                : DecisionUndo::Unknown;
    Decision d;
    d.undo = from_state;
    bool every_row = false;
    if (first == "DROP") {
        d.verb = "Deletes";
        d.will = {"Drops it: the data in it goes with it."};
        // Set over the database's own undo state, so a DROP ends as Critical even on a copy.
        d.undo = DecisionUndo::None;
    } else if (first == "TRUNCATE") {
        d.verb = "Deletes";
        d.will = {"Empties the table: every row."};
        d.undo = DecisionUndo::None;
    } else if (first == "ALTER" || first == "CREATE" || first == "RENAME") {
        d.verb = "Changes schema";
        d.will = {"Changes the shape of the database, not only its rows."};
        // Does not become None: a schema change that cannot be undone at once ends as Careful, not
        // Critical.
        d.undo = undo.kind == UndoState::Kind::Undoable ? DecisionUndo::Instant : DecisionUndo::Effort;
    } else if (first == "DELETE") {
        d.verb = "Deletes";
        every_row = !where;
        d.will = {where ? "Deletes the rows that match." : "Deletes every row: there is no WHERE."};
    } else if (first == "UPDATE") {
        d.verb = "Overwrites";
        every_row = !where;
        d.will = {where ? "Changes the rows that match." : "Changes every row: there is no WHERE."};
    } else if (first == "INSERT") {
        d.verb = "Adds rows";
        d.will = {"Adds rows."};
    } else {
        d.verb = "Writes";
        d.will = {"Writes to the database."};
    }
    d.reach = on_copy ? DecisionReach::Worktree : DecisionReach::Unknown;
    if (d.undo == DecisionUndo::None)
        d.level = DecisionLevel::Critical;
    else if (d.undo == DecisionUndo::Instant)
        d.level = on_copy ? DecisionLevel::Routine : DecisionLevel::Careful;
    else
        d.level = DecisionLevel::Careful;
    if (every_row && !on_copy) d.level = DecisionLevel::Critical;
    return d;
}

Decision describe_edit(const std::string& path, const std::optional<std::string>& folder,
                       const FolderFacts& facts) {
    Decision d;
    d.verb = "Edits";
    // A relative path without ".." counts as in the worktree even when no folder is known; an
    // absolute path outside the folder counts as reaching the machine.
    if (folder && path_under(path, *folder))
        d.reach = DecisionReach::Worktree;
    else if (path.starts_with('/') || path.find("..") != std::string::npos)
        d.reach = DecisionReach::Machine;
    else
        d.reach = DecisionReach::Worktree;
    d.touches = {path};
    d.will = {"Changes the file " + path + "."};
    // Checked before `dirty`: a file in both lists can be brought back at once, so it gets no
    // warning about uncommitted changes.
    if (contains(facts.undoable, path)) {
        d.undo = DecisionUndo::Instant;
        d.level = d.reach == DecisionReach::Worktree ? DecisionLevel::Routine : DecisionLevel::Careful;
    } else {
        d.undo = DecisionUndo::Unknown;
        d.level = DecisionLevel::Careful;
        if (contains(facts.dirty, path))
            d.will.push_back("It has changes that are not committed: git alone cannot bring those back.");
    }
    return d;
}

// The fallback card as describe_tool gives it for a call named `d`'s way.
Decision unknown_with_title(const Decision& d) {
    // Only `touches` is taken over, so comparing the result with `d` tells whether the other
    // fields are still the fallback's.
    Decision unknown = unknown_decision();
    unknown.touches = d.touches;
    return unknown;
}

// An edit whose agent names no file, only a title ("Write notes.txt"): it
// writes a file in the tab's folder, which is all the call says.
Decision describe_unnamed_edit(const Decision& unknown, const std::optional<std::string>& folder) {
    // The fallback card keeps the title as its sole touch; here it moves into the sentence and
    // `touches` stays empty, as a title is no path.
    const std::string title = unknown.touches.empty() ? std::string() : unknown.touches.front();
    Decision d;
    d.verb = "Edits";
    d.level = DecisionLevel::Careful;
    d.reach = folder ? DecisionReach::Worktree : DecisionReach::Unknown;
    d.undo = DecisionUndo::Unknown;
    const std::string where = folder ? "a file in " + *folder : std::string("a file");
    d.will = {title.empty() ? "Writes " + where + "; the agent does not say which."
                            : "Writes " + where + ": the agent names it only as \u201c" + title + "\u201d."};
    return d;
}

// Expects a title, a blank line and the JSON input. Without the blank line the input is empty, the
// parse without exceptions yields a discarded value, which is no object, and the title alone makes
// the card.
Decision describe_tool(std::string_view text, const std::optional<std::string>& folder,
                       const FolderFacts& facts) {
    const auto blank = text.find("\n\n");
    const std::string_view title = blank == std::string_view::npos ? text : text.substr(0, blank);
    const std::string_view input =
        blank == std::string_view::npos ? std::string_view() : text.substr(blank + 2);
    auto fallback = [&] {
        Decision d = unknown_decision();
        d.touches = {std::string(util::trim(title))};
        return d;
    };
    const auto parsed = json::ordered_json::parse(input, nullptr, false);
    if (!parsed.is_object()) return fallback();
    if (auto command = parsed.find("command"); command != parsed.end()) {
        std::string line;
        if (command->is_string()) {
            line = command->get<std::string>();
        } else if (command->is_array()) {
            bool first = true;
            for (const auto& part : *command) {
                if (!part.is_string()) continue;
                if (!first) line += ' ';
                line += part.get_ref<const std::string&>();
                first = false;
            }
        }
        return describe_shell_call(line, folder, false, facts);
    }
    for (const char* key : {"file_path", "path"}) {
        auto it = parsed.find(key);
        if (it == parsed.end()) continue;
        // The first key present decides: a file_path that is no string gives the fallback, even if
        // "path" holds one.
        if (!it->is_string()) return fallback();
        return describe_edit(it->get<std::string>(), folder, facts);
    }
    return fallback();
}

}  // namespace

Decision unknown_decision() {
    // Filled by position, so the order must follow the fields of Decision.
    return Decision{"Runs",
                    DecisionLevel::Careful,
                    DecisionReach::Unknown,
                    DecisionUndo::Unknown,
                    {},
                    {"Trelvin could not work out what this touches."}};
}

// The return after the switch serves a value outside the enumerators. With no default label, a
// compiler can warn when an enumerator is added without a word.
std::string_view level_word(DecisionLevel level) {
    switch (level) {
        case DecisionLevel::Routine:
            return "routine";
        case DecisionLevel::Careful:
            return "careful";
        case DecisionLevel::Critical:
            return "critical";
    }
    return "careful";
}

std::string_view reach_word(DecisionReach reach) {
    switch (reach) {
        case DecisionReach::Worktree:
            return "worktree";
        case DecisionReach::Machine:
            return "machine";
        case DecisionReach::Unknown:
            return "unknown";
        case DecisionReach::Outside:
            return "outside";
    }
    return "unknown";
}

std::string_view undo_word(DecisionUndo undo) {
    switch (undo) {
        case DecisionUndo::Nothing:
            return "nothing";
        case DecisionUndo::Instant:
            return "instant";
        case DecisionUndo::Effort:
            return "effort";
        case DecisionUndo::Unknown:
            return "unknown";
        case DecisionUndo::None:
            return "none";
    }
    return "unknown";
}

json::ordered_json write_call_decision(const std::optional<Decision>& decision) {
    if (!decision) return nullptr;
    json::ordered_json out = json::ordered_json::object();
    out["verb"] = decision->verb;
    out["level"] = level_word(decision->level);
    out["reach"] = reach_word(decision->reach);
    out["undo"] = undo_word(decision->undo);
    out["touches"] = decision->touches;
    out["will"] = decision->will;
    return out;
}

Decision describe_call(std::string_view kind, std::string_view text, const std::optional<std::string>& folder,
                       const UndoState& undo, bool on_copy, const FolderFacts& facts) {
    if (kind == "ddl" || kind == "write") return describe_statement(text, undo, on_copy);
    if (kind == "command") return describe_shell_call(text, folder, false, facts);
    // Facts about the local folder do not apply to a remote command, so empty ones are passed.
    if (kind == "command-remote") return describe_shell_call(text, folder, true, FolderFacts{});
    Decision d = describe_tool(text, folder, facts);
    // describe_tool does not report that it fell back, so the card is compared with a fresh
    // fallback bearing the same title; an edit that named its file has the verb "Edits" and
    // differs.
    if (kind == "tool-edit" && d == unknown_with_title(d)) return describe_unnamed_edit(d, folder);
    return d;
}

// Compares component by component: "/w/app2" is not under "/w/app", though the strings share a
// prefix, and a folder is under itself. Links and ".." are not resolved here, so a caller that
// needs the real place resolves first, as resolve_inside_folder does.
bool path_under(std::string_view path, std::string_view folder) {
    const std::filesystem::path inner(path), outer(folder);
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

}  // namespace trelvin::app::approvals
