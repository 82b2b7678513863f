// Throughput of the strict JSON reader beside the library's own parser on the
// same ~10 MB document of records (strings with escapes and non-ASCII text,
// integers, floats, nested objects and arrays).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>

#include "json/reader.hpp"

namespace {

// The text is built by the first call and kept until the process ends, so all four benchmarks
// parse the same bytes. Each of them calls this before its loop, which keeps the building out of
// the timed part.
const std::string& document() {
    static const std::string text = [] {
        std::string out = "[";
        // A fixed seed repeats the same numbers on each run of one build. The order in which the
        // next() calls among the format arguments run is left to the compiler, so another compiler
        // may deal the numbers to other fields.
        std::uint64_t seed = 42;
        auto next = [&] {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            // The low bits of such a generator repeat after short periods; the lowest one merely
            // alternates, and next() % 2 would follow it. The shift keeps the upper 31 bits.
            return seed >> 33;
        };
        for (int i = 0; out.size() < 10 * 1024 * 1024; ++i) {
            // The separator goes before each record but the first, so no comma is left before the
            // closing bracket, which strict JSON refuses.
            if (i > 0) out += ",\n";
            out += fmt::format(
                R"({{"id":{},"name":"user {}","email":"user{}@example.org","active":{},"score":{},)"
                R"("balance":-{},"tags":["alpha","beta","t{}"],)"
                R"("bio":"Line one\nLine \"two\" with a tab\t and caf\u00e9 — naïve 中文 {}",)"
                R"("address":{{"street":"{} Long Road","city":"Springfield","zip":"{:05}","geo":[{},{}]}},)"
                R"("history":[{{"at":{},"kind":"login"}},{{"at":{},"kind":"logout","note":null}}]}})",
                i, i, i, next() % 2 ? "true" : "false", static_cast<double>(next() % 100000) / 7.0,
                next() % 1000000, next() % 50, next(), next() % 999, next() % 100000,
                static_cast<double>(next() % 18000) / 100.0 - 90.0,
                static_cast<double>(next() % 36000) / 100.0 - 180.0, 1700000000000 + next() % 1000000,
                1700000000000 + next() % 1000000);
        }
        out += "]";
        return out;
    }();
    return text;
}

void BM_StrictReader(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto value = trelvin::json::read(text);
        if (!value) state.SkipWithError(value.error().message().c_str());
        // The value is also destroyed inside the loop, so freeing the tree is part of the measured
        // time, here and in the other three benchmarks.
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictReader)->Unit(benchmark::kMillisecond);

void BM_StrictReaderWithPlaces(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto doc = trelvin::json::read_document(text);
        if (!doc) state.SkipWithError(doc.error().message().c_str());
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictReaderWithPlaces)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

// ordered_json keeps an object's keys in the order of the text, where nlohmann::json sorts them,
// so the two parses build objects in different ways.
void BM_NlohmannOrderedParse(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto value = nlohmann::ordered_json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannOrderedParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
