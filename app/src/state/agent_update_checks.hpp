#pragma once
// The agent update checker's start task, on the roster services of the state
// managed by the time it runs (the services are made before the state).
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <utility>

#include "roster/update_checker.hpp"
#include "state/app_state.hpp"
#include "state/services.hpp"

namespace trelvin::app::state {

class AgentUpdateChecks final : public StartTask {
public:
    explicit AgentUpdateChecks(std::function<std::shared_ptr<AppState>()> find_state,
                               roster::UpdateCheckerTimings timings = {})
        : find_state_(std::move(find_state)), timings_(std::move(timings)) {}
    boost::asio::awaitable<void> run() override;

private:
    std::function<std::shared_ptr<AppState>()> find_state_;
    roster::UpdateCheckerTimings timings_;
};

}  // namespace trelvin::app::state
