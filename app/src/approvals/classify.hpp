#pragma once
// Whether a tool call may run without asking under a level. Classification
// errs on the side of asking: a folder or path that cannot be resolved, a
// kind without a rule or a call that is not an object ends in "no", and the
// call is then held.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/level.hpp"
#include "json/value.hpp"

namespace trelvin::app::approvals {

struct Approvals;

// The commands of a command text, each as its words with quote marks
// stripped from both ends; the shell policy's segments, so that both read a
// line alike.
std::vector<std::vector<std::string>> split_commands(std::string_view text);
// The part of a word after its last "/".
std::string_view base_name(std::string_view word);

// The file paths a call names: "locations", "content", then the input's
// "file_path", "path" and "notebook_path".
std::vector<std::string> call_paths(const json::ordered_json& call);
// The title and the command, when the call runs one.
std::vector<std::string> call_summary_fields(const json::ordered_json& call);
// One line of at most 120 characters (then "…") that names the held call.
std::string call_summary_line(const json::ordered_json& call, std::string_view fallback);

// The real location of an absolute path when it lies inside `folder` (a
// resolved folder); none for "..", a path through a dangling link, or a
// place outside.
std::optional<std::filesystem::path> resolve_inside_folder(const std::filesystem::path& folder,
                                                           std::string_view path);
// Whether the text holds a recursive delete that may reach outside `folder`.
bool risky_recursive_delete(std::string_view text, const std::optional<std::filesystem::path>& folder);
// Whether a command of the text pushes with force, deletes or mirrors.
bool forced_push(std::string_view text);
// Whether a command of the text keeps in git's config something that makes
// later git commands start a program (a setting, a remote's ext:: URL).
bool plants_git_program(std::string_view text, int depth = 0);

// True when the call may run without asking; `beyond_own` lets through every
// call that passes the safety checks.
bool classify_call(ApprovalLevel level, const json::ordered_json& call,
                   const std::optional<std::string>& folder, bool beyond_own);

// The parent that may decide a tab's call, and whether the call lies within
// the parent's own level.
struct ParentJudgement {
    std::string parent_id;
    std::string parent_name;
    bool within_own = false;
};
boost::asio::awaitable<std::optional<ParentJudgement>> within_tab_level(Approvals& registry,
                                                                        std::string tab_id,
                                                                        json::ordered_json call);

}  // namespace trelvin::app::approvals
