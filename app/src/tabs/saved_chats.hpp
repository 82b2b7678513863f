#pragma once
// The stored-conversation commands: list or search them, load one, bring one
// back to the screen, delete one with the code review kept for it, and the
// conversation a tab holds in memory. They reach sessions.db only through
// the session manager's store and hold no lock across a query or git.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "sessions/manager.hpp"
#include "sessions/tab_info.hpp"

namespace trelvin::app::tabs {

using SavedChatAnswer = std::expected<json::ordered_json, std::string>;

inline constexpr std::string_view kHistoryUnavailable = "History is unavailable.";
inline constexpr std::string_view kKeepsOwnHistory =
    "Claude Code keeps its own history \u2014 open a Trelvin tab to continue this.";

// What these commands reach of the archive of closed tabs and of the code
// reviews, which are built beside them. Until those exist NoSavedChatParts
// stands in: nothing archived, no reviews.
class SavedChatParts {
public:
    virtual ~SavedChatParts() = default;
    // A review kept for a stored conversation, removed when taken.
    struct TakenReview {
        std::optional<std::filesystem::path> root;
    };
    // Takes the review kept under `key` (the conversation id in decimal);
    // none when there is none.
    virtual boost::asio::awaitable<std::optional<TakenReview>> take_review(async::Runtime& runtime,
                                                                           std::string key) = 0;
    // Reopens, as the active tab, the first archived tab that showed the
    // stored conversation; none when no archived tab did.
    virtual boost::asio::awaitable<std::optional<std::expected<sessions::TabInfo, std::string>>>
    reopen_archived(std::int64_t saved_id) = 0;
};

class NoSavedChatParts final : public SavedChatParts {
public:
    boost::asio::awaitable<std::optional<TakenReview>> take_review(async::Runtime&, std::string) override {
        co_return std::nullopt;
    }
    boost::asio::awaitable<std::optional<std::expected<sessions::TabInfo, std::string>>> reopen_archived(
        std::int64_t) override {
        co_return std::nullopt;
    }
};

// When the index exists and the query has words: the conversations whose
// title holds every word (newest first), then the full-text hits (best
// first, with marked snippets), at most 100 in all; otherwise every
// conversation whose title or messages contain the query, newest first.
// Each carries when its newest message was stored, its folder and agent.
boost::asio::awaitable<SavedChatAnswer> saved_chats(sessions::SessionsManager& manager,
                                                    std::optional<std::string> query);
boost::asio::awaitable<SavedChatAnswer> load_saved_chat(sessions::SessionsManager& manager, std::int64_t id);
boost::asio::awaitable<SavedChatAnswer> resume_saved_chat(sessions::SessionsManager& manager,
                                                          SavedChatParts& parts,
                                                          std::optional<std::string> session,
                                                          std::int64_t id);
// Open tabs that store into the conversation are first moved off it, so
// their later messages start a new stored conversation instead of going to
// rows nobody can list.
boost::asio::awaitable<SavedChatAnswer> delete_saved_chat(sessions::SessionsManager& manager,
                                                          SavedChatParts& parts, std::int64_t id);
boost::asio::awaitable<SavedChatAnswer> session_history(sessions::SessionsManager& manager,
                                                        std::optional<std::string> session);

}  // namespace trelvin::app::tabs
