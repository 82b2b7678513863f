/*
 * Moves a discussion's messages to the tabs they are meant for and watches that the next speaker
 * takes its turn. give_floor delivers and announces; when it hands the floor to someone it also
 * starts a watcher, which reports a stall if the turn has not begun after the wait.
 * floor_prompt_taken marks the turn as begun and so quiets that watcher, while
 * run_discussion_floor handles a turn that ended without speaking. Records are changed and saved
 * under the discussions lock; messages go out after it is released.
 */
#include "discussions/floor.hpp"

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "discussions/turns.hpp"
#include "events/tab_message.hpp"
#include "sessions/tab_info.hpp"
#include "tabs/hosted_options.hpp"

namespace trelvin::app::discussions {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

// Tells participants from the owner, who also gets messages but whose closed tab does not stall a
// discussion.
bool is_participant(const Discussion& d, const std::string& name) {
    return std::ranges::find(d.participants, name) != d.participants.end();
}

boost::asio::awaitable<std::string> agent_name_of(sessions::Session& tab) {
    auto state = co_await tab.state.read();
    co_return state->agent_name;
}

// Why the floor holder has not begun its turn, first reason first.
boost::asio::awaitable<std::string> stall_reason(sessions::SessionsManager& manager,
                                                 const std::string& holder) {
    auto tab = co_await sessions::resolve_tab(manager, holder);
    // The order matters: a tab that is paused and also counts as working is reported as paused,
    // because that is checked before the status.
    if (!tab) co_return "its tab is closed";
    const sessions::TabInfo info = co_await sessions::tab_info(manager, *tab);
    if (info.spend.paused) co_return "it is paused over its spend cap";
    switch (info.status) {
        case sessions::TabStatus::Blocked:
            co_return info.waiting_on ? "it waits on its parent agent's approval"
                                      : "it is blocked on an approval";
        case sessions::TabStatus::Working:
            co_return "it is still busy with other work";
        default:
            co_return "its queue is not moving";
    }
}

// Sleeps the stall wait; false when shutdown came first.
boost::asio::awaitable<bool> sleep_or_shutdown(std::chrono::steady_clock::duration wait,
                                               std::shared_ptr<CancelToken> shutdown) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
    if (!shutdown) {
        co_await timer.async_wait(boost::asio::use_awaitable);
        co_return true;
    }
    // The first to finish cancels the other. Index 0 is the timer, so true means the full wait
    // went by.
    auto first = co_await (timer.async_wait(boost::asio::use_awaitable) || shutdown->cancelled());
    co_return first.index() == 0;
}

}  // namespace

void emit_discussion(events::EventSink& events, const Discussion& d) {
    events.emit(std::string(kDiscussionEvent), discussion_json(d));
}

// Gives the agent's name and, when known, its model. The model now running wins over the saved
// preference. The two tab locks are taken one after the other, not together.
boost::asio::awaitable<std::string> tab_agent_label(sessions::Session& tab) {
    std::string name;
    std::optional<std::string> model;
    {
        auto state = co_await tab.state.read();
        name = state->acp_agent.value_or("claude");
        if (auto saved = state->hosted_prefs.find("model"); saved != state->hosted_prefs.end())
            model = saved->second;
    }
    {
        auto hosted = co_await tab.hosted.read();
        if (*hosted)
            if (auto running = tabs::current_model((*hosted)->config_options)) model = std::move(running);
    }
    if (model && !model->empty()) co_return name + " \u00b7 " + *model;
    co_return name;
}

// d usually lies in the shared list, so the caller holds the discussions lock across the save. The
// copy is taken after it and can then be used without the lock.
boost::asio::awaitable<Discussion> save_and_copy(async::Runtime& runtime, Discussions& discussions,
                                                 const Discussion& d) {
    co_await save_discussions(runtime, discussions);
    co_return d;
}

boost::asio::awaitable<void> give_floor(TabToolsContext context, Discussion w,
                                        std::vector<DiscussionMessage> messages) {
    auto& services = *context.tabs;
    auto& manager = services.manager();
    // Decided before delivery, while w is still the state these messages were made for. A message
    // to the owner alone hands out no turn and needs no watcher.
    const bool handing_out =
        !messages.empty() && w.state == DiscussionState::Open &&
        std::ranges::any_of(messages, [&](const DiscussionMessage& m) { return m.to == floor_holder(w); });
    std::optional<std::string> closed;
    for (const DiscussionMessage& m : messages) {
        auto tab = co_await sessions::resolve_tab(manager, m.to);
        if (tab) {
            events::TabMessage out{tab->id, m.text, std::nullopt, std::nullopt, true};
            // The key is built from the discussion's id, so replaceable messages of one discussion
            // share it and those of different discussions do not.
            if (m.replace) out.replace = "discussion:" + w.id;
            events::emit_tab_message(services.events(), out);
        } else if (is_live(w) && is_participant(w, m.to)) {
            // Only noted here and dealt with after the loop, so the remaining messages still go
            // out first.
            closed = m.to;
        }
    }
    if (closed && context.discussions) {
        std::vector<DiscussionMessage> notices;
        {
            auto guard = co_await context.discussions->lock.lock();
            if (Discussion* record = find_discussion(context.discussions->list, w.id)) {
                notices = stalled_notice(*record, fmt::format("{}'s tab is closed", *closed));
                // w now shows the record after the stall notice, so the announcement below and the
                // watcher check use the new state.
                w = co_await save_and_copy(manager.runtime(), *context.discussions, *record);
            }
        }
        // Sent directly, not through another give_floor, so a second closed tab cannot start this
        // over. A notice whose tab is gone is dropped.
        for (const DiscussionMessage& m : notices)
            if (auto tab = co_await sessions::resolve_tab(manager, m.to))
                events::emit_tab_message(services.events(), {tab->id, m.text, std::nullopt, std::nullopt});
    }
    emit_discussion(services.events(), w);
    if (auto phone = services.phone_notices()) phone->notify_phones_changed();
    // The state is checked again because the closed-tab step may have changed it. The watcher gets
    // the epoch as its mark of this turn.
    if (handing_out && w.state == DiscussionState::Open && context.discussions)
        manager.runtime().spawn(watch_discussion_stalls(context, w.id, w.epoch));
}

boost::asio::awaitable<void> watch_discussion_stalls(TabToolsContext context, std::string id,
                                                     std::uint32_t epoch) {
    if (!co_await sleep_or_shutdown(context.discussions->stall_wait, context.shutdown)) co_return;
    auto& manager = context.tabs->manager();
    std::optional<Discussion> watched;
    for (Discussion& d : co_await discussions_snapshot(*context.discussions))
        if (d.id == id) {
            watched = std::move(d);
            break;
        }
    // Leaves quietly if the turn has begun or the discussion has moved on: a watcher started for
    // epoch 4 that wakes at epoch 5 has nothing to report.
    if (!watched || watched->state != DiscussionState::Open || watched->epoch != epoch || watched->picked_up)
        co_return;
    const std::string holder = floor_holder(*watched);
    // The reason is worked out without the discussions lock, since it waits on tab state.
    const std::string why =
        fmt::format("{} has not taken its turn: {}", holder, co_await stall_reason(manager, holder));
    std::vector<DiscussionMessage> messages;
    Discussion copy;
    {
        auto guard = co_await context.discussions->lock.lock();
        Discussion* record = find_discussion(context.discussions->list, id);
        if (!record) co_return;
        // A turn that began while the reason was worked out prevents it.
        if (record->epoch == epoch && !record->picked_up) messages = stalled_notice(*record, why);
        copy = co_await save_and_copy(manager.runtime(), *context.discussions, *record);
    }
    // With no messages this only announces the copy and starts no further watcher.
    co_await give_floor(context, std::move(copy), std::move(messages));
}

boost::asio::awaitable<void> run_discussion_floor(TabToolsContext context, sessions::SessionPtr tab,
                                                  std::optional<std::string> failure) {
    if (!context.discussions || !tab) co_return;
    const std::string name = co_await agent_name_of(*tab);
    auto live = co_await live_discussion_of(*context.discussions, name);
    if (!live) co_return;
    // Read before the discussions lock is taken, because it waits on the tab's own locks.
    const std::string label = co_await tab_agent_label(*tab);
    std::vector<DiscussionMessage> messages;
    Discussion copy;
    {
        auto guard = co_await context.discussions->lock.lock();
        // Looked up again by id, since the live discussion found above was read before this lock
        // was taken.
        Discussion* record = find_discussion(context.discussions->list, live->id);
        if (!record) co_return;
        messages = turn_ended_without_say(*record, name, label, failure, now_seconds());
        copy = co_await save_and_copy(context.tabs->manager().runtime(), *context.discussions, *record);
    }
    co_await give_floor(context, std::move(copy), std::move(messages));
}

boost::asio::awaitable<void> floor_prompt_taken(TabToolsContext context, sessions::SessionPtr tab,
                                                std::string id) {
    if (!context.discussions || !tab) co_return;
    const std::string name = co_await agent_name_of(*tab);
    Discussion copy;
    {
        auto guard = co_await context.discussions->lock.lock();
        Discussion* record = find_discussion(context.discussions->list, id);
        if (!record) co_return;
        // The floor index is checked before floor_holder uses it. A prompt taken by a tab that no
        // longer holds the floor leaves the flag alone, so the real holder is still watched.
        if (record->state == DiscussionState::Open && record->floor < record->participants.size() &&
            floor_holder(*record) == name)
            record->picked_up = true;
        copy = co_await save_and_copy(context.tabs->manager().runtime(), *context.discussions, *record);
    }
    // Announced directly because nothing is to be delivered and the watcher already running is
    // enough.
    emit_discussion(context.tabs->events(), copy);
}

}  // namespace trelvin::app::discussions
