#pragma once
// What the relay's handlers ask of the phone side: whether a held request
// may be answered away from the computer, and the tab-file reader behind
// `chat_image`. Until phones can be paired the null service stands in: it
// lets nothing be answered from afar and reads no file.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace trelvin::app::approvals {
struct ApprovalRequest;
}  // namespace trelvin::app::approvals

namespace trelvin::app::phone {

inline constexpr std::string_view kNoChatImageHere = "`chat_image` can only be done at the computer itself.";

class RelayPhones {
public:
    virtual ~RelayPhones() = default;
    // Why `request` may not be approved or refused from afar, judged against
    // its tab's folder as it is now; none when it may. `request` lives until
    // the wait ends.
    virtual boost::asio::awaitable<std::optional<std::string>> approval_refusal(
        const approvals::ApprovalRequest& request) = 0;
    // A file or folder of an open tab (`session`, `path`, `offset`), read in
    // chunks from `offset` on; the error is the sentence the client shows.
    virtual boost::asio::awaitable<std::expected<json::ordered_json, std::string>> read_tab_file(
        json::ordered_json args) = 0;
};

class NullRelayPhones final : public RelayPhones {
public:
    boost::asio::awaitable<std::optional<std::string>> approval_refusal(
        const approvals::ApprovalRequest&) override {
        co_return std::string("Approve this at your computer.");
    }
    boost::asio::awaitable<std::expected<json::ordered_json, std::string>> read_tab_file(
        json::ordered_json) override {
        co_return std::unexpected(std::string(kNoChatImageHere));
    }
};

}  // namespace trelvin::app::phone
