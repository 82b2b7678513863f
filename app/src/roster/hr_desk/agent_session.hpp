#pragma once
// Tibbet spoken for by an agent program: one persona session kept across
// turns (started again for another agent or model text), each turn's prompt
// written for what the session already knows, its text streamed to the turn
// and the agent's turn cancelled when the person's turn is superseded. The
// agent works in an empty folder of its own, with no MCP servers, in its
// most restrictive mode, and is refused every file, command and permission.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "acp/connection.hpp"
#include "acp/session.hpp"
#include "async/mutex.hpp"
#include "calls/background_job.hpp"
#include "cancel/cancel.hpp"
#include "roster/hr_desk/host.hpp"
#include "roster/hr_desk/persona.hpp"
#include "sessions/guarded.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::roster {

// The waits of a turn; tests shorten them.
struct HrDeskLimits {
    // The direct path's request, from its start.
    std::chrono::steady_clock::duration direct = std::chrono::seconds(120);
    // The agent path's prompt, from just before it is sent.
    std::chrono::steady_clock::duration agent = std::chrono::seconds(180);
    // How often a running prompt looks whether its turn was superseded.
    std::chrono::steady_clock::duration watch = std::chrono::milliseconds(200);
};

struct HrAgentSession {
    std::string agent;
    // The turn's model text as given (not trimmed).
    std::string model;
    std::shared_ptr<acp::AcpConnection> connection;
    std::string session_id;
    std::shared_ptr<HrAgentHost> host;
    // Prompts on the session run one at a time, so a superseded turn's
    // cancellation and pieces never reach the turn after it.
    async::Mutex prompting;
    // Whether the persona was sent (under `prompting`).
    bool primed = false;
};

// The one persona session; its lock is held across the start and the close.
using HrAgentSlot = sessions::AsyncLocked<std::shared_ptr<HrAgentSession>>;

// An agent started in Tibbet's folder, initialised and with one session
// open, reported as the background job `label`, which the caller ends; or
// the text of the first failure (the half-started agent closed, the job
// ended "failed").
struct StartedTibbetAgent {
    std::shared_ptr<acp::AcpConnection> connection;
    acp::OpenedSession opened;
    std::unique_ptr<calls::BackgroundJobRun> job;
};
boost::asio::awaitable<std::expected<StartedTibbetAgent, std::string>> start_tibbet_agent(
    tabs::TabServices& services, const std::string& agent, std::shared_ptr<HrAgentHost> host,
    std::string label);

// Closes the agent and waits for its tasks to end.
boost::asio::awaitable<void> close_tibbet_agent(const std::shared_ptr<acp::AcpConnection>& connection);

// One turn on the persona session. Fails only when the session cannot be
// started; every other outcome goes to the turn's final event, which a
// superseded turn does not send.
boost::asio::awaitable<std::expected<void, std::string>> run_hr_agent(tabs::TabServices& services,
                                                                      HrAgentSlot& slot,
                                                                      const HrDeskLimits& limits,
                                                                      const HrAsk& ask, std::string agent,
                                                                      std::shared_ptr<CancelToken> token);

}  // namespace trelvin::app::roster
