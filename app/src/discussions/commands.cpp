/*
 * Carries out what the person does with discussions: listing them, speaking, stopping one and
 * resuming the open ones. Each change follows one path: find the record under the discussions
 * lock, change it, save it, copy it, release the lock, then pass the copy and its messages to
 * give_floor.
 */
#include "discussions/commands.hpp"

#include <variant>

#include "discussions/floor.hpp"
#include "discussions/store.hpp"
#include "discussions/turns.hpp"

namespace trelvin::app::discussions {

boost::asio::awaitable<json::ordered_json> discussions_list(Discussions& discussions) {
    json::ordered_json out = json::ordered_json::array();
    for (const Discussion& d : co_await discussions_snapshot(discussions)) out.push_back(discussion_json(d));
    co_return out;
}

boost::asio::awaitable<std::optional<std::string>> person_says_in_discussion(TabToolsContext context,
                                                                             std::string id,
                                                                             std::string text) {
    // Declared outside the locked scope because give_floor needs them after the guard is gone.
    // give_floor may take the same lock itself when a participant's tab is closed.
    std::vector<DiscussionMessage> messages;
    Discussion copy;
    {
        auto guard = co_await context.discussions->lock.lock();
        Discussion* record = find_discussion(context.discussions->list, id);
        if (!record) co_return no_discussion(id);
        auto outcome = say_in_discussion(*record, kPerson, "", SayRequest{std::move(text)}, now_seconds());
        // A refusal leaves before anything is saved or sent, and its sentence goes back to the
        // caller.
        if (auto* refusal = std::get_if<std::string>(&outcome)) co_return std::move(*refusal);
        messages = std::get<Said>(std::move(outcome)).messages;
        copy = co_await save_and_copy(context.tabs->manager().runtime(), *context.discussions, *record);
    }
    co_await give_floor(context, std::move(copy), std::move(messages));
    co_return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> stop_discussion(TabToolsContext context, std::string id) {
    std::vector<DiscussionMessage> messages;
    Discussion copy;
    {
        auto guard = co_await context.discussions->lock.lock();
        Discussion* record = find_discussion(context.discussions->list, id);
        if (!record) co_return no_discussion(id);
        // The person gives no conclusion, hence nullopt; the discussion ends as Stopped.
        messages = conclude_discussion(*record, DiscussionState::Stopped, std::nullopt, now_seconds());
        copy = co_await save_and_copy(context.tabs->manager().runtime(), *context.discussions, *record);
    }
    co_await give_floor(context, std::move(copy), std::move(messages));
    co_return std::nullopt;
}

boost::asio::awaitable<void> discussions_resume(TabToolsContext context) {
    // exchange returns the earlier value, so the first call sees false and goes on while a later
    // one returns here.
    if (context.discussions->resumed.exchange(true)) co_return;
    for (const Discussion& listed : co_await discussions_snapshot(*context.discussions)) {
        if (listed.state != DiscussionState::Open) continue;
        std::vector<DiscussionMessage> messages;
        Discussion copy;
        {
            auto guard = co_await context.discussions->lock.lock();
            Discussion* record = find_discussion(context.discussions->list, listed.id);
            if (!record) continue;
            // The snapshot was taken without holding the lock until now, so the state is checked
            // again on the record itself. If it is no longer open, no prompt goes out, but
            // give_floor still announces its current state.
            if (record->state == DiscussionState::Open) messages.push_back(discussion_prompt(*record));
            copy = co_await save_and_copy(context.tabs->manager().runtime(), *context.discussions, *record);
        }
        co_await give_floor(context, std::move(copy), std::move(messages));
    }
}

}  // namespace trelvin::app::discussions
