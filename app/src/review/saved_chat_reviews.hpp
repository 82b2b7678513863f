#pragma once
// The reviews as the saved-conversation commands reach them: deleting a
// saved chat takes its review out of the store. Nothing is archived yet.
#include <memory>

#include "review/store.hpp"
#include "tabs/saved_chats.hpp"

namespace trelvin::app::review {

class SavedChatReviews final : public tabs::SavedChatParts {
public:
    explicit SavedChatReviews(std::shared_ptr<ReviewStore> store) : store_(std::move(store)) {}
    boost::asio::awaitable<std::optional<TakenReview>> take_review(async::Runtime& runtime,
                                                                   std::string key) override;
    boost::asio::awaitable<std::optional<std::expected<sessions::TabInfo, std::string>>> reopen_archived(
        std::int64_t) override {
        co_return std::nullopt;
    }

private:
    std::shared_ptr<ReviewStore> store_;
};

}  // namespace trelvin::app::review
