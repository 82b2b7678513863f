#pragma once
// The reviews as the saved-conversation commands reach them: deleting a
// saved chat takes its review out of the store; resuming one reopens the
// archived tab that showed it, through the archive's own reopening.
#include <functional>
#include <memory>

#include "review/store.hpp"
#include "tabs/saved_chats.hpp"

namespace trelvin::app::review {

class SavedChatReviews final : public tabs::SavedChatParts {
public:
    using Reopen = std::expected<sessions::TabInfo, std::string>;
    using ReopenArchived = std::function<boost::asio::awaitable<std::optional<Reopen>>(std::int64_t)>;

    // Without `reopen` nothing is archived.
    explicit SavedChatReviews(std::shared_ptr<ReviewStore> store, ReopenArchived reopen = {})
        : store_(std::move(store)), reopen_(std::move(reopen)) {}
    boost::asio::awaitable<std::optional<TakenReview>> take_review(async::Runtime& runtime,
                                                                   std::string key) override;
    boost::asio::awaitable<std::optional<Reopen>> reopen_archived(std::int64_t saved_id) override {
        if (!reopen_) co_return std::nullopt;
        co_return co_await reopen_(saved_id);
    }

private:
    std::shared_ptr<ReviewStore> store_;
    ReopenArchived reopen_;
};

}  // namespace trelvin::app::review
