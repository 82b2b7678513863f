#pragma once
// How the person signs in to a tab's current agent, and the connection the
// sign-in runs on (Session::sign_in, under "sign-in lock"). Recorded at each
// agent start and kept even when the start failed afterwards.
#include <memory>

#include "acp/connection.hpp"
#include "agents/sign_in.hpp"
#include "cancel/cancel.hpp"

namespace trelvin::app::sessions {

struct AgentSignIn {
    agents::SignInAction action;
    std::shared_ptr<acp::AcpConnection> connection;
    // The sign-in under way on it; cancelled to give it up. Under "sign-in lock".
    std::shared_ptr<CancelToken> signing{};
};

}  // namespace trelvin::app::sessions
