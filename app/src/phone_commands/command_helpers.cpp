#include "phone_commands/command_helpers.hpp"

#include <utility>

#include "sessions/tab_info.hpp"
#include "util/chars.hpp"
#include "util/text.hpp"

namespace trelvin::app::phone_commands {

namespace {

std::string_view text_member(const json::ordered_json& args, const char* key) {
    if (!args.is_object()) return {};
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
}

}  // namespace

std::expected<TaskArgs, std::string> read_task_args(const json::ordered_json& args) {
    const std::string_view subject = util::trim(text_member(args, "subject"));
    if (subject.empty()) return std::unexpected(std::string(kTaskNeedsWords));
    return TaskArgs{std::string(text_member(args, "session")), util::take_chars(subject, kTaskSubjectChars)};
}

boost::asio::awaitable<std::optional<std::string>> tab_folder_path(sessions::SessionsManager& manager,
                                                                   std::string id) {
    const sessions::SessionPtr tab = co_await sessions::find_session(manager, id);
    if (!tab) co_return std::nullopt;
    sessions::TabInfo info = co_await sessions::tab_info(manager, *tab);
    // A remote tab's path names another machine's folder ("host:path").
    if (info.remote) co_return std::nullopt;
    co_return std::move(info.path);
}

std::optional<approvals::ApprovalRequest> take_request_by_id(std::vector<approvals::ApprovalRequest> requests,
                                                             std::string_view id) {
    for (approvals::ApprovalRequest& request : requests)
        if (request.id == id) return std::move(request);
    return std::nullopt;
}

std::optional<std::string> owned_text(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return std::string(*text);
}

std::expected<json::ordered_json, std::string> threads_to_json(
    const std::expected<std::vector<channels::MentionThread>, std::string>& asked) {
    if (!asked) return std::unexpected(asked.error());
    json::ordered_json threads = json::ordered_json::array();
    for (const channels::MentionThread& thread : *asked) threads.push_back(channels::thread_value(thread));
    return threads;
}

}  // namespace trelvin::app::phone_commands
