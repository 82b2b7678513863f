/*
 * Coroutines for work that runs beside start-up: one loops, turning signal changes into UI events
 * until shutdown, while the other two do a single job and end, holding the state by shared handle
 * throughout.
 */
#include "state/background.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cstdint>
#include <variant>

#include "db/connection.hpp"
#include "mcp/connections.hpp"

namespace trelvin::app::state {

boost::asio::awaitable<void> watch_connection_states(std::shared_ptr<events::EventSink> events,
                                                     std::shared_ptr<CancelToken> shutdown) {
    using namespace boost::asio::experimental::awaitable_operators;
    db::ConnectionStateSignal& signal = db::connection_state_signal();
    std::uint64_t seen = signal.value();
    for (;;) {
        // The signal is process-wide: a wait left behind would outlive its runtime.
        auto woke = co_await (signal.changed(seen) || shutdown->cancelled());
        if (woke.index() == 1) co_return;
        // Waiting again from the value just returned merges bursts: if the wait returned 5 and the
        // signal reaches 7 during the emit, changed(5) gives one more event, not two.
        seen = std::get<0>(woke);
        events->emit("connection-states", nullptr);
    }
}

boost::asio::awaitable<void> connect_mcp_servers_at_start(std::shared_ptr<AppState> state) {
    if (!state->mcp_connections || !state->secrets) co_return;
    // The local handle keeps config->mcp.servers valid until the connecting ends, even if another
    // configuration comes into force meanwhile.
    std::shared_ptr<const config::Config> config = co_await state->config->current();
    co_await mcp::connect_mcp_servers(*state->runtime, config->mcp.servers, state->mcp_connections,
                                      state->secrets);
}

boost::asio::awaitable<void> clean_up_channel_files_at_start(std::shared_ptr<AppState> state) {
    auto job = [services = state->services] { services->channels->clean_up_channel_files(); };
    co_await state->runtime->run_blocking(std::move(job));
}

}  // namespace trelvin::app::state
