#pragma once
// The state the running application assembles, for benchmarks: the tests'
// in-memory keyring and, unless the benchmark gives its own, default
// services and events that go nowhere (the program needs testing/src among
// its include folders).
#include <benchmark/benchmark.h>

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// What a benchmark sets before the state starts; what it leaves empty
// takes the default.
struct BenchStart {
    std::shared_ptr<app::events::EventSink> events = {};            // none: events go nowhere
    std::shared_ptr<const app::state::AppServices> services = {};   // none: the default services
    std::vector<std::pair<std::string, std::string>> secrets = {};  // kept in the keyring first
};

// The assembled state, or why it did not start.
inline std::expected<std::shared_ptr<app::state::AppState>, std::string> start_bench_state(
    async::Runtime& rt, BenchStart with = {}) {
    app::state::AppStart start;
    start.runtime = &rt;
    start.events = with.events ? std::move(with.events) : std::make_shared<NoEvents>();
    start.secrets = std::make_shared<secrets::SecretStore>(std::make_unique<secrets::MemoryBackend>());
    start.connection_env.secrets = start.secrets;
    start.services = with.services ? std::move(with.services) : std::make_shared<app::state::AppServices>();
    for (const auto& [name, value] : with.secrets)
        if (auto set = start.secrets->set(name, value); !set) return std::unexpected(set.error().message());
    auto started = rt.block_on(app::state::start_app_state(std::move(start)));
    if (!started) return std::unexpected(started.error().message());
    return *started;
}

// None, and the benchmark skipped with the reason, when it does not start.
inline std::shared_ptr<app::state::AppState> start_bench_state(async::Runtime& rt, benchmark::State& bench,
                                                               BenchStart with = {}) {
    auto started = start_bench_state(rt, std::move(with));
    if (started) return *started;
    bench.SkipWithError(started.error().c_str());
    return nullptr;
}

}  // namespace trelvin::bench
