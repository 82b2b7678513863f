#pragma once
// Who is calling: travels as an argument through every tool call, approval
// gate, bridge request and agent-host operation, since Asio coroutines have no
// task-local storage to carry it.
#include <memory>
#include <string>

#include "calls/origin.hpp"
#include "cancel/cancel.hpp"

namespace trelvin::calls {

struct CallContext {
    // The calling tab's id and name; empty when no tab is calling.
    std::string tab_id{};
    std::string tab_name{};
    // The session the call belongs to (an agent's session id, a stored
    // conversation); empty when none is known.
    std::string session{};
    Origin origin = Origin::None;
    // Fired when whoever asked no longer waits for the answer (the request
    // was cancelled, its connection closed); none when nobody can.
    std::shared_ptr<CancelToken> cancel{};
};

// The origin as the audit log writes it: an agent calling from a tab is
// "agent:" + the tab id, so that its writes can be told apart by tab.
std::string origin_label(const CallContext& context);

}  // namespace trelvin::calls
