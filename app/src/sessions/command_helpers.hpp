#pragma once
// Small operations shared by the command bodies of many parts: finding the
// tab a command is about and its folder, telling the front-end that a tab
// changed, a remote host's saved SSH password, and the configuration options
// that agents have reported.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "events/event_sink.hpp"
#include "json/value.hpp"
#include "secrets/backend.hpp"
#include "sessions/guarded.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::sessions {

inline constexpr std::string_view kNoSession = "No session is available.";
inline constexpr std::string_view kSessionEvent = "session-event";

// The tab with that id, or the active tab when no id is given. An id that
// names no open tab fails even while another tab is active.
boost::asio::awaitable<std::expected<SessionPtr, std::string>> session_or_active(
    SessionsManager& manager, const std::optional<std::string>& id);

// A copy of the tab's folder; "This agent has no folder {purpose}." when it
// has none ("to push", "to use git" …).
boost::asio::awaitable<std::expected<std::string, std::string>> session_folder(
    SessionsManager& manager, const std::optional<std::string>& id, std::string_view purpose);

// Sends the tab's TabInfo as "session-event"; called after each change of
// the tab's state.
boost::asio::awaitable<void> emit_session_event(SessionsManager& manager, events::EventSink& events,
                                                Session& tab);

// The password saved for the host (trimmed) under "ssh.password.<host>";
// a failing store reads as none. Blocks on the keyring.
std::optional<std::string> ssh_password(secrets::SecretBackend& secrets, std::string_view host);

// One agent's reported configuration options: a JSON array of {id,
// options: [{value}]}, none until first filled.
struct AgentOptionsEntry {
    AsyncLocked<std::optional<json::ordered_json>> options;
    // When the stored options were obtained; read and written only while
    // `options` is locked.
    std::chrono::steady_clock::time_point fetched_at{};
};

// The process-wide entry of an agent key, made on first request.
std::shared_ptr<AgentOptionsEntry> agent_options_entry(std::string_view agent);

// The id of the first option that offers `value` among the agent's cached
// options; `fallback` when nothing is cached, the cache is busy, or the
// first option that offers it has no id. Never waits.
std::string cached_config_options(std::string_view agent, std::string_view value, std::string_view fallback);

}  // namespace trelvin::app::sessions
