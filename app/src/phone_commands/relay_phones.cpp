#include "phone_commands/relay_phones.hpp"

#include <utility>

#include "approvals/request.hpp"
#include "files/phone_images.hpp"
#include "phone/answerable.hpp"
#include "phone_commands/command_helpers.hpp"

namespace trelvin::app::phone_commands {

boost::asio::awaitable<std::optional<std::string>> TabRelayPhones::approval_refusal(
    const approvals::ApprovalRequest& request) {
    const std::shared_ptr<sessions::SessionsManager> tabs = tabs_();
    std::optional<std::string> folder;
    if (tabs && request.session_id) folder = co_await tab_folder_path(*tabs, *request.session_id);
    co_return phone::phone_approval_refusal(request, folder);
}

boost::asio::awaitable<std::expected<json::ordered_json, std::string>> TabRelayPhones::read_tab_file(
    json::ordered_json args) {
    const std::shared_ptr<sessions::SessionsManager> tabs = tabs_();
    if (!tabs) co_return std::unexpected(std::string(files::kTabNotOpen));
    co_return co_await files::phone_read_tab_file(*tabs, std::move(args));
}

}  // namespace trelvin::app::phone_commands
