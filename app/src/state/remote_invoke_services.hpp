#pragma once
// What a remote invoke reaches, as the running application holds it.
#include "remote/remote_invoke.hpp"

namespace trelvin::app::state {

struct AppState;

// The relay record, the window's request table (none without the
// desktop's), the approvals registry and the phone side of `state`.
remote::RemoteInvokeServices remote_invoke_services(const AppState& state);

}  // namespace trelvin::app::state
