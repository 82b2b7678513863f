#pragma once
// The schedules' services as the running application fills them, and the
// service setup starts: the repair of leftover runs, then the scheduler.
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <utility>

#include "schedules/loop.hpp"
#include "schedules/services.hpp"
#include "state/services.hpp"

namespace trelvin::app::state {

struct AppState;

// Filled from the state's parts, once its workflow and review services are.
std::shared_ptr<schedules::ScheduleServices> schedule_services(const std::shared_ptr<AppState>& state);

// The repair, then the loop, on the state `state` finds once setup has put
// it in place.
class SchedulesService final : public Schedules {
public:
    explicit SchedulesService(std::function<std::shared_ptr<AppState>()> state,
                              schedules::SchedulerPace pace = {})
        : state_(std::move(state)), pace_(std::move(pace)) {}
    void repair_leftover_runs() override;
    boost::asio::awaitable<void> scheduler_loop() override;

private:
    std::function<std::shared_ptr<AppState>()> state_;
    schedules::SchedulerPace pace_;
};

}  // namespace trelvin::app::state
