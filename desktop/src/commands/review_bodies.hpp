/*
 * Declares the coroutines that answer review, cross-review and check requests, each turning the
 * shared app state and a few plain arguments into a CommandResult. The parameter list tells who
 * matters to a body: one that takes a CallingWindow can tell the person's windows from others, one
 * without it has no such argument to judge by. Sessions, ids and texts come by value and so live
 * in the coroutine frame across suspensions. The AppHandle comes by reference, so the caller must
 * keep it alive until the awaited body has finished.
 */
#pragma once
// The bodies of the review rows: reading a tab's review and diff from any
// window, changing it from the person's windows only (the label goes to the
// review frame, which checks it first).
#include <boost/asio/awaitable.hpp>

#include <string>

#include "ipc/app_handle.hpp"
#include "ipc/command_binding.hpp"
#include "review/checks/settings.hpp"
#include "review/commands.hpp"
#include "review/cross_review/settings.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using ReviewState = Managed<app::state::AppState>;

// Takes neither handle nor window: the session id and the state are its whole input, so the reply
// does not depend on who asks.
boost::asio::awaitable<CommandResult> review_body(ReviewState state, std::string session);
boost::asio::awaitable<CommandResult> review_diff_body(const AppHandle& app, ReviewState state,
                                                       std::string session, app::review::ReviewRange range);
// The anchor is given when a comment is made and is not a parameter of the edit row, which takes
// an id and new text. An edit therefore cannot name a new place for the comment.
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
// The id names the comment being followed up and the text is the new part, so both are needed.
boost::asio::awaitable<CommandResult> review_follow_up_body(const AppHandle& app, CallingWindow window,
                                                            ReviewState state, std::string session,
                                                            std::string id, std::string text);
// The note is a plain string, not an optional, so a send with nothing to add passes an empty one.
boost::asio::awaitable<CommandResult> review_send_body(const AppHandle& app, CallingWindow window,
                                                       ReviewState state, std::string session,
                                                       std::string note);
// Carries no comment id: the session alone says what is taken back.
boost::asio::awaitable<CommandResult> review_unqueue_body(const AppHandle& app, CallingWindow window,
                                                          ReviewState state, std::string session);

// Cross-review and checks: any window, except that only the person's windows
// set the command run after every turn, or trust one the agent changed.
boost::asio::awaitable<CommandResult> cross_review_settings_body(const AppHandle& app, ReviewState state,
                                                                 std::string session);
boost::asio::awaitable<CommandResult> cross_review_set_body(const AppHandle& app, ReviewState state,
                                                            std::string session,
                                                            app::review::SpaceReview choice);
// No session here or in checks_body, so neither reply can be narrowed to one tab by the caller.
boost::asio::awaitable<CommandResult> cross_reviews_body(ReviewState state);
boost::asio::awaitable<CommandResult> cross_review_now_body(const AppHandle& app, ReviewState state,
                                                            std::string session);
boost::asio::awaitable<CommandResult> cross_review_skip_body(const AppHandle& app, ReviewState state,
                                                             std::string session);
boost::asio::awaitable<CommandResult> checks_body(ReviewState state);
boost::asio::awaitable<CommandResult> check_settings_body(ReviewState state, std::string session);
// The choice can carry the command that later runs by itself, which is why this setter takes the
// window while the cross-review setter does not.
boost::asio::awaitable<CommandResult> check_set_body(CallingWindow window, ReviewState state,
                                                     std::string session, app::review::SpaceCheck choice);
// With trust false the call asks for a run; with trust true it also accepts a command the agent
// changed, and that is the case the window is needed for.
boost::asio::awaitable<CommandResult> check_now_body(const AppHandle& app, CallingWindow window,
                                                     ReviewState state, std::string session, bool trust);
// Skipping neither sets nor trusts a command, so it needs no window.
boost::asio::awaitable<CommandResult> check_skip_body(const AppHandle& app, ReviewState state,
                                                      std::string session);

}  // namespace trelvin::desktop
