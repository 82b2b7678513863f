/*
 * Passes the review, cross-review and check commands on to app::review, on the review object held
 * in the managed state. The bodies that write, resolve, send or unqueue review comments also pass
 * the calling window's label. Setting a check calls for a person's window, and so does running one
 * with trust; both test that before they forward anything. Awaited commands get the review pointer
 * itself, while the three that answer at once get the object it points to.
 */
#include "commands/review_bodies.hpp"

#include <utility>

#include "error/try.hpp"
#include "ipc/person.hpp"
#include "review/checks/commands.hpp"
#include "review/cross_review/commands.hpp"

namespace trelvin::desktop {

namespace asio = boost::asio;
namespace review = app::review;

asio::awaitable<CommandResult> review_body(ReviewState state, std::string session) {
    // The pointer is passed on, not the object, because the command runs as a coroutine of its
    // own; the by-value state stays in this frame until it is done.
    co_return co_await review::review_command(state.value->review, std::move(session));
}

asio::awaitable<CommandResult> review_diff_body(const AppHandle&, ReviewState state, std::string session,
                                                review::ReviewRange range) {
    // The range is handed over as it came, with no check here; the AppHandle is unnamed because
    // nothing uses it.
    co_return co_await review::review_diff_command(state.value->review, std::move(session), range);
}

asio::awaitable<CommandResult> review_comment_body(const AppHandle&, CallingWindow window, ReviewState state,
                                                   std::string session, app::sessions::Anchor anchor,
                                                   std::string text) {
    // Only the label of the window goes on. Moving it out is fine because window is this
    // coroutine's own copy and is not read again.
    co_return co_await review::review_comment_command(state.value->review, std::move(window.label),
                                                      std::move(session), std::move(anchor), std::move(text));
}

asio::awaitable<CommandResult> review_edit_body(const AppHandle&, CallingWindow window, ReviewState state,
                                                std::string session, std::string id, std::string text) {
    // Label, session, id and text are all strings, so a swapped pair would still compile; keep
    // them in the order the command takes them.
    co_return co_await review::review_edit_command(state.value->review, std::move(window.label),
                                                   std::move(session), std::move(id), std::move(text));
}

asio::awaitable<CommandResult> review_delete_body(const AppHandle&, CallingWindow window, ReviewState state,
                                                  std::string session, std::string id) {
    co_return co_await review::review_delete_command(state.value->review, std::move(window.label),
                                                     std::move(session), std::move(id));
}

asio::awaitable<CommandResult> review_resolve_body(const AppHandle&, CallingWindow window, ReviewState state,
                                                   std::string session, std::string id) {
    co_return co_await review::review_resolve_command(state.value->review, std::move(window.label),
                                                      std::move(session), std::move(id));
}

asio::awaitable<CommandResult> review_follow_up_body(const AppHandle&, CallingWindow window,
                                                     ReviewState state, std::string session, std::string id,
                                                     std::string text) {
    // Takes the same four strings in the same order as an edit, so the two calls differ only in
    // the function named.
    co_return co_await review::review_follow_up_command(state.value->review, std::move(window.label),
                                                        std::move(session), std::move(id), std::move(text));
}

asio::awaitable<CommandResult> review_send_body(const AppHandle&, CallingWindow window, ReviewState state,
                                                std::string session, std::string note) {
    // An empty note is not caught here and reaches the command as it is.
    co_return co_await review::review_send_command(state.value->review, std::move(window.label),
                                                   std::move(session), std::move(note));
}

asio::awaitable<CommandResult> review_unqueue_body(const AppHandle&, CallingWindow window, ReviewState state,
                                                   std::string session) {
    // There is no comment id: the label and the session are all that tell the command what to
    // unqueue.
    co_return co_await review::review_unqueue_command(state.value->review, std::move(window.label),
                                                      std::move(session));
}

asio::awaitable<CommandResult> cross_review_settings_body(const AppHandle&, ReviewState state,
                                                          std::string session) {
    co_return co_await review::cross_review_settings_command(state.value->review, std::move(session));
}

asio::awaitable<CommandResult> cross_review_set_body(const AppHandle&, ReviewState state, std::string session,
                                                     review::SpaceReview choice) {
    // The choice goes on whole; no field is checked or merged with earlier settings here.
    co_return co_await review::cross_review_set_command(state.value->review, std::move(session),
                                                        std::move(choice));
}

asio::awaitable<CommandResult> cross_reviews_body(ReviewState state) {
    // The command returns its result at once, so there is nothing to await; co_return alone makes
    // this body a coroutine and fits the awaitable return type. No session is passed, so the
    // answer is not narrowed to one.
    co_return review::cross_reviews_command(*state.value->review);
}

asio::awaitable<CommandResult> cross_review_now_body(const AppHandle&, ReviewState state,
                                                     std::string session) {
    co_return co_await review::cross_review_now_command(state.value->review, std::move(session));
}

asio::awaitable<CommandResult> cross_review_skip_body(const AppHandle&, ReviewState state,
                                                      std::string session) {
    co_return co_await review::cross_review_skip_command(state.value->review, std::move(session));
}

asio::awaitable<CommandResult> checks_body(ReviewState state) {
    // Answers at once, as in cross_reviews_body, and takes no session either.
    co_return review::checks_command(*state.value->review);
}

asio::awaitable<CommandResult> check_settings_body(ReviewState state, std::string session) {
    co_return co_await review::check_settings_command(state.value->review, std::move(session));
}

asio::awaitable<CommandResult> check_set_body(CallingWindow window, ReviewState state, std::string session,
                                              review::SpaceCheck choice) {
    // Comes before the change, so a refused window ends the command with the setting as it was.
    // The window serves only this test and is not passed on.
    CO_TRY_VOID(require_person(window));
    co_return co_await review::check_set_command(state.value->review, std::move(session), std::move(choice));
}

asio::awaitable<CommandResult> check_now_body(const AppHandle&, CallingWindow window, ReviewState state,
                                              std::string session, bool trust) {
    // The test depends on trust: with false the run goes ahead from whichever window called, with
    // true a window that require_person refuses ends here and no check is started. The macro is
    // the whole body of an if without braces, so it has to expand to a single statement.
    if (trust) CO_TRY_VOID(require_person(window));
    // trust is passed on as well, so the command can tell the two kinds of run apart.
    co_return co_await review::check_now_command(state.value->review, std::move(session), trust);
}

asio::awaitable<CommandResult> check_skip_body(const AppHandle&, ReviewState state, std::string session) {
    // The session is not moved: this call is not awaited and is over before the frame that holds
    // the string goes away.
    co_return review::check_skip_command(*state.value->review, session);
}

}  // namespace trelvin::desktop
