/*
 * Finds the tab or folder a command is about, announces tab changes, and looks up saved passwords
 * and cached agent options. The tab lookups return their failures as text for the caller to pass
 * on, and session_folder hands on the error of session_or_active unchanged. cached_config_options
 * searches the process-wide entries that agent_options_entry creates, each with a lock of its own.
 */
#include "sessions/command_helpers.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "sessions/tab_info.hpp"
#include "util/text.hpp"

namespace trelvin::app::sessions {

// A null handle from either lookup becomes an error here, so a caller that gets a value can
// dereference it without a null test.
boost::asio::awaitable<std::expected<SessionPtr, std::string>> session_or_active(
    SessionsManager& manager, const std::optional<std::string>& id) {
    SessionPtr tab;
    if (id)
        tab = co_await find_session(manager, *id);
    else
        tab = co_await active_session(manager);
    if (!tab) co_return std::unexpected(std::string(kNoSession));
    co_return tab;
}

boost::asio::awaitable<std::expected<std::string, std::string>> session_folder(
    SessionsManager& manager, const std::optional<std::string>& id, std::string_view purpose) {
    auto found = co_await session_or_active(manager, id);
    if (!found) co_return std::unexpected(std::move(found).error());
    auto state = co_await (*found)->state.read();
    if (!state->space) co_return std::unexpected(fmt::format("This agent has no folder {}.", purpose));
    co_return util::from_utf8_lossy(state->space->string());
}

boost::asio::awaitable<void> emit_session_event(SessionsManager& manager, events::EventSink& events,
                                                Session& tab) {
    const TabInfo info = co_await tab_info(manager, tab);
    events.emit(std::string(kSessionEvent), tab_info_json(info));
}

// The host is trimmed before the key is built: " build1 " reads "ssh.password.build1", so whatever
// saves a password must trim the same way.
std::optional<std::string> ssh_password(secrets::SecretBackend& secrets, std::string_view host) {
    auto value = secrets.get(fmt::format("ssh.password.{}", util::trim(host)));
    if (!value) return std::nullopt;
    return *value;
}

// Entries are not removed from the map, so later calls with the same key share one object. The
// mutex covers the map alone; an entry's contents are guarded by its own `options` lock.
std::shared_ptr<AgentOptionsEntry> agent_options_entry(std::string_view agent) {
    static std::mutex mutex;  // "agent options cache"; held for the lookup only
    static std::map<std::string, std::shared_ptr<AgentOptionsEntry>, std::less<>> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(agent);
    if (it == cache.end())
        it = cache.emplace(std::string(agent), std::make_shared<AgentOptionsEntry>()).first;
    return it->second;
}

std::string cached_config_options(std::string_view agent, std::string_view value, std::string_view fallback) {
    const std::shared_ptr<AgentOptionsEntry> entry = agent_options_entry(agent);
    std::optional<json::ordered_json> cached;
    {
        // The list is copied so that the search below runs without the lock.
        auto held = entry->options.try_lock();
        if (!held) return std::string(fallback);
        cached = **held;
    }
    if (!cached || !cached->is_array()) return std::string(fallback);
    // Malformed options and choices are skipped, not treated as errors. If "model" offers "a" and
    // "b" and a later "mode" also offers "b", looking for "b" gives "model".
    for (const json::ordered_json& option : *cached) {
        if (!option.is_object()) continue;
        auto choices = option.find("options");
        if (choices == option.end() || !choices->is_array() || choices->empty()) continue;
        for (const json::ordered_json& choice : *choices) {
            if (!choice.is_object()) continue;
            auto offered = choice.find("value");
            // The string test must come first, because get_ref throws on a value of another type.
            if (offered == choice.end() || !offered->is_string() ||
                offered->get_ref<const std::string&>() != value)
                continue;
            auto id = option.find("id");
            if (id != option.end() && id->is_string()) return id->get<std::string>();
            // The search ends at the first option offering the value, even without a usable id;
            // later ones are not tried.
            return std::string(fallback);
        }
    }
    return std::string(fallback);
}

}  // namespace trelvin::app::sessions
