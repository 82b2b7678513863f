// The time from a companion request to its first "notes-companion" piece,
// against a loopback stand-in for an Ollama server that answers the warm-up
// at once, beside `curl -N` posting the same request body to the same
// stand-in and reporting the time to its first byte (goal: at most 1.2
// times curl's). The parts after them time each step alone, with a
// connection of its own or a kept one.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "async/runtime.hpp"
#include "events/event_sink.hpp"
#include "http/client.hpp"
#include "notes/companion.hpp"
#include "provider/model_client.hpp"
#include "process/output.hpp"
#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_home.hpp"
#include "util/fs.hpp"

namespace {

using namespace trelvin;

const std::vector<std::string> kStream = {
    "data: "
    "{\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"usage\":{\"input_tokens\":1,\"output_tokens\":"
    "1}}}\n\n",
    "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"- "
    "a\"}}\n\n",
    "data: {\"type\":\"message_stop\"}\n\n"};

// Notes when the first piece arrives.
class FirstPiece final : public app::events::EventSink {
public:
    // The event name is tested first, so "done" is looked up only in companion payloads. The
    // payload is const, so that lookup needs the key to be present: a const json object cannot add
    // a missing one.
    void emit(const std::string& event, const json::ordered_json& payload) override {
        if (event != app::notes::kCompanionEvent || payload["done"].get<bool>()) return;
        std::lock_guard lock(mutex_);
        // Later pieces leave the time as it is, so at() gives the first piece however many follow.
        if (!at_) at_ = std::chrono::steady_clock::now();
    }
    // Hands out a copy taken under the lock. It is empty when no piece came, which the caller
    // reports as an error.
    std::optional<std::chrono::steady_clock::time_point> at() {
        std::lock_guard lock(mutex_);
        return at_;
    }

private:
    // Guards at_, so emit and at may run on different threads.
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> at_;
};

// The first call makes the server and sets its handler; later calls get the same one, so its
// record of requests spans all benchmarks. It is never deleted, so no destructor stops it while
// the program exits.
trelvin::testing::HttpServer& stand_in() {
    static trelvin::testing::HttpServer* server = [] {
        auto* s = new trelvin::testing::HttpServer();
        s->set_handler([](const trelvin::testing::RecordedRequest& r) {
            // Only this exact target gets the event stream. Any other, such as the warm-up's
            // /api/generate, gets an empty JSON object.
            if (r.target == "/v1/messages") return trelvin::testing::ScriptedResponse::events(kStream);
            return trelvin::testing::ScriptedResponse::json(200, "{}");
        });
        return s;
    }();
    return *server;
}

app::notes::CompanionAsk the_ask(const std::string& vault) {
    app::notes::CompanionAsk a;
    a.model = "m";
    a.vault = vault;
    a.path = "a.md";
    a.text = "a note of a few words";
    a.paragraph = "the paragraph";
    a.base_url = stand_in().base_url();
    return a;
}

// Median of the companion rounds in milliseconds. It stays 0 until BM_CompanionFirstPiece has
// finished, and BM_CurlFirstByte reads it.
double g_ours_ms = 0;

// Sorts its own copy, so the caller's order stays. It needs at least one value. For 101 times it
// takes index 50, with 50 on either side; for an even count it takes the upper of the middle two.
double median_of(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void BM_CompanionFirstPiece(benchmark::State& state) {
    trelvin::testing::TestHome home;
    const std::string vault = (home.root() / "vault").string();
    async::Runtime runtime;
    // As the app keeps them: the person asks again at every paragraph.
    auto kept = std::make_shared<app::notes::CompanionConnections>();
    std::vector<double> times;
    for (auto _ : state) {
        // A new sink for each round: one used again would still hold the time of the first round.
        auto sink = std::make_shared<FirstPiece>();
        const auto start = std::chrono::steady_clock::now();
        // This returns when the whole ask is over, but the round is measured to the time the sink
        // stored, so the rest of the stream does not count.
        runtime.block_on(app::notes::ask_companion(runtime, the_ask(vault), sink, {}, nullptr, kept));
        auto at = sink->at();
        if (!at) return state.SkipWithError("no piece came");
        times.push_back(std::chrono::duration<double, std::milli>(*at - start).count());
    }
    // The first request of the run opened the connection.
    state.counters["first_ms"] = times.front();
    g_ours_ms = median_of(times);
    state.counters["median_ms"] = g_ours_ms;
}

void BM_CurlFirstByte(benchmark::State& state) {
    trelvin::testing::TempDir dir("trelvin-companion-bench");
    // The body our request carried.
    std::string body;
    // The last matching request wins. In the registered order that is one of the companion's, as
    // the model call benchmark comes later.
    for (const auto& r : stand_in().requests())
        if (r.target == "/v1/messages") body = r.body;
    if (body.empty()) return state.SkipWithError("run the companion first");
    // The body travels through a file, and --data-binary sends it byte for byte, where curl's
    // plain -d would strip newlines.
    const auto file = dir.path() / "body.json";
    if (!util::write_atomic_with_mode(file, body, 0644)) return state.SkipWithError("cannot write the body");
    std::vector<double> times;
    for (auto _ : state) {
        process::Command cmd;
        cmd.program = "/usr/bin/curl";
        // The answer goes to /dev/null and -s silences the progress meter, so standard output
        // holds nothing but the number that -w prints.
        cmd.args = {"-sN",
                    "-o",
                    "/dev/null",
                    "-w",
                    "%{time_starttransfer}",
                    "-H",
                    "content-type: application/json",
                    "-H",
                    "x-api-key: ollama",
                    "--data-binary",
                    "@" + file.string(),
                    stand_in().base_url() + "/v1/messages"};
        cmd.env = process::Environment::current();
        process::RunOptions options;
        options.max_output_bytes = 4096;
        auto done = process::output(std::move(cmd), options);
        if (!done || !done->status.success()) return state.SkipWithError("curl failed");
        // curl prints seconds, measured from its own start of the transfer, so launching the
        // process is not counted: 0.004 becomes 4 ms.
        times.push_back(std::stod(done->out.bytes) * 1000);
    }
    const double curl_ms = median_of(times);
    state.counters["median_ms"] = curl_ms;
    // A ratio of 1.2 means 6 ms for the companion against 5 ms for curl. The test avoids a
    // division by zero.
    if (curl_ms > 0) state.counters["ours_to_curl"] = g_ours_ms / curl_ms;
}

// The request's parts one at a time, each with what the request makes for
// it: where the time to the first piece goes.
void BM_PartWarmUpAlone(benchmark::State& state) {
    async::Runtime runtime;
    std::vector<double> times;
    auto kept = http::http_client();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The coroutine uses the lambda's captures by reference. That holds because block_on waits
        // for it within the same expression, while the lambda and the locals still exist.
        runtime.block_on([&]() -> boost::asio::awaitable<void> {
            // Argument 0 makes a client inside the timed span in each round; argument 1 uses the
            // one made before the loop.
            auto client = state.range(0) ? kept : http::http_client();
            http::Request request;
            request.method = "POST";
            request.url = stand_in().base_url() + "/api/generate";
            request.headers.add("Content-Type", "application/json");
            request.body = R"({"model":"m","keep_alive":"30m"})";
            auto response = co_await client->send(std::move(request));
            if (response) (void)co_await response->read_all(64 * 1024);
        }());
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["median_ms"] = median_of(times);
}

void BM_PartRelatedNotesAlone(benchmark::State& state) {
    trelvin::testing::TestHome home;
    const std::string vault = (home.root() / "vault").string();
    async::Runtime runtime;
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto text = runtime.block_on([&]() -> boost::asio::awaitable<std::string> {
            // The time includes the way to the blocking pool and back, as well as the work itself.
            co_return co_await runtime.run_blocking([&] { return app::notes::related_notes_text(vault, "a.md"); });
        }());
        benchmark::DoNotOptimize(text);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["median_ms"] = median_of(times);
}

void BM_PartModelCallAlone(benchmark::State& state) {
    trelvin::testing::TestHome home;
    async::Runtime runtime;
    std::vector<double> times;
    for (auto _ : state) {
        std::optional<std::chrono::steady_clock::time_point> first;
        const auto start = std::chrono::steady_clock::now();
        runtime.block_on([&]() -> boost::asio::awaitable<void> {
            auto client = provider::ModelClient::new_with_api_key(stand_in().base_url(), "ollama", "m");
            client.set_sampling({0.7, 700});
            provider::Message message;
            message.role = provider::Role::User;
            message.content.push_back(provider::Text{"a note of a few words"});
            const std::vector<provider::Message> messages{std::move(message)};
            const std::vector<provider::ToolSpec> tools;
            CancelToken cancel;
            // Only the first piece sets the time. No lock is needed as in FirstPiece, since first
            // is read only after block_on has returned.
            const provider::OnText on_text = [&](std::string_view) {
                if (!first) first = std::chrono::steady_clock::now();
            };
            (void)co_await client.stream_reply(app::notes::kCompanionSystemPrompt, messages, tools, on_text, cancel);
        }());
        // The reply's own result is dropped above, so a call that failed before any text is caught
        // here.
        if (!first) return state.SkipWithError("no piece came");
        times.push_back(std::chrono::duration<double, std::milli>(*first - start).count());
    }
    state.counters["median_ms"] = median_of(times);
}

}  // namespace

// Benchmarks run in the order they are registered, so this one stays above BM_CurlFirstByte, which
// needs its recorded request and its median.
BENCHMARK(BM_CompanionFirstPiece)->Unit(benchmark::kMillisecond)->Iterations(101);
BENCHMARK(BM_CurlFirstByte)->Unit(benchmark::kMillisecond)->Iterations(101);
BENCHMARK(BM_PartWarmUpAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(21);
BENCHMARK(BM_PartRelatedNotesAlone)->Unit(benchmark::kMillisecond)->Iterations(21);
BENCHMARK(BM_PartModelCallAlone)->Unit(benchmark::kMillisecond)->Iterations(21);
BENCHMARK_MAIN();
