/*
 * Turns a held call into a one-line refusal and records it. record_unattended_refusal notes the
 * line in the tab's transcript, awaits the registry's hook, then counts the refusal through the
 * run marks on a blocking worker. refusal_writer builds such a hook, which emits the event and
 * then persists the message.
 */
#include "approvals/unattended.hpp"

#include <fmt/format.h>

#include "sessions/agent_events.hpp"
#include "sessions/manager.hpp"
#include "sessions/tab_messages.hpp"
#include "util/text.hpp"

namespace trelvin::app::approvals {
namespace {

boost::asio::awaitable<void> write_refusal(std::shared_ptr<sessions::AgentEvents> agent_events,
                                           std::shared_ptr<sessions::TabMessages> messages,
                                           std::shared_ptr<sessions::Session> tab, std::string text) {
    if (agent_events)
        agent_events->emit_agent_event(
            tab->id, json::ordered_json{{"session", tab->id}, {"kind", "refused"}, {"text", text}});
    if (messages)
        co_await messages->persist_messages(
            *tab, sessions::text_message(provider::Role::Assistant, fmt::format("> {}", text)),
            std::string());
}

}  // namespace

std::string_view refusal_reason(std::string_view call_text) {
    const auto end = call_text.find('\n');
    if (end != std::string_view::npos) {
        call_text = call_text.substr(0, end);
        // The cut at the line feed leaves the carriage return of a CRLF break behind: "git
        // push\r\nmore" gives "git push".
        if (call_text.ends_with('\r')) call_text.remove_suffix(1);
    }
    return util::trim(call_text);
}

std::string unattended_refusal_text(std::string_view call_text) {
    return fmt::format("Refused automatically — unattended scheduled run: {}", refusal_reason(call_text));
}

boost::asio::awaitable<void> record_unattended_refusal(Approvals& registry,
                                                       std::shared_ptr<sessions::Session> tab,
                                                       std::string agent_name, std::string_view call_text) {
    if (!registry.app || !tab) co_return;
    // Built before the first co_await, so the borrowed call_text is not read again after a
    // suspension.
    std::string text = unattended_refusal_text(call_text);
    tab->transcript.note(sessions::TranscriptRole::Error, text);
    if (registry.refusal_hook) co_await registry.refusal_hook(tab, text);
    if (!registry.sessions) co_return;
    std::optional<sessions::ScheduledRunTag> tag;
    {
        // The block ends the read of the tab's state before the blocking work is awaited; only the
        // copied tag outlives it.
        auto state = co_await tab->state.read();
        tag = state->scheduled_run;
    }
    // The closure owns all it uses, so the worker thread never reaches back into the registry or
    // this frame.
    auto count = [marks = registry.sessions->run_marks, app = registry.app,
                  agent_name = std::move(agent_name),
                  tag = std::move(tag)] { marks->count_refused(app.get(), agent_name, tag); };
    co_await registry.sessions->runtime().run_blocking(std::move(count));
}

RefusalHook refusal_writer(std::shared_ptr<sessions::AgentEvents> agent_events,
                           std::shared_ptr<sessions::TabMessages> messages) {
    return [agent_events = std::move(agent_events), messages = std::move(messages)](
               std::shared_ptr<sessions::Session> tab, std::string text) {
        // The shared pointers are copied into write_refusal's by-value parameters, so the returned
        // awaitable does not depend on this closure staying alive.
        return write_refusal(agent_events, messages, std::move(tab), std::move(text));
    };
}

}  // namespace trelvin::app::approvals
