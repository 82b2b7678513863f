#include "tabs/prompt_command.hpp"

#include <algorithm>
#include <utility>

#include "sessions/command_helpers.hpp"
#include "sessions/tab_info.hpp"
#include "tabs/turn_gate.hpp"

namespace trelvin::app::tabs {

boost::asio::awaitable<std::expected<void, std::string>> send_prompt_command(TabServices& services,
                                                                             PromptCommand command) {
    using Out = std::expected<void, std::string>;
    auto& manager = services.manager();
    auto found = co_await sessions::session_or_active(manager, command.session);
    if (!found) co_return Out(std::unexpect, std::move(found.error()));
    const sessions::SessionPtr tab = std::move(*found);

    const std::string key = command.origin.value_or(command.window);
    const bool from_person = std::ranges::find(kPersonOrigins, key) != kPersonOrigins.end();
    // A window can never speak as an agent.
    std::string origin = command.origin && *command.origin != "agent" ? *command.origin : command.window;

    sessions::SpendStatus status;
    std::string agent_name;
    bool took_over = false;
    std::optional<sessions::ScheduledRunTag> run_tag;
    {
        auto state = co_await tab->state.write();
        // A person's message ends an unattended run: ordinary caps and
        // approvals from now on.
        if (from_person) {
            took_over = state->unattended_allow.has_value();
            state->unattended_allow.reset();
        }
        agent_name = state->agent_name;
        run_tag = state->scheduled_run;
        status =
            sessions::spend_status_of(*state, manager.neighbours().current_caps(), sessions::today_local());
    }
    // ...and the run is recorded as taken over by the person. Only a
    // scheduled run's tab carries the list, so other prompts leave
    // jobs.json and the windows alone.
    if (took_over) {
        auto mark = [marks = manager.run_marks, events = &services.events(), agent_name, run_tag] {
            marks->mark_interactive(events, agent_name, run_tag);
        };
        co_await manager.runtime().run_blocking(std::move(mark));
    }
    if (status.paused) {
        co_await sessions::emit_session_event(manager, services.events(), *tab);
        std::string refusal = cap_refusal(status.tokens, status.usd, status.cap.tokens, status.cap.usd);
        co_return Out(std::unexpect, refusal.substr(kNotSent.size()));
    }

    TurnInput input;
    input.prompt = std::move(command.prompt);
    for (auto& image : command.images)
        input.images.push_back(acp::PromptImage{std::move(image.media_type), std::move(image.data)});
    input.origin = std::move(origin);
    co_return co_await send_prompt(services, tab, std::move(input));
}

}  // namespace trelvin::app::tabs
