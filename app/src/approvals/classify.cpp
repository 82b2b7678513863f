/*
 * Decides whether a tool call may run unasked, from the call's JSON, an approval level and the
 * tab's folder. classify_call first applies refusals that hold at every level, then lets the level
 * decide; its helpers pull paths and command texts out of the call and judge deletes, pushes and
 * git settings. within_tab_level sits on top: it reads the tab and its parent from the session
 * manager and classifies the call under the parent's level but in the tab's folder. Path checks
 * ask the file system, so their answer holds for that moment.
 */
#include "approvals/classify.hpp"

#include <array>
#include <system_error>

#include "approvals/decision.hpp"
#include "approvals/places.hpp"
#include "approvals/registry.hpp"
#include "sessions/manager.hpp"
#include "tools/shell/git_texts.hpp"
#include "tools/shell/words.hpp"
#include "util/ascii.hpp"
#include "util/text.hpp"

namespace trelvin::app::approvals {
namespace fs = std::filesystem;
namespace {

// Texts that switch an agent program's own permission checks.
constexpr std::array<std::string_view, 12> kPermissionSwitches = {
    "bypasspermissions", "permissionmode",  "permission-mode", "defaultmode",
    "auto_approve",      "autoapprove",     "auto-approve",    "skip-permissions",
    "approval_policy",   "approval-policy", "--yolo",          "acceptedits"};

constexpr std::size_t kSummaryChars = 120;

const json::ordered_json* member(const json::ordered_json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const json::ordered_json* input_object(const json::ordered_json& call) {
    if (const auto* raw = member(call, "rawInput")) return raw;
    return member(call, "input");
}

std::optional<std::string> text_member(const json::ordered_json& object, std::string_view key) {
    const auto* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// canonical follows links and needs the path to exist; the error_code overload turns a file system
// failure into none instead of an exception. resolve_inside_folder relies on that to climb to the
// nearest existing ancestor.
std::optional<fs::path> real_path(const fs::path& path) {
    std::error_code error;
    auto real = fs::canonical(path, error);
    if (error) return std::nullopt;
    return real;
}

bool has_dotdot(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find('/', start), text.size());
        if (text.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

std::string strip_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

// Quote marks go only from the ends: "rm" becomes rm, while a quote inside a word stays. A word of
// quotes alone becomes empty but keeps its place, so callers must expect empty words.
std::vector<std::vector<std::string>> split_commands(std::string_view text) {
    std::vector<std::vector<std::string>> out;
    for (const tools::Segment& segment : tools::split_segments(text)) {
        std::vector<std::string> words;
        words.reserve(segment.words.size());
        for (std::string_view word : segment.words) {
            while (!word.empty() && (word.front() == '\'' || word.front() == '"')) word.remove_prefix(1);
            while (!word.empty() && (word.back() == '\'' || word.back() == '"')) word.remove_suffix(1);
            words.emplace_back(word);
        }
        out.push_back(std::move(words));
    }
    return out;
}

std::string_view base_name(std::string_view word) {
    const auto slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

std::vector<std::string> call_paths(const json::ordered_json& call) {
    std::vector<std::string> out;
    if (!call.is_object()) return out;
    for (std::string_view list : {"locations", "content"}) {
        const auto* items = member(call, list);
        if (!items || !items->is_array()) continue;
        for (const auto& item : *items)
            if (auto path = text_member(item, "path")) out.push_back(std::move(*path));
    }
    if (const auto* input = input_object(call))
        for (std::string_view key : {"file_path", "path", "notebook_path"})
            if (auto path = text_member(*input, key)) out.push_back(std::move(*path));
    return out;
}

// classify_call takes a non-empty result as the sign that the call runs something. A call counts
// when its input has a "command" of whatever type or its kind is "execute"; {"command": ["rm", 5,
// "a"]} gives the title, if there is one, then "rm a".
std::vector<std::string> call_summary_fields(const json::ordered_json& call) {
    std::vector<std::string> out;
    if (!call.is_object()) return out;
    const auto* input = input_object(call);
    const auto* command = input ? member(*input, "command") : nullptr;
    if (!command && text_member(call, "kind") != std::optional<std::string>("execute")) return out;
    if (auto title = text_member(call, "title")) out.push_back(std::move(*title));
    if (command && command->is_string()) {
        out.push_back(command->get<std::string>());
    } else if (command && command->is_array()) {
        std::string joined;
        bool first = true;
        for (const auto& part : *command) {
            if (!part.is_string()) continue;
            if (!first) joined += ' ';
            joined += part.get_ref<const std::string&>();
            first = false;
        }
        out.push_back(std::move(joined));
    }
    return out;
}

std::string call_summary_line(const json::ordered_json& call, std::string_view fallback) {
    const auto fields = call_summary_fields(call);
    std::string_view source;
    if (!fields.empty()) {
        source = fields.back();
    } else {
        source = fallback.substr(0, fallback.find('\n'));
        if (source.ends_with('\r')) source.remove_suffix(1);
    }
    std::string line;
    for (const std::string& word : util::split_whitespace(source)) {
        if (!line.empty()) line += ' ';
        line += word;
    }
    if (util::char_count(line) > kSummaryChars) line = util::take_chars(line, kSummaryChars) + "…";
    return line;
}

// A file about to be created has no real path yet, so the nearest existing ancestor is resolved
// and the missing names are put back. With /w as the folder and nothing in it, /w/new/a.txt climbs
// twice, collects a.txt then new, and is rebuilt in reverse order to /w/new/a.txt.
std::optional<fs::path> resolve_inside_folder(const fs::path& folder, std::string_view path) {
    if (path.empty() || !path.starts_with('/') || has_dotdot(path)) return std::nullopt;
    fs::path ancestor = fs::path(path).lexically_normal();
    std::vector<fs::path> rest;
    std::optional<fs::path> resolved;
    for (;;) {
        if ((resolved = real_path(ancestor))) break;
        if (!ancestor.has_relative_path()) return std::nullopt;
        if (!ancestor.filename().empty()) rest.push_back(ancestor.filename());
        ancestor = ancestor.parent_path();
    }
    fs::path result = *resolved;
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
        result /= *it;
        // A dangling link, or an entry that appeared meanwhile.
        std::error_code error;
        // canonical failed below the ancestor, so these names are expected to be absent.
        // symlink_status looks at the entry itself without following it, which is how a link to a
        // missing target is noticed.
        if (fs::exists(fs::symlink_status(result, error))) return std::nullopt;
    }
    if (!path_under(result.native(), folder.native())) return std::nullopt;
    return result;
}

// Reads each command from its first word named rm, so "sudo rm -rf /x" is judged too. Without a
// folder to compare with, each recursive rm that is found counts as risky.
bool risky_recursive_delete(std::string_view text, const std::optional<fs::path>& folder) {
    const auto commands = split_commands(text);
    // A cd or pushd anywhere in the text counts, even after the rm, because a relative target then
    // has no known base. "cd /tmp; rm -r build" is risky, while "rm -r build" alone is taken as
    // inside the folder.
    bool changes_directory = false;
    for (const auto& words : commands)
        for (const auto& word : words)
            if (base_name(word) == "cd" || base_name(word) == "pushd") changes_directory = true;
    for (const auto& words : commands) {
        std::size_t rm = 0;
        while (rm < words.size() && base_name(words[rm]) != "rm") ++rm;
        if (rm + 1 >= words.size()) continue;
        bool recursive = false;
        for (std::size_t i = rm + 1; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (w == "--recursive") recursive = true;
            // Short options may be bundled, so -rf and -fR both match; words with "--" are left
            // out because --force and --interactive also contain an r.
            if (w.size() > 1 && w[0] == '-' && w[1] != '-' &&
                (w.find('r') != std::string::npos || w.find('R') != std::string::npos))
                recursive = true;
        }
        if (!recursive) continue;
        if (!folder) return true;
        for (std::size_t i = rm + 1; i < words.size(); ++i) {
            const std::string& target = words[i];
            if (target.starts_with('-')) continue;
            if (target.find_first_of("$`~") != std::string::npos || has_dotdot(target)) return true;
            if (target.starts_with('/')) {
                auto inside = resolve_inside_folder(*folder, target);
                if (!inside || *inside == *folder) return true;
                continue;
            }
            // The slashes go first so that "./" is seen as "."; the targets listed here stand for
            // the whole working directory.
            const std::string bare = strip_trailing_slashes(target);
            if (changes_directory || bare.empty() || bare == "." || bare == "*" || bare == "./*") return true;
        }
    }
    return false;
}

// Finds git by its base name and then the next "push", so options between them, as in "git -C repo
// push", do not hide it. Refspecs count as well as options: "+main" forces one ref and ":old"
// deletes one.
bool forced_push(std::string_view text) {
    for (const auto& words : split_commands(text)) {
        std::size_t git = 0;
        while (git < words.size() && base_name(words[git]) != "git") ++git;
        std::size_t push = git + 1;
        while (push < words.size() && words[push] != "push") ++push;
        if (git >= words.size() || push >= words.size()) continue;
        for (std::size_t i = push + 1; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (w.starts_with("--force") || w == "--prune" || w == "--delete" || w == "--mirror") return true;
            if (w.size() > 1 && w[0] == '-' && w[1] != '-' &&
                (w.find('f') != std::string::npos || w.find('d') != std::string::npos))
                return true;
            // A lone ":" is git's refspec for pushing matching branches and deletes nothing, hence
            // the length check.
            if (w.starts_with('+') || (w.starts_with(':') && w.size() >= 2)) return true;
        }
    }
    return false;
}

// Unwraps each command and recurses into the command lines it carries. The call's text is depth 0,
// so texts at depths 1 to 8 are read and one at depth 9 yields true unread, which bounds the
// recursion.
bool plants_git_program(std::string_view text, int depth) {
    // Lines inside lines (sh -c "…") are read this deep; deeper ones count.
    constexpr int kMaxNesting = 8;
    for (const tools::Segment& segment : tools::split_segments(text)) {
        const tools::Command command = tools::unwrap(segment);
        if (tools::program_name(command.inner.program()) == "git" &&
            tools::git_plants_program(command.inner.args))
            return true;
        for (const std::string& line : command.lines)
            if (depth >= kMaxNesting || plants_git_program(line, depth + 1)) return true;
    }
    return false;
}

// The order matters: refusals that hold at every level come first, then `beyond_own`, then the
// level. Neither Bypass nor `beyond_own` gets past an earlier refusal.
bool classify_call(ApprovalLevel level, const json::ordered_json& call,
                   const std::optional<std::string>& folder, bool beyond_own) {
    // Searching the whole dump catches the name in keys and values alike, in upper or lower case.
    // The replace handler keeps invalid UTF-8 from throwing out of dump.
    const std::string whole =
        util::ascii_lower(call.dump(-1, ' ', false, json::ordered_json::error_handler_t::replace));
    if (whole.find(".trelvin") != std::string::npos) return false;
    const auto kind = text_member(call, "kind");
    bool on_copy = false;
    if (kind == "switch_mode") return false;
    if (kind == "database") {
        const auto* copy = member(call, "copy");
        if (!copy || !copy->is_boolean() || !copy->get<bool>()) return false;
        on_copy = true;
    }
    // A folder that cannot be resolved leaves `root` empty: a recursive rm then counts as risky,
    // and Edits lets nothing through.
    std::optional<fs::path> root;
    if (folder) root = real_path(*folder);
    if (!on_copy) {
        // Protected places, wherever the call names them: its paths, any
        // string of its input, a patch's files, a command's words.
        PlaceSearch search;
        search.root = root;
        search.named_root = folder;
        for (const std::string& path : call_paths(call))
            if (names_protected_place(search, path)) return false;
        const bool runs = !call_summary_fields(call).empty();
        if (const auto* input = input_object(call))
            if (input_names_protected_place(search, *input, runs)) return false;
        // A call that names no path says what it touches in its title alone.
        if (const auto title = text_member(call, "title"); title && (runs || call_paths(call).empty()))
            if (command_names_protected_place(search, *title)) return false;
        for (const std::string& text : call_summary_fields(call)) {
            const std::string lower = util::ascii_lower(text);
            for (std::string_view word : kPermissionSwitches)
                if (lower.find(word) != std::string::npos) return false;
            if (forced_push(text) || risky_recursive_delete(text, root)) return false;
            // Writes the repository's or the account's git config.
            if (plants_git_program(text, 0)) return false;
        }
    }
    // Must stand before the switch, or Bypass would let these kinds run; only `beyond_own` does.
    if (kind == "workflow_gate" || kind == "workflow_trust") return beyond_own;
    if (beyond_own) return true;
    // A write to a copy does not pass by level either, Bypass included.
    if (kind == "database") return false;
    switch (level) {
        case ApprovalLevel::Bypass:
            return true;
        case ApprovalLevel::Ask:
            return false;
        case ApprovalLevel::Edits:
            break;
    }
    // Under Edits each named path must resolve inside the folder: an edit that names /w/a and
    // /etc/b is refused whole when the folder is /w. An edit that names no path is refused too.
    if (!root || kind != "edit") return false;
    const auto paths = call_paths(call);
    if (paths.empty()) return false;
    for (const std::string& path : paths)
        if (!resolve_inside_folder(*root, path)) return false;
    return true;
}

boost::asio::awaitable<std::optional<ParentJudgement>> within_tab_level(Approvals& registry,
                                                                        std::string tab_id,
                                                                        json::ordered_json call) {
    if (!registry.parent_approvals_hook || !registry.parent_approvals_hook() || !registry.sessions)
        co_return std::nullopt;
    auto tab = co_await sessions::find_session(*registry.sessions, tab_id);
    if (!tab) co_return std::nullopt;
    // Copied out so that the tab's state is released at the closing brace, before the parent is
    // looked up and read.
    std::string parent_id;
    std::optional<std::string> folder;
    {
        auto state = co_await tab->state.read();
        if (!state->parent_proven || !state->parent || state->reviews || state->unattended_allow)
            co_return std::nullopt;
        parent_id = *state->parent;
        if (state->space) folder = state->space->string();
    }
    auto parent = co_await sessions::find_session(*registry.sessions, parent_id);
    if (!parent) co_return std::nullopt;
    auto level = co_await tab_approval_level(*parent);
    if (!level) co_return std::nullopt;
    auto state = co_await parent->state.read();
    if (state->reviews || state->unattended_allow) co_return std::nullopt;
    // The parent's own level is tried first, so `within_own` is true whenever that level alone
    // suffices. Under Ask a plain edit fails here; it can pass the second call, marked false, only
    // if the scope hook answers true.
    if (classify_call(*level, call, folder, false))
        co_return ParentJudgement{parent_id, state->agent_name, true};
    const bool beyond = registry.parent_scope_hook && registry.parent_scope_hook();
    if (classify_call(*level, call, folder, beyond))
        co_return ParentJudgement{parent_id, state->agent_name, false};
    co_return std::nullopt;
}

}  // namespace trelvin::app::approvals
