/*
 * Takes a review out of the store by key and hands back just its root, when one was recorded.
 */
#include "review/saved_chat_reviews.hpp"

namespace trelvin::app::review {

boost::asio::awaitable<std::optional<tabs::SavedChatParts::TakenReview>> SavedChatReviews::take_review(
    async::Runtime& runtime, std::string key) {
    // Qualified because this method's own name hides the free function.
    auto taken = co_await review::take_review(runtime, *store_, key);
    if (!taken) co_return std::nullopt;
    TakenReview out;
    if (taken->root) out.root = std::filesystem::path(*taken->root);
    co_return out;
}

}  // namespace trelvin::app::review
