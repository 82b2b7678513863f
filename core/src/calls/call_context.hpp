#pragma once
// Who is calling: travels as an argument through every tool call, approval
// gate, bridge request and agent-host operation, since Asio coroutines have no
// task-local storage to carry it.
#include <string>

namespace trelvin::calls {

struct CallContext {
    // The calling tab's id and name; empty when no tab is calling.
    std::string tab_id{};
    std::string tab_name{};
    // The session the call belongs to (an agent's session id, a stored
    // conversation); empty when none is known.
    std::string session{};
    // Where the call came from: "agent", "person", "workflow", "schedule", ...
    std::string origin{};
};

}  // namespace trelvin::calls
