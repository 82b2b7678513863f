#include "state/supervisor.hpp"

#include <fmt/format.h>

#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "sessions/hosted_agent.hpp"
#include "tabs/persist.hpp"
#include "util/clock.hpp"

namespace trelvin::app::state {

std::optional<std::string> supervisor_verdict(const AgentWatch& watch) {
    if (watch.status != sessions::TabStatus::Working) return std::nullopt;
    if (!watch.running) return "the agent process stopped mid-turn";
    if (watch.serving > 0) return std::nullopt;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(watch.silence).count();
    if (seconds < kHungAfter.count()) return std::nullopt;
    return fmt::format("no word from the agent for {} minutes; it looks hung", seconds / 60);
}

std::optional<std::string> supervisor_note(const AgentWatch& watch) {
    if (watch.status != sessions::TabStatus::Working || !watch.running || watch.serving > 0)
        return std::nullopt;
    if (watch.silence < kNoteAfter || watch.silence >= kHungAfter) return std::nullopt;
    // The silence as long as it really is: seconds for the first minutes,
    // when a rounded "1 minute" could be most of a second one.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(watch.silence).count();
    const std::string length =
        seconds < 180 ? fmt::format("{} seconds", seconds) : fmt::format("{} minutes", seconds / 60);
    return fmt::format(
        "No word from the agent for {}. It may still be working; stop the turn if it looks stuck.", length);
}

namespace {

// Once per silence: the same silence read twice gives last-heard times a
// moment apart.
bool noted_already(SupervisorNotes& notes, const std::string& tab,
                   std::chrono::steady_clock::time_point heard) {
    auto it = notes.noted.find(tab);
    if (it != notes.noted.end()) {
        const auto apart = heard > it->second ? heard - it->second : it->second - heard;
        if (apart < std::chrono::seconds(1)) return true;
    }
    notes.noted[tab] = heard;
    return false;
}

void send_note(sessions::AgentEvents& events, const std::string& tab, const std::string& text) {
    json::ordered_json event = json::ordered_json::object();
    event["session"] = tab;
    event["kind"] = "notice";
    event["text"] = text;
    events.emit_agent_event(tab, event);
}

// The note stays in the conversation: a line the window shows, never sent
// to a model.
boost::asio::awaitable<void> keep_note(tabs::TabServices& tabs, sessions::Session& tab, std::string text) {
    provider::Message message;
    message.role = provider::Role::Assistant;
    message.notices.push_back(std::move(text));
    co_await tabs::persist_messages(tabs, tab, std::move(message), std::string());
}

}  // namespace

boost::asio::awaitable<void> supervise_pass(sessions::SessionsManager& manager, SupervisorNotes* notes,
                                            sessions::AgentEvents* events, tabs::TabServices* history,
                                            bool judge) {
    // A copy: tabs opened or closed meanwhile are seen in the next pass.
    const std::vector<sessions::SessionPtr> tabs = co_await sessions::list_sessions(manager);
    for (const sessions::SessionPtr& tab : tabs) {
        AgentWatch watch;
        {
            auto state = co_await tab->state.read();
            watch.status = state->status;
        }
        if (watch.status != sessions::TabStatus::Working) continue;
        std::shared_ptr<acp::AcpConnection> agent;
        // The slot stays locked for a whole agent start; a tab whose agent is
        // starting is judged in a later pass rather than holding up the rest.
        if (auto hosted = tab->hosted.try_read(); hosted && **hosted) agent = (**hosted)->connection;
        if (!agent) continue;
        watch.running = co_await agent->agent_still_running();
        watch.serving = agent->serving_count();
        watch.silence = agent->time_since_last_word();
        if (auto reason = supervisor_verdict(watch)) {
            if (judge) co_await agent->close_agent(std::move(*reason));
        } else if (auto note = supervisor_note(watch); note && notes && events) {
            if (!noted_already(*notes, tab->id, util::monotonic_now() - watch.silence)) {
                send_note(*events, tab->id, *note);
                if (history) co_await keep_note(*history, *tab, std::move(*note));
            }
        }
    }
    // Closed tabs leave the memory.
    if (notes)
        std::erase_if(notes->noted, [&](const auto& entry) {
            for (const sessions::SessionPtr& tab : tabs)
                if (tab->id == entry.first) return false;
            return true;
        });
}

boost::asio::awaitable<void> supervise_agents(std::shared_ptr<AppState> state,
                                              std::chrono::steady_clock::duration interval,
                                              std::chrono::steady_clock::duration note_interval) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    SupervisorNotes notes;
    sessions::AgentEvents* events = state->host_app ? state->host_app->agent_events.get() : nullptr;
    const auto tick = std::min(interval, note_interval);
    auto since_verdict = std::chrono::steady_clock::duration::zero();
    for (;;) {
        timer.expires_after(tick);
        co_await timer.async_wait(boost::asio::use_awaitable);
        since_verdict += tick;
        const bool judge = since_verdict >= interval;
        if (judge) since_verdict = std::chrono::steady_clock::duration::zero();
        // Nothing a tab does stops the supervisor.
        try {
            co_await supervise_pass(*state->sessions, &notes, events, state->tabs.get(), judge);
        } catch (const boost::system::system_error& e) {
            if (e.code() == boost::asio::error::operation_aborted) throw;  // the runtime is stopping
            std::fputs(fmt::format("warning: the supervisor skipped a pass: {}\n", e.what()).c_str(), stderr);
        } catch (const std::exception& e) {
            std::fputs(fmt::format("warning: the supervisor skipped a pass: {}\n", e.what()).c_str(), stderr);
        }
    }
}

}  // namespace trelvin::app::state
