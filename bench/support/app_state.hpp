#pragma once
// The state the running application assembles, for benchmarks: default
// services, events that go nowhere and the tests' in-memory keyring (the
// program needs testing/src among its include folders).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "events/event_sink.hpp"
#include "secrets/secret_store.hpp"
#include "state/app_state.hpp"
#include "testing/memory_secret_backend.hpp"

namespace trelvin::bench {

class NoEvents final : public app::events::EventSink {
public:
    void emit(const std::string&, const json::ordered_json&) override {}
    void emit_text(const std::string&, std::string) override {}
};

// None, and the benchmark skipped with the reason, when it does not start.
inline std::shared_ptr<app::state::AppState> start_bench_state(async::Runtime& rt, benchmark::State& bench) {
    app::state::AppStart start;
    start.runtime = &rt;
    start.events = std::make_shared<NoEvents>();
    start.secrets = std::make_shared<secrets::SecretStore>(std::make_unique<secrets::MemoryBackend>());
    start.connection_env.secrets = start.secrets;
    start.services = std::make_shared<app::state::AppServices>();
    auto started = rt.block_on(app::state::start_app_state(std::move(start)));
    if (started) return *started;
    bench.SkipWithError(started.error().message().c_str());
    return nullptr;
}

}  // namespace trelvin::bench
