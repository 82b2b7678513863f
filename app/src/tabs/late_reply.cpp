/*
 * Takes the text an agent left in the tab's reply buffer and puts it through the closing steps of
 * a turn. The checks come first and change nothing; once the buffer is emptied, the order is
 * transcript, stored message, rail, agent event, tab status, session event, phone and, last, the
 * usage limit retry.
 */
#include "tabs/late_reply.hpp"

#include <ctime>
#include <mutex>
#include <utility>

#include "sessions/agent_events.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/manager.hpp"
#include "sessions/rail.hpp"
#include "tabs/persist.hpp"
#include "tabs/turn_gate.hpp"
#include "tabs/usage_limit.hpp"
#include "util/text.hpp"

namespace trelvin::app::tabs {

boost::asio::awaitable<void> deliver_late_reply(TabServices& services, sessions::SessionPtr tab) {
    // Held to the end, so no turn starts while this one takes the reply.
    auto hold = try_exclusive_hold(tab);
    if (!hold) co_return;
    {
        auto state = co_await tab->state.read();
        if (state->status == sessions::TabStatus::Working || state->status == sessions::TabStatus::Blocked)
            co_return;
    }
    std::shared_ptr<sessions::ReplyBuffer> reply;
    {
        auto hosted = co_await tab->hosted.read();
        if (!*hosted) co_return;
        // Shared ownership keeps the buffer alive after the guard is dropped, even if the hosted
        // record goes.
        reply = (*hosted)->reply;
    }
    std::uint64_t turn = 0;
    {
        std::lock_guard lock(tab->turn_mutex);
        // Kept for the retry at the end, which is scheduled with this turn's number.
        turn = tab->turn;
    }
    std::string text;
    {
        std::lock_guard lock(reply->mutex);
        // Taking and clearing under one lock hands a reply out once; a second call finds blank
        // text and returns below.
        text = std::exchange(reply->text, std::string());
    }
    if (util::trim(text).empty()) co_return;

    tab->transcript.note(sessions::TranscriptRole::Agent, text);
    auto message = text_message(provider::Role::Assistant, text);
    co_await persist_messages(services, *tab, std::move(message), std::string());
    co_await sessions::save_rail(services.manager());
    if (const auto& app = services.hosts().app; app && app->agent_events) {
        auto payload = sessions::write_agent_event(tab->id, sessions::agent_event::Done{});
        app->agent_events->emit_agent_event(tab->id,
                                            payload ? std::optional(std::move(*payload)) : std::nullopt);
    }
    // Set before the session event goes out, so the tab is already Done when it is announced.
    co_await sessions::set_tab_status(*tab, sessions::TabStatus::Done);
    co_await sessions::emit_session_event(services.manager(), services.events(), *tab);
    bool unattended = false;
    {
        auto state = co_await tab->state.read();
        unattended = state->unattended_allow.has_value();
    }
    // A scheduled run's tab tells no phone.
    if (!unattended)
        services.phone_notices()->queue_phone_push(tab->id, phone::AttentionKind::Done, std::nullopt,
                                                   std::nullopt);
    if (auto moment = limit_streaks().usage_limit_reset(tab->id, text, std::time(nullptr)))
        schedule_limit_retry(services, tab, turn, std::string(kCarryOn), *moment);
}

}  // namespace trelvin::app::tabs
