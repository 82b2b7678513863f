#include "state/remote_invoke_services.hpp"

#include "state/app_state.hpp"

namespace trelvin::app::state {

remote::RemoteInvokeServices remote_invoke_services(const AppState& state) {
    remote::RemoteInvokeServices out;
    out.remote = state.remote_shared;
    if (state.app_control)
        if (auto control =
                std::dynamic_pointer_cast<app_control::AppControlService>(state.app_control->control))
            out.window = control->requests();
    out.approvals = state.approvals;
    out.phones = state.services ? state.services->relay_phones : nullptr;
    if (!out.phones) out.phones = std::make_shared<phone::NullRelayPhones>();
    return out;
}

}  // namespace trelvin::app::state
