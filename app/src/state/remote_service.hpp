#pragma once
// What relay clients and phones hear of the app, as far as remote access is
// built: the manager view the front-end publishes goes into the mirror of
// the state managed by then. Forwarding UI events and the relay link stay
// idle until the relay connection lands.
#include <functional>
#include <memory>

#include "state/app_state.hpp"
#include "state/services.hpp"

namespace trelvin::app::state {

class RemoteService final : public RemoteClients {
public:
    explicit RemoteService(std::function<std::shared_ptr<AppState>()> state) : state_(std::move(state)) {}
    void forward_to_remote_clients(const std::string&, const json::ordered_json&) override {}
    // on_manager_event: {on, planning, jobs ← tasks}.
    void on_manager_state(const json::ordered_json& payload) override;
    bool relay_enabled() override { return false; }
    void set_relay_on() override {}

private:
    std::function<std::shared_ptr<AppState>()> state_;
};

// The handles the local web server takes new references to.
remote::LanHandles lan_handles(const AppState& state);

}  // namespace trelvin::app::state
