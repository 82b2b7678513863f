#pragma once
// The relay's phone side over the open tabs: a held request is judged
// against its tab's folder as it is now, and `chat_image` reads images the
// tab's conversation names.
#include <functional>
#include <memory>

#include "phone/relay_phones.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::phone_commands {

class TabRelayPhones final : public phone::RelayPhones {
public:
    // `tabs` gives the open tabs once the state is built, none before and
    // after; without them nothing is answered from afar.
    explicit TabRelayPhones(std::function<std::shared_ptr<sessions::SessionsManager>()> tabs)
        : tabs_(std::move(tabs)) {}

    boost::asio::awaitable<std::optional<std::string>> approval_refusal(
        const approvals::ApprovalRequest& request) override;
    boost::asio::awaitable<std::expected<json::ordered_json, std::string>> read_tab_file(
        json::ordered_json args) override;

private:
    std::function<std::shared_ptr<sessions::SessionsManager>()> tabs_;
};

}  // namespace trelvin::app::phone_commands
