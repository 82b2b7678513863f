#pragma once
// The skill catalogue's start task: one refresh in the background, its
// result dropped. The state is found when the task runs, as the services
// are made before it.
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <utility>

#include "state/app_state.hpp"
#include "state/services.hpp"

namespace trelvin::app::state {

class SkillCatalogAtStart final : public StartTask {
public:
    explicit SkillCatalogAtStart(std::function<std::shared_ptr<AppState>()> find_state)
        : find_state_(std::move(find_state)) {}
    boost::asio::awaitable<void> run() override;

private:
    std::function<std::shared_ptr<AppState>()> find_state_;
};

}  // namespace trelvin::app::state
