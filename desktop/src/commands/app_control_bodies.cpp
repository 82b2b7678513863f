/*
 * Runs the one-shot questions to an agent and returns the answer as JSON, or the error as it came.
 * The texts are moved into the call, since they can be long and are not needed afterwards.
 * Summarizing a stored chat differs from the rest: it can also succeed without a brief.
 */
#include "commands/app_control_bodies.hpp"

#include <utility>

#include "app_control/side_questions.hpp"
#include "tabs/oneshot_commands.hpp"

namespace trelvin::desktop {

namespace app_control = app::app_control;

boost::asio::awaitable<CommandResult> btw(TabsState services, std::optional<std::string> session,
                                          std::string transcript, std::string question) {
    auto answer =
        co_await app_control::btw(*services, std::move(session), std::move(transcript), std::move(question));
    if (!answer) co_return CommandResult(std::unexpect, std::move(answer.error()));
    co_return CommandResult(std::move(*answer));
}

boost::asio::awaitable<CommandResult> summarize_for_humans(TabsState services,
                                                           std::optional<std::string> agent,
                                                           std::optional<std::string> model,
                                                           std::string transcript,
                                                           std::optional<std::string> language) {
    // The optional agent, model and language go through still empty when the page left them out;
    // no default is chosen at this level.
    auto answer = co_await app_control::summarize_for_humans(*services, std::move(agent), std::move(model),
                                                             std::move(transcript), std::move(language));
    if (!answer) co_return CommandResult(std::unexpect, std::move(answer.error()));
    co_return CommandResult(std::move(*answer));
}

boost::asio::awaitable<CommandResult> summarize_chat(TabsState services, std::int64_t id,
                                                     std::optional<std::string> agent) {
    auto brief = co_await app::tabs::summarize_chat(*services, id, std::move(agent));
    // Two layers are unwrapped in turn: the outer one tells whether the call failed, the inner one
    // whether there is a brief. A failure gives the error, success with nothing gives null, and
    // success with a text gives that text.
    if (!brief) co_return CommandResult(std::unexpect, std::move(brief.error()));
    if (!*brief) co_return CommandResult(nullptr);
    co_return CommandResult(std::move(**brief));
}

boost::asio::awaitable<CommandResult> inline_edit(TabsState services, std::optional<std::string> agent,
                                                  std::string instruction, std::string path,
                                                  std::string before, std::string fragment,
                                                  std::string after) {
    // The braces fill the fields by position and all five values are strings, so a swapped pair
    // would compile and send the wrong text as the fragment to edit. Keep the order instruction,
    // path, before, fragment, after.
    app::tabs::InlineEdit edit{std::move(instruction), std::move(path), std::move(before),
                               std::move(fragment), std::move(after)};
    auto answer = co_await app::tabs::inline_edit(*services, std::move(agent), std::move(edit));
    if (!answer) co_return CommandResult(std::unexpect, std::move(answer.error()));
    co_return CommandResult(std::move(*answer));
}

}  // namespace trelvin::desktop
