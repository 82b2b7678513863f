#pragma once
// A tab's live agent connection and its sign-in state, as the agent start
// records them in the tab (Session::hosted, Session::sign_in). The reply
// buffer and the call set are shared by the tab's agent host, which fills
// them, and the turn, which reads and empties them.
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "acp/connection.hpp"
#include "agents/sign_in.hpp"
#include "json/value.hpp"

namespace trelvin::app::sessions {

struct ReplyBuffer {
    std::mutex mutex;  // "reply lock"
    std::string text;
};

struct CallSet {
    std::mutex mutex;  // "calls lock"
    std::set<std::string> ids;
};

// Copies share the connection, the reply buffer and the call set.
struct HostedAgent {
    std::string session_id;
    // The installed adapter's version; none for a remote tab.
    std::optional<std::string> adapter_version;
    // The session's configOptions as last reported; null when none.
    json::ordered_json config_options;
    std::shared_ptr<acp::AcpConnection> connection;
    std::shared_ptr<ReplyBuffer> reply;
    std::shared_ptr<CallSet> calls;
};

// How the person signs in to the tab's current agent, and the connection the
// sign-in runs on. Kept even when the agent's start failed later on.
struct AgentSignIn {
    agents::SignInAction action;
    std::shared_ptr<acp::AcpConnection> connection;
};

}  // namespace trelvin::app::sessions
