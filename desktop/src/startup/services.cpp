#include "startup/services.hpp"

#include "paths/paths.hpp"
#include "tabs/spend_caps.hpp"

namespace trelvin::desktop {

std::shared_ptr<const app::state::AppServices> app_services() {
    using namespace app::state;
    auto s = std::make_shared<AppServices>();
    s->start = std::make_shared<app::sessions::NullStartServices>();
    s->neighbours = std::make_shared<app::tabs::CapsNeighbours>(
        std::make_shared<app::tabs::CapsFile>(paths::config_dir() / app::tabs::kCapsFile));
    s->host_neighbours = std::make_shared<app::sessions::NullHostNeighbours>();
    s->channels = std::make_shared<NullChannelFiles>();
    s->remote = std::make_shared<NullRemoteClients>();
    s->app_control = std::make_shared<NullAppControl>();
    s->sign_in_watcher = std::make_shared<NullStartTask>();
    s->settings_sync = std::make_shared<NullStartTask>();
    s->skill_catalog = std::make_shared<NullStartTask>();
    s->schedules = std::make_shared<NullSchedules>();
    s->workflow_runs = std::make_shared<NullWorkflowRuns>();
    s->agent_updates = std::make_shared<NullStartTask>();
    s->saved_chats = std::make_shared<app::tabs::NoSavedChatParts>();
    return s;
}

}  // namespace trelvin::desktop
