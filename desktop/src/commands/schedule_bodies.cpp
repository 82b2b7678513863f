#include "commands/schedule_bodies.hpp"

#include <optional>
#include <utility>

#include "ipc/person.hpp"
#include "schedules/store.hpp"

namespace trelvin::desktop {

boost::asio::awaitable<CommandResult> delete_schedule_body(const AppHandle&, CallingWindow window,
                                                           SchedulesState state, std::string id) {
    CO_TRY_VOID(require_person(window));
    auto deleted = co_await app::schedules::delete_schedule_job(*state.value, std::move(id), std::nullopt);
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    co_return json::ordered_json();
}

}  // namespace trelvin::desktop
