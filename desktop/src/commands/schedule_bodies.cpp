/*
 * Runs the schedule commands on the app state's schedules. The three that act check the calling
 * window before touching the store, so a refused call changes nothing; listing has no such check.
 */
#include "commands/schedule_bodies.hpp"

#include <optional>
#include <utility>

#include "ipc/person.hpp"
#include "schedules/commands.hpp"
#include "schedules/store.hpp"

namespace trelvin::desktop {

boost::asio::awaitable<CommandResult> delete_schedule_body(const AppHandle&, CallingWindow window,
                                                           SchedulesState state, std::string id) {
    CO_TRY_VOID(require_person(window));
    // The nullopt names no tab, which is how a person's delete skips the limit to a tab's own
    // schedules.
    auto deleted =
        co_await app::schedules::delete_schedule_job(*state.value->schedules, std::move(id), std::nullopt);
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    // Success has no data to report, so the reply is a default-built value, which is JSON null.
    co_return json::ordered_json();
}

boost::asio::awaitable<CommandResult> schedules_body(SchedulesState state) {
    co_return co_await app::schedules::list_schedules(*state.value->schedules);
}

boost::asio::awaitable<CommandResult> save_schedule_body(CallingWindow window, SchedulesState state,
                                                         app::schedules::Job job) {
    CO_TRY_VOID(require_person(window));
    co_return co_await app::schedules::save_schedule(*state.value->schedules, std::move(job));
}

boost::asio::awaitable<CommandResult> run_schedule_body(CallingWindow window, SchedulesState state,
                                                        std::string id) {
    CO_TRY_VOID(require_person(window));
    // Passes the schedules pointer itself, where the other bodies pass the object it points to.
    auto started = co_await app::schedules::run_schedule(state.value->schedules, std::move(id));
    if (!started) co_return std::unexpected(std::move(started.error()));
    co_return json::ordered_json();
}

}  // namespace trelvin::desktop
