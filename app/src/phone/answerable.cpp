/*
 * Sorts a held request by its kind and returns a reason to refuse it, or none. Database kinds
 * depend on the copy flag alone, commands on their working folder and then their text, and tool
 * calls on their JSON input. Whatever matches no accepted shape falls through to a refusal, so a
 * new kind, tool or argument stays refused until it is listed here.
 */
#include "phone/answerable.hpp"

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "approvals/request.hpp"
#include "approvals/unattended_rules.hpp"
#include "json/reader.hpp"
#include "phone/command_rule.hpp"
#include "phone/path_checks.hpp"
#include "util/text.hpp"

namespace trelvin::app::phone {

namespace {

constexpr std::array<std::string_view, 6> kEditTools = {"edit",   "write",     "insert",
                                                        "delete", "multiedit", "notebookedit"};
constexpr std::array<std::string_view, 11> kEditKeys = {
    "edits",      "content",    "cell_id",    "file_path",   "cell_type",     "edit_mode",
    "old_string", "new_string", "new_source", "replace_all", "notebook_path",
};
constexpr std::array<std::string_view, 4> kCommandKeys = {"description", "command", "timeout", "cwd"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::string_view entry : names)
        if (entry == name) return true;
    return false;
}

// One unlisted key fails the whole input, while an empty object passes; a caller that needs a
// certain key must test for it separately.
template <std::size_t N>
bool only_keys(const json::ordered_json& input, const std::array<std::string_view, N>& names) {
    for (const auto& [key, value] : input.items())
        if (!listed(names, key)) return false;
    return true;
}

std::optional<std::string> real_path(const std::string& path) {
    // A NUL inside the text would end the C string early, and a different, shorter path would be
    // resolved.
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    // realpath allocates the result itself when given a null buffer, so it has to be released with
    // free.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

// The parts are views into `path`, whose text must outlive them. Empty parts and "." are dropped,
// so "/a//b/." gives "a" and "b"; ".." would be kept, but the callers pass resolved paths.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Expects a heading, a blank line, then a JSON object. Text of another shape gets the general
// reason, and the later checks may give a more exact one.
std::optional<std::string> tool_refusal(std::string_view text, const std::optional<std::string>& folder) {
    const std::string edit_reason(kOnlySafeCallsAndEdits);
    const std::size_t blank = text.find("\n\n");
    if (blank == std::string_view::npos) return edit_reason;
    const std::string_view head = text.substr(0, blank);
    auto input = json::read(text.substr(blank + 2));
    if (!input || !input->is_object()) return edit_reason;

    // A call that yields a command is judged as a command and never reaches the edit checks. Its
    // keys are checked first, so an argument that nothing here examines cannot pass along with an
    // acceptable command.
    if (const auto command = approvals::command_of_tool_call("tool", text)) {
        if (!only_keys(*input, kCommandKeys)) return edit_reason;
        if (auto refused = phone_command_refusal(*command)) return refused;
        return check_phone_path(*input, folder, "cwd");
    }

    const std::vector<std::string> words = util::split_whitespace(head);
    // Only the first word of the heading names the tool, compared in lower case: "Edit src/a.cpp"
    // counts as "edit".
    if (words.empty() || !listed(kEditTools, ascii_lower(words.front()))) return edit_reason;
    if (!only_keys(*input, kEditKeys)) return edit_reason;
    // At least one path key must be present; both are then checked, as an input may carry the two
    // together.
    if (!input->contains("file_path") && !input->contains("notebook_path")) return edit_reason;
    if (auto refused = check_phone_path(*input, folder, "file_path")) return refused;
    return check_phone_path(*input, folder, "notebook_path");
}

}  // namespace

bool path_inside_folder(std::string_view path, std::string_view folder) {
    const std::string candidate =
        path.starts_with('/') ? std::string(path) : std::string(folder) + "/" + std::string(path);
    const std::optional<std::string> inner = real_path(candidate);
    const std::optional<std::string> outer = real_path(std::string(folder));
    if (!inner || !outer) return false;
    // Both lists point into `inner` and `outer`, which stay alive to the end of the function.
    const std::vector<std::string_view> a = components(*inner);
    const std::vector<std::string_view> b = components(*outer);
    // Whole components are compared, so "/work/app2" is not inside "/work/app" although the text
    // begins the same. The size test comes first because std::equal would otherwise read past the
    // end of `a`.
    return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

std::optional<std::string> phone_approval_refusal(std::string_view kind, std::string_view text, bool copy,
                                                  std::string_view working_folder,
                                                  const std::optional<std::string>& folder) {
    if (kind == "ddl" || kind == "write") {
        if (copy) return std::nullopt;
        return std::string(kWriteOutsideCopy);
    }
    if (kind == "command") {
        if (!folder || !path_inside_folder(working_folder, *folder)) return std::string(kRunsOutside);
        return phone_command_refusal(text);
    }
    if (kind == "tool") return tool_refusal(text, folder);
    return std::string(kOnlyCommandsAndEdits);
}

std::optional<std::string> phone_approval_refusal(const approvals::ApprovalRequest& request,
                                                  const std::optional<std::string>& folder) {
    // The request's `sql` serves as the text for each kind, and its `connection` as the working
    // folder of a command.
    return phone_approval_refusal(request.kind, request.sql, request.copy, request.connection, folder);
}

}  // namespace trelvin::app::phone
