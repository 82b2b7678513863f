/*
 * Declares the coroutines for listing, loading, resuming and deleting stored conversations and for
 * reading a session's history. Stored conversations are named by a 64-bit integer id, live
 * sessions by an optional string, and the two must not be mixed up.
 */
#pragma once
// The bodies of the stored-conversation rows, on the managed session
// manager and the parts that stand for the archive and the reviews.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "ipc/app_handle.hpp"
#include "ipc/call.hpp"
#include "ipc/state_store.hpp"
#include "sessions/manager.hpp"
#include "tabs/saved_chats.hpp"

namespace trelvin::desktop {

using SavedChatSessions = Managed<app::sessions::SessionsManager>;
using SavedChatPartsState = Managed<app::tabs::SavedChatParts>;

boost::asio::awaitable<CommandResult> saved_chats_command(SavedChatSessions sessions,
                                                          std::optional<std::string> query);
// Takes no parts and no session: loading is a read by id, unlike the resume below.
boost::asio::awaitable<CommandResult> load_saved_chat_command(SavedChatSessions sessions, std::int64_t id);
// The id picks the stored conversation and the session, which may be absent, concerns the live
// side, so one call can carry both.
boost::asio::awaitable<CommandResult> resume_saved_chat_command(const AppHandle& app,
                                                                SavedChatSessions sessions,
                                                                SavedChatPartsState parts,
                                                                std::optional<std::string> session,
                                                                std::int64_t id);
// Takes the parts as well as the sessions, because a conversation's archive and reviews are
// involved.
boost::asio::awaitable<CommandResult> delete_saved_chat_command(SavedChatSessions sessions,
                                                                SavedChatPartsState parts, std::int64_t id);
boost::asio::awaitable<CommandResult> session_history_command(SavedChatSessions sessions,
                                                              std::optional<std::string> session);

}  // namespace trelvin::desktop
