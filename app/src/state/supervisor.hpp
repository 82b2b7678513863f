#pragma once
// The supervisor: once a minute it closes, with a reason, the agent of each
// working tab whose process has ended or that has been silent for 45
// minutes. The requests still waiting on that agent (the turn's prompt
// above all) fail with the reason, and the turn ends with it. Before that,
// an agent silent for a minute is mentioned once in its tab's conversation,
// so the person is not left watching a turn that says nothing.
//
// An agent that waits on a request of its own that we are still answering
// (a held permission, a long terminal wait) is not silent, and its silence
// counts again only from our answer.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "sessions/agent_events.hpp"
#include "sessions/manager.hpp"
#include "sessions/tab_status.hpp"
#include "state/app_state.hpp"

namespace trelvin::app::state {

inline constexpr std::chrono::seconds kSupervisorInterval{60};
inline constexpr std::chrono::seconds kHungAfter{2700};
// Silent this long, a working agent is mentioned to the person once, long
// before it is judged hung.
inline constexpr std::chrono::seconds kNoteAfter{60};
// Quiet agents are looked for this often, so the note comes within a few
// seconds of the minute, not up to a pass late.
inline constexpr std::chrono::seconds kNoteCheckInterval{5};

// What the supervisor sees of one tab with a live agent.
struct AgentWatch {
    sessions::TabStatus status = sessions::TabStatus::Idle;
    // False also when asking failed.
    bool running = true;
    // The agent's own requests we are still answering.
    std::size_t serving = 0;
    std::chrono::steady_clock::duration silence{};
};

// The reason to close the agent, or none to leave it.
std::optional<std::string> supervisor_verdict(const AgentWatch& watch);

// The note for the person about a working agent that has gone quiet but is
// not judged hung yet, or none.
std::optional<std::string> supervisor_note(const AgentWatch& watch);

// The silences already noted, by tab: when the agent was last heard. A
// silence is noted once; the agent's next word starts a new one.
struct SupervisorNotes {
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> noted;
};

// One pass over the open tabs, in rail order; closes what the verdict
// says and waits for each close (only when `judge`). With `notes`, a quiet
// agent's note goes to its tab's conversation as a "notice" agent event
// through `events` and, with `history`, into the conversation's stored history.
boost::asio::awaitable<void> supervise_pass(sessions::SessionsManager& manager,
                                            SupervisorNotes* notes = nullptr,
                                            sessions::AgentEvents* events = nullptr,
                                            tabs::TabServices* history = nullptr, bool judge = true);

// The task body: a verdict pass every `interval`, the first one interval
// after start, and a pass for notes every `note_interval` between them,
// for the life of the process.
boost::asio::awaitable<void> supervise_agents(
    std::shared_ptr<AppState> state, std::chrono::steady_clock::duration interval = kSupervisorInterval,
    std::chrono::steady_clock::duration note_interval = kNoteCheckInterval);

}  // namespace trelvin::app::state
