#include "state/keyring_at_start.hpp"

#include <cstdio>
#include <utility>

#include "config/connection_store.hpp"
#include "config/load.hpp"
#include "secrets/async.hpp"
#include "sessions/start.hpp"
#include "util/notices.hpp"

namespace trelvin::app::state {
namespace {

// A config.toml at fault since the start was said once then, on stderr and
// in the window; its failing reload here says nothing more.
bool config_fault_told() {
    for (const util::Notice& notice : util::person_notices())
        if (notice.key == sessions::kConfigFaultNotice) return true;
    return false;
}

}  // namespace

boost::asio::awaitable<void> keyring_at_start(std::shared_ptr<AppState> state,
                                              std::shared_ptr<const config::Config> started,
                                              std::vector<std::string> ssh_hosts) {
    async::Runtime& rt = *state->runtime;
    // Fails only when config.toml itself has become unreadable since start.
    auto reloaded = co_await state->config->reload(rt, state->secrets);
    if (reloaded) {
        const auto config = co_await state->config->current();
        auto table = co_await state->connections->write();
        for (const auto& [name, connection] : config->connections) {
            auto before = started->connections.find(name);
            if (before != started->connections.end() && before->second == connection) continue;
            table->insert_or_assign(
                name, db::new_connection_handle(rt, name, name, connection, state->connection_env));
        }
    } else if (!config_fault_told()) {
        // One line: the parser's message spans several.
        const std::string why = reloaded.error().substr(0, reloaded.error().find('\n'));
        std::fprintf(stderr, "warning: the stored connections were not loaded: %s\n", why.c_str());
        // A locked or silent keyring keeps the key of connections.enc: the
        // person sees their saved connections missing, and why.
        config::tell_connections_unavailable(why);
    }
    co_await secrets::warm_secret_store_async(rt, state->secrets, std::move(ssh_hosts), {});
}

}  // namespace trelvin::app::state
