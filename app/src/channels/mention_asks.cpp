/*
 * Runs the mention commands in two stages: a store change handed to on_store, then the events and
 * deliveries built from its result. Asking from a chat also writes a note of the question into the
 * asking tab's transcript and stored messages. A refused store change ends the command before the
 * second stage, so nothing is shown or sent for it.
 */
#include "channels/mention_asks.hpp"

#include <fmt/format.h>

#include <utility>

#include "channels/addressing.hpp"
#include "channels/conversation.hpp"
#include "channels/lifecycle.hpp"
#include "channels/mentions.hpp"
#include "channels/on_store.hpp"
#include "sessions/manager.hpp"
#include "util/text.hpp"

namespace trelvin::app::channels {

namespace asio = boost::asio;

namespace {

std::string ask_note(const std::vector<MentionAsk>& asks, std::string_view text) {
    std::string tags;
    for (const MentionAsk& ask : asks) {
        if (!tags.empty()) tags += ' ';
        tags += ask.thread.tag;
    }
    return fmt::format("[Asked \u00b7 {}]\n\n{}", tags, util::trim(text));
}

}  // namespace

asio::awaitable<CommandAnswer> ask_tab_from_mention(ServicesPtr services, std::string tab, std::string text,
                                                    bool confirmed) {
    auto& manager = *services->sessions;
    const sessions::SessionPtr asking = co_await sessions::find_session(manager, tab);
    if (!asking) co_return std::unexpected(std::string("That tab is closed."));
    std::string title;
    std::vector<MentionAsk> asks;
    {
        // Held until the threads are recorded and released at the end of this block, before the
        // slower saving and delivering. The asker's state is read in a block of its own, so that
        // lock is gone before the other tabs are read.
        auto guard = co_await manager.delivery_lock.lock();
        std::string asker;
        {
            auto held = co_await asking->state.read();
            asker = held->agent_name;
            title = held->title;
        }
        std::vector<std::string> names;
        const auto open = co_await sessions::list_sessions(manager);
        for (const sessions::SessionPtr& other : open) {
            // Leaving out the asking tab keeps it from tagging itself. Tabs without an agent name
            // cannot be tagged either.
            if (other->id == tab) continue;
            auto held = co_await other->state.read();
            if (!held->agent_name.empty()) names.push_back(held->agent_name);
        }
        std::vector<std::string> tagged = tagged_members(text, names);
        // The closure owns its data because it runs on the blocking pool. The text is copied, not
        // moved, as the note below still needs it.
        auto record = [asker = std::move(asker), tagged = std::move(tagged), text, confirmed,
                       now = now_seconds()](ChannelStore& store) {
            return record_mention(store, asker, tagged, text, confirmed, now);
        };
        auto recorded = co_await on_store(services, std::move(record));
        // A refusal such as "confirm:5" leaves here, before the note is written, so asking again
        // with confirmation does not put the question in the chat twice.
        asks = CO_TRY(std::move(recorded));
    }
    // Lists the new tags above the question, as in "[Asked · m12 m13]".
    const std::string note = ask_note(asks, text);
    asking->transcript.note(sessions::TranscriptRole::You, note);
    provider::Message message = sessions::text_message(provider::Role::User, note);
    co_await services->messages->persist_messages(*asking, std::move(message), std::move(title));
    json::ordered_json threads = json::ordered_json::array();
    std::vector<Delivery> deliveries;
    // Every thread is announced before the first prompt goes out, so the windows know the thread
    // by the time an answer arrives.
    for (MentionAsk& ask : asks) {
        emit_mention(*services->events, ask.thread);
        threads.push_back(thread_value(ask.thread));
        deliveries.push_back(std::move(ask.delivery));
    }
    co_await deliver_to_tab(services, std::move(deliveries));
    co_return threads;
}

asio::awaitable<CommandAnswer> reask_mention(ServicesPtr services, std::string tag) {
    auto prepare = [tag = std::move(tag)](ChannelStore& store) { return prepare_reask(store, tag); };
    auto prepared = co_await on_store(services, std::move(prepare));
    Reask reask = CO_TRY(std::move(prepared));
    // The cleared interrupted mark is published before the prompt is delivered, so it cannot
    // overtake news of the new turn.
    co_await publish_channel_update(services, std::move(reask.update));
    std::vector<Delivery> again;
    again.push_back(std::move(reask.delivery));
    co_await deliver_to_tab(services, std::move(again));
    co_return json::ordered_json(nullptr);
}

asio::awaitable<CommandAnswer> mentions_seen(ServicesPtr services, std::string from,
                                             std::vector<std::string> tags) {
    auto mark = [from = std::move(from), tags = std::move(tags)](ChannelStore& store) {
        return mark_mentions_seen(store, from, tags);
    };
    auto marked = co_await on_store(services, std::move(mark));
    const std::vector<MentionThread> seen = CO_TRY(std::move(marked));
    // Threads that were already seen are not in the list and cause no event.
    for (const MentionThread& thread : seen) emit_mention(*services->events, thread);
    co_return json::ordered_json(nullptr);
}

}  // namespace trelvin::app::channels
