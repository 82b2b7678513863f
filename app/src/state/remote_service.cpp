#include "state/remote_service.hpp"

#include "remote/manager_mirror.hpp"

namespace trelvin::app::state {

void RemoteService::on_manager_state(const json::ordered_json& payload) {
    auto state = state_ ? state_() : nullptr;
    if (state && state->manager_mirror) state->manager_mirror->replace(remote::mirror_of(payload));
}

remote::LanHandles lan_handles(const AppState& state) {
    return remote::LanHandles{state.events,    state.sessions, state.approvals,
                              state.questions, state.tasks,    state.manager_mirror};
}

}  // namespace trelvin::app::state
