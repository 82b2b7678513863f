#pragma once
// The two ends of every review operation: finding the tab's review (its key,
// the tab, the person's window) and telling the front-end the review as it
// now stands.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "events/event_sink.hpp"
#include "review/services.hpp"
#include "sessions/review_records.hpp"
#include "sessions/session.hpp"

namespace trelvin::app::review {

inline constexpr std::string_view kReviewEvent = "review";
inline constexpr std::string_view kNoSuchTab = "No such tab.";
inline constexpr std::string_view kOnlyThePerson = "Only the person can do that.";

// The saved chat's id for a saved tab that is not incognito, moving a review
// kept under "tab:<id>" there; otherwise "tab:<id>". Takes the tab's state
// lock, then the reviews lock.
boost::asio::awaitable<std::string> tab_review_key(ReviewServices& services, sessions::SessionPtr tab);
// {"session": tab id, "review": the review as reviews.json holds it}.
json::ordered_json review_event_json(std::string_view tab_id, const sessions::Review& review);
// Sends the "review" event; whether it arrives is not reported.
void write_review_json(events::EventSink& events, std::string_view tab_id, const sessions::Review& review);
boost::asio::awaitable<std::expected<sessions::SessionPtr, std::string>> find_review_tab(
    ReviewServices& services, std::string_view id);
// The commands that change a review come from a person's window only.
std::expected<void, std::string> require_review_person(std::string_view window_label);

}  // namespace trelvin::app::review
