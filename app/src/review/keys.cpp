/*
 * Gives review code its shared parts: the key a tab's review is kept under, the event that
 * announces a review, the tab lookup and the check on the calling window.
 */
#include "review/keys.hpp"

#include "events/person_window.hpp"
#include "review/store.hpp"

namespace trelvin::app::review {

// More than a lookup: for a saved tab it first moves what was kept under the tab's own key to the
// saved id, 42 becoming "42". The state's read guard stays held during that move.
boost::asio::awaitable<std::string> tab_review_key(ReviewServices& services, sessions::SessionPtr tab) {
    auto tab_state = co_await tab->state.read();
    std::string tab_key = std::string(kTabKeyPrefix) + tab->id;
    if (!tab_state->saved_id || tab_state->incognito) co_return tab_key;
    std::string saved_key = std::to_string(*tab_state->saved_id);
    co_await rekey_review(*services.runtime, *services.reviews, tab_key, saved_key);
    co_return saved_key;
}

json::ordered_json review_event_json(std::string_view tab_id, const sessions::Review& review) {
    json::ordered_json payload = json::ordered_json::object();
    payload["session"] = std::string(tab_id);
    payload["review"] = sessions::review_record_json(review);
    return payload;
}

void write_review_json(events::EventSink& events, std::string_view tab_id, const sessions::Review& review) {
    events.emit(std::string(kReviewEvent), review_event_json(tab_id, review));
}

// A missing tab becomes an error, so a caller with a value has a non-null session.
boost::asio::awaitable<std::expected<sessions::SessionPtr, std::string>> find_review_tab(
    ReviewServices& services, std::string_view id) {
    auto tab = co_await sessions::find_session(*services.sessions, id);
    if (!tab) co_return std::unexpected(std::string(kNoSuchTab));
    co_return tab;
}

std::expected<void, std::string> require_review_person(std::string_view window_label) {
    if (events::is_person_window(window_label)) return {};
    return std::unexpected(std::string(kOnlyThePerson));
}

}  // namespace trelvin::app::review
