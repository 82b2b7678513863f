/*
 * Forwards the stored-conversation commands to the tabs functions and returns their results
 * unchanged. Listing, loading and history work on the session manager alone; resuming and deleting
 * also need the parts, since they reach the archive and reviews.
 */
#include "commands/saved_chats.hpp"

namespace trelvin::desktop {

namespace asio = boost::asio;

// A missing query stays nullopt on its way down, so it remains distinct from an empty search text.
asio::awaitable<CommandResult> saved_chats_command(SavedChatSessions sessions,
                                                   std::optional<std::string> query) {
    co_return co_await app::tabs::saved_chats(*sessions, std::move(query));
}

asio::awaitable<CommandResult> load_saved_chat_command(SavedChatSessions sessions, std::int64_t id) {
    co_return co_await app::tabs::load_saved_chat(*sessions, id);
}

// The application handle is the row's; reopening an archived tab reaches the
// window through the parts.
asio::awaitable<CommandResult> resume_saved_chat_command(const AppHandle&, SavedChatSessions sessions,
                                                         SavedChatPartsState parts,
                                                         std::optional<std::string> session,
                                                         std::int64_t id) {
    co_return co_await app::tabs::resume_saved_chat(*sessions, *parts, std::move(session), id);
}

// Both handles are by-value parameters and live in this frame until the delete has finished, which
// matters because the callee gets the dereferenced objects.
asio::awaitable<CommandResult> delete_saved_chat_command(SavedChatSessions sessions,
                                                         SavedChatPartsState parts, std::int64_t id) {
    co_return co_await app::tabs::delete_saved_chat(*sessions, *parts, id);
}

// The optional session is moved on undecided; the callee settles what a missing one means.
asio::awaitable<CommandResult> session_history_command(SavedChatSessions sessions,
                                                       std::optional<std::string> session) {
    co_return co_await app::tabs::session_history(*sessions, std::move(session));
}

}  // namespace trelvin::desktop
