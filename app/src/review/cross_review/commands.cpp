/*
 * Answers the panel's requests by joining the session manager, the stored settings and the shared
 * record store. The commands that look a tab up themselves refuse an unknown session before
 * changing anything. Values needed from a tab's state are copied out under its read lock, which is
 * released before the slow work starts. Refusals travel as the error text of the answer, results
 * as JSON.
 */
#include "review/cross_review/commands.hpp"

#include <utility>

#include "review/cross_review/change_set.hpp"
#include "review/cross_review/cross_reviews.hpp"
#include "review/cross_review/runs.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::review {

namespace {

namespace asio = boost::asio;

// Shared by the commands, so an unknown session is refused with the same text everywhere.
std::unexpected<std::string> no_such_tab() { return std::unexpected(std::string(kNoSuchTab)); }

}  // namespace

asio::awaitable<CommandAnswer> cross_review_settings_command(ReviewServicesPtr services,
                                                             std::string session) {
    auto choice = co_await cross_review_settings(*services, std::move(session));
    if (!choice) co_return std::unexpected(std::move(choice.error()));
    co_return reviewer_choice_json(*choice);
}

// Saves the choice for the tab's group, then answers with the settings read afresh, so the caller
// gets the same shape as from cross_review_settings_command.
asio::awaitable<CommandAnswer> cross_review_set_command(ReviewServicesPtr services, std::string session,
                                                        SpaceReview choice) {
    auto tab = co_await sessions::find_session(*services->sessions, session);
    if (!tab) co_return no_such_tab();
    std::string group;
    {
        // The inner block ends the read lock before the blocking write is awaited.
        auto held = co_await tab->state.read();
        group = held->group;
    }
    // The job owns its group and choice, so it does not depend on this coroutine's locals while it
    // runs elsewhere.
    auto write = [group = std::move(group), choice = std::move(choice)] {
        return set_space_review(group, choice);
    };
    auto written = co_await services->runtime->run_blocking(std::move(write));
    if (!written) co_return std::unexpected(std::move(written.error()));
    co_return co_await cross_review_settings_command(std::move(services), std::move(session));
}

// Tabs without a record are left out; with none at all the answer is an empty array, not null.
CommandAnswer cross_reviews_command(const ReviewServices& services) {
    json::ordered_json list = json::ordered_json::array();
    for (const auto& review : services.cross_reviews->all_cross_reviews())
        list.push_back(cross_review_json(review));
    return list;
}

asio::awaitable<CommandAnswer> cross_review_now_command(ReviewServicesPtr services, std::string session) {
    auto tab = co_await sessions::find_session(*services->sessions, session);
    if (!tab) co_return no_such_tab();
    auto run = co_await run_cross_review(services, tab, true);
    if (!run) co_return std::unexpected(std::move(run.error()));
    co_return cross_review_json(*run);
}

// Marks the current changes as handled and replaces the tab's record with a skipped one. The
// fingerprint goes into the store, so a later claim of the same content is refused unless forced.
asio::awaitable<CommandAnswer> cross_review_skip_command(ReviewServicesPtr services, std::string session) {
    auto tab = co_await sessions::find_session(*services->sessions, session);
    if (!tab) co_return no_such_tab();
    std::optional<std::filesystem::path> folder;
    {
        auto held = co_await tab->state.read();
        folder = held->space;
    }
    // Stays empty when the tab has no folder or diff_since_base finds nothing; the reset then
    // keeps the fingerprint already stored.
    std::optional<std::uint64_t> fingerprint;
    if (folder)
        if (auto changes = co_await diff_since_base(*services->runtime, *folder))
            fingerprint = changes->fingerprint;
    CrossReviews& store = *services->cross_reviews;
    std::optional<CrossReview> running = store.cross_review_of(tab->id);
    // Only a review still running lends its agent and model to the new record and has its reviewer
    // tab closed; a finished one is dropped here.
    if (running && running->state != CrossReviewState::Running) running.reset();
    // Raising the generation comes before storing the record: a run that checks its old number
    // from here on finds it outdated.
    store.reset_review_entry(tab->id, fingerprint);
    CrossReview skipped;
    skipped.tab = tab->id;
    skipped.state = CrossReviewState::Skipped;
    if (running) {
        skipped.agent = running->agent;
        skipped.model = running->model;
    }
    skipped.status = "Review skipped";
    store.store_cross_review(tab->id, skipped);
    emit_cross_review(*services->events, skipped);
    // Closed once the record no longer names it: the turn the close stops
    // cannot report into the record.
    if (running && running->reviewer) co_await close_tab_quietly(*services, *running->reviewer);
    co_return json::ordered_json(nullptr);
}

}  // namespace trelvin::app::review
