#pragma once
// The bodies of the review rows: reading a tab's review and diff from any
// window, changing it from the person's windows only (the label goes to the
// review frame, which checks it first).
#include <boost/asio/awaitable.hpp>

#include <string>

#include "ipc/app_handle.hpp"
#include "ipc/command_binding.hpp"
#include "review/commands.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using ReviewState = Managed<app::state::AppState>;

boost::asio::awaitable<CommandResult> review_body(ReviewState state, std::string session);
boost::asio::awaitable<CommandResult> review_diff_body(const AppHandle& app, ReviewState state,
                                                       std::string session, app::review::ReviewRange range);
boost::asio::awaitable<CommandResult> review_comment_body(const AppHandle& app, CallingWindow window,
                                                          ReviewState state, std::string session,
                                                          app::sessions::Anchor anchor, std::string text);
boost::asio::awaitable<CommandResult> review_edit_body(const AppHandle& app, CallingWindow window,
                                                       ReviewState state, std::string session, std::string id,
                                                       std::string text);
boost::asio::awaitable<CommandResult> review_delete_body(const AppHandle& app, CallingWindow window,
                                                         ReviewState state, std::string session,
                                                         std::string id);
boost::asio::awaitable<CommandResult> review_resolve_body(const AppHandle& app, CallingWindow window,
                                                          ReviewState state, std::string session,
                                                          std::string id);
boost::asio::awaitable<CommandResult> review_follow_up_body(const AppHandle& app, CallingWindow window,
                                                            ReviewState state, std::string session,
                                                            std::string id, std::string text);
boost::asio::awaitable<CommandResult> review_send_body(const AppHandle& app, CallingWindow window,
                                                       ReviewState state, std::string session,
                                                       std::string note);
boost::asio::awaitable<CommandResult> review_unqueue_body(const AppHandle& app, CallingWindow window,
                                                          ReviewState state, std::string session);

}  // namespace trelvin::desktop
