/*
 * Hands the turn commands to the tab and discussion services and turns what comes back into a
 * CommandResult. Sending a prompt and stopping one turn share a path through null_or_error, while
 * stopping a tab family answers with a JSON value built from what was stopped.
 */
#include "commands/turn_bodies.hpp"

#include <utility>

#include "discussions/tab_family.hpp"
#include "tabs/prompt_command.hpp"

namespace trelvin::desktop {

namespace tabs = app::tabs;

boost::asio::awaitable<CommandResult> send_prompt(const AppHandle&, CallingWindow window, TabsState services,
                                                  std::optional<std::string> session, std::string prompt,
                                                  std::optional<std::vector<tabs::ImageAttachment>> images,
                                                  std::optional<std::string> origin) {
    // Absent images become an empty list here, whereas an absent session or origin is passed on
    // still absent. The window's label goes along as the last field.
    tabs::PromptCommand command{std::move(session), std::move(prompt),
                                std::move(images).value_or(std::vector<tabs::ImageAttachment>{}),
                                std::move(origin), std::move(window.label)};
    auto done = co_await tabs::send_prompt_command(*services, std::move(command));
    co_return null_or_error(done);
}

boost::asio::awaitable<CommandResult> stop_turn(TabsState services, std::optional<std::string> session) {
    auto done = co_await tabs::stop_turn(*services, std::move(session));
    co_return null_or_error(done);
}

boost::asio::awaitable<CommandResult> stop_tab_family(TabsState services, std::string session) {
    auto stopped = co_await app::discussions::stop_tab_family(*services, std::move(session));
    if (!stopped) co_return std::unexpected(std::move(stopped.error()));
    co_return json::ordered_json(*stopped);
}

}  // namespace trelvin::desktop
