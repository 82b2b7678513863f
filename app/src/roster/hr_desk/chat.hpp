#pragma once
// The HR desk chat: one turn per call, answered by the person's own model
// server or by an agent program, streamed as "hr-chat" events. A newer turn
// supersedes an older one still running, which then sends no final event.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "cancel/cancel.hpp"
#include "roster/hr_desk/agent_session.hpp"
#include "roster/hr_desk/persona.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::roster {

// What lasts from one turn to the next: the newest turn's token and the
// persona's agent session.
class HrDesk {
public:
    // Makes the new turn's token current and cancels the one before.
    std::shared_ptr<CancelToken> supersede();

    HrDeskLimits limits{};
    HrAgentSlot agent_slot{};

private:
    std::mutex mutex_;  // "current hr chat": held for the swap only
    std::shared_ptr<CancelToken> current_;
};

// One turn. Fails only when it cannot begin ("Nothing to say.", or the
// persona's agent cannot be started); every other outcome goes to the
// turn's events. Once `shutdown` is cancelled a direct request stops and
// sends nothing more.
boost::asio::awaitable<std::expected<void, std::string>> hr_chat(
    tabs::TabServices& services, HrDesk& desk, HrAsk ask, std::shared_ptr<CancelToken> shutdown = nullptr);

}  // namespace trelvin::app::roster
