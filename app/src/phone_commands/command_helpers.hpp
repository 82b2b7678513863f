#pragma once
// The small pieces of the phone command handler: reading a task's
// arguments, finding a tab's folder and a held request, and shaping the
// answers of a mention ask.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/request.hpp"
#include "channels/store.hpp"
#include "json/value.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::phone_commands {

inline constexpr std::string_view kTaskNeedsWords = "A task needs words.";
// At most this many characters of a task's subject are kept.
inline constexpr std::size_t kTaskSubjectChars = 500;

struct TaskArgs {
    std::string session;
    std::string subject;
    bool operator==(const TaskArgs&) const = default;
};

// `subject` trimmed and cut to its first characters, refused when empty;
// `session` as sent. A member of another type counts as empty.
std::expected<TaskArgs, std::string> read_task_args(const json::ordered_json& args);

// The local folder of the open tab with that id; none for no such tab and
// for a tab that works on another machine or in no folder.
boost::asio::awaitable<std::optional<std::string>> tab_folder_path(sessions::SessionsManager& manager,
                                                                   std::string id);

// The first of the held requests with that id.
std::optional<approvals::ApprovalRequest> take_request_by_id(std::vector<approvals::ApprovalRequest> requests,
                                                             std::string_view id);

std::optional<std::string> owned_text(std::optional<std::string_view> text);

// The threads as a JSON array in their record form, or the ask's error text.
std::expected<json::ordered_json, std::string> threads_to_json(
    const std::expected<std::vector<channels::MentionThread>, std::string>& asked);

}  // namespace trelvin::app::phone_commands
