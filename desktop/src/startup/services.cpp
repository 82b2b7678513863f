#include "startup/services.hpp"

#include "app_control/invoke.hpp"
#include "archive/build_output.hpp"
#include "archive/store.hpp"
#include "channels/clean_up.hpp"
#include "commands/archive_restore.hpp"
#include "git/worktrees.hpp"
#include "paths/paths.hpp"
#include "phone_commands/relay_phones.hpp"
#include "phone/phone_service.hpp"
#include "platform/notifications.hpp"
#include "review/saved_chat_reviews.hpp"
#include "startup/main_window_port.hpp"
#include "state/agent_update_checks.hpp"
#include "state/remote_service.hpp"
#include "state/schedule_services.hpp"
#include "state/skill_catalog.hpp"
#include "state/start_services.hpp"
#include "tabs/spend_caps.hpp"
#include "workflows/stored_runs.hpp"

namespace trelvin::desktop {

std::shared_ptr<const app::state::AppServices> app_services(const AppHandle& app) {
    using namespace app::state;
    auto s = std::make_shared<AppServices>();
    // Picks the default agent; its other parts stay null until they land:
    //   build_registries: stays unused (the state builds the questions registry itself);
    //   start_tool_bridge: stays null (the state starts the tool bridge itself);
    //   build_empty_parts: the registries of cross reviews, checks and workflow runs.
    // Restores discussions.json into the discussions list, channels.json into
    // the channel store, and the reviews into the store the state and the
    // saved chats share.
    s->start = std::make_shared<app::state::AppStartServices>(s->reviews);
    // archive.json, read once; closing tabs fills it and its agent names stay taken.
    s->archive = app::archive::load_archive(app::archive::archive_file());
    // A closed tab's build output is freed on the state managed by then.
    s->close_neighbours = std::make_shared<app::archive::ArchiveCloseNeighbours>(
        s->archive,
        [weak = WeakAppHandle(app)](std::filesystem::path folder, std::set<std::filesystem::path> open) {
            auto live = weak.lock();
            auto state = live ? live->state().get<AppState>() : nullptr;
            if (!state || !state->runtime || !state->tabs) return;
            state->runtime->spawn(app::archive::free_closed_tab_build_output(
                *state->runtime, state->tabs->background_reporter(), git::worktrees_dir(), std::move(folder),
                app::archive::FolderSet(open.begin(), open.end())));
        });
    s->neighbours = std::make_shared<app::tabs::CapsNeighbours>(
        std::make_shared<app::tabs::CapsFile>(paths::config_dir() / app::tabs::kCapsFile), s->archive);
    s->channels = std::make_shared<app::channels::ChannelFilesCleanUp>(s->staged_uploads,
                                                                       paths::config_dir() / "channel-files");
    // The manager mirror on the state managed by then; the relay road
    // (27) fills in forwarding and the link.
    s->remote = std::make_shared<RemoteService>([weak = WeakAppHandle(app)] {
        auto live = weak.lock();
        return live ? live->state().get<AppState>() : nullptr;
    });
    s->app_control = std::make_shared<app::app_control::AppControlService>(
        std::make_shared<app::app_control::WindowRequests>(std::make_shared<DesktopMainWindow>(app)));
    // Replaced by account sign-in (25).
    s->sign_in_watcher = std::make_shared<NullStartTask>();
    // Replaced by settings sync and backup (28).
    s->settings_sync = std::make_shared<NullStartTask>();
    // The skill catalogue's one refresh at start, on the state managed by then.
    s->skill_catalog = std::make_shared<app::state::SkillCatalogAtStart>([weak = WeakAppHandle(app)] {
        auto live = weak.lock();
        return live ? live->state().get<AppState>() : nullptr;
    });
    // The leftover runs' repair, then the scheduler, on the state managed by then.
    s->schedules = std::make_shared<SchedulesService>([weak = WeakAppHandle(app)] {
        auto live = weak.lock();
        return live ? live->state().get<AppState>() : nullptr;
    });
    // Marks the runs a quit cut short in workflow-runs.json.
    s->workflow_runs = std::make_shared<app::workflows::StoredWorkflowRuns>();
    // The daily agent update check, on the state managed by then.
    s->agent_updates = std::make_shared<app::state::AgentUpdateChecks>([weak = WeakAppHandle(app)] {
        auto live = weak.lock();
        return live ? live->state().get<AppState>() : nullptr;
    });
    // Reviews, and the archived tab that showed a saved chat reopened on
    // the state managed by then.
    s->saved_chats = std::make_shared<app::review::SavedChatReviews>(
        s->reviews, [weak = WeakAppHandle(app)](std::int64_t saved_id) {
            auto live = weak.lock();
            return reopen_archived_chat(live ? live->state().get<AppState>() : nullptr, saved_id);
        });
    // Change notices to the phones with open sessions; start_app_state attaches the relay.
    s->phone = std::make_shared<app::phone::PhoneService>();
    // Held requests and tab images for the relay, on the tabs managed by then.
    s->relay_phones = std::make_shared<app::phone_commands::TabRelayPhones>([weak = WeakAppHandle(app)] {
        auto live = weak.lock();
        auto state = live ? live->state().get<AppState>() : nullptr;
        return state ? state->sessions : nullptr;
    });
    s->notices = std::make_shared<AppNotices>(app);
    return s;
}

}  // namespace trelvin::desktop
