// Reading a streamed model reply: 10 MB of server-sent events fed to the
// reply reader in pieces of 1 byte to 64 KiB (goal: under 100 ms of CPU for
// the whole stream at every piece size), and one 1 MB line fed a byte at a
// time (goal: linear, about what the same line costs in one piece).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "provider/stream.hpp"

namespace {

using trelvin::provider::OnText;
using trelvin::provider::ReplyStream;

// Mostly text deltas, as a long answer streams them, with the framing events
// around them and one tool call whose input arrives in pieces.
const std::string& events() {
    static const std::string text = [] {
        std::string out =
            "event: message_start\n"
            "data: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"type\":\"message\",\"role\":"
            "\"assistant\",\"usage\":{\"input_tokens\":1200,\"output_tokens\":1}}}\n\n"
            "event: content_block_start\n"
            "data: "
            "{\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":"
            "\"\"}}"
            "\n\n";
        const char* words[] = {"the ",        "model ",        "writes ", "caf\u00e9 ",
                               "na\u00efve ", "\u4e2d\u6587 ", "code, ",  "and \\\"quotes\\\" ",
                               "line\\n",     "tab\\t "};
        for (int i = 0; out.size() < 10 * 1024 * 1024 - 4096; ++i) {
            out += "event: content_block_delta\n";
            out += fmt::format(
                "data: {{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{{\"type\":\"text_delta\","
                "\"text\":\"{}{}{}\"}}}}\n\n",
                words[i % 10], words[(i * 7) % 10], words[(i * 3) % 10]);
        }
        out +=
            "data: {\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":\"tool_use\","
            "\"id\":\"toolu_1\",\"name\":\"search\",\"input\":{}}}\n\n"
            "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\","
            "\"partial_json\":\"{\\\"q\\\": \\\"x\"}}\n\n"
            "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\","
            "\"partial_json\":\"\\\"}\"}}\n\n"
            "data: "
            "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\"},\"usage\":{\"output_"
            "tokens\":"
            "99}}\n\n"
            "data: {\"type\":\"message_stop\"}\n\n";
        return out;
    }();
    return text;
}

void feed_all(benchmark::State& state, const std::string& body, std::size_t piece) {
    std::size_t text_bytes = 0;
    OnText on_text = [&](std::string_view t) { text_bytes += t.size(); };
    ReplyStream stream;
    for (std::size_t at = 0; at < body.size(); at += piece) {
        auto step = stream.feed(std::string_view(body).substr(at, piece), on_text);
        if (!step) {
            state.SkipWithError(step.error().message().c_str());
            return;
        }
    }
    auto reply = std::move(stream).finish(false);
    if (!reply) state.SkipWithError(reply.error().message().c_str());
    benchmark::DoNotOptimize(reply);
    benchmark::DoNotOptimize(text_bytes);
}

void BM_TenMegabytesOfEvents(benchmark::State& state) {
    const std::string& body = events();
    for (auto _ : state) feed_all(state, body, static_cast<std::size_t>(state.range(0)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_TenMegabytesOfEvents)->Arg(1)->Arg(16)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

// One event whose single line is 1 MB long.
void BM_OneMegabyteLine(benchmark::State& state) {
    std::string body =
        "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"";
    body += std::string(1024 * 1024, 'x');
    body += "\"}}\n\n";
    for (auto _ : state) feed_all(state, body, static_cast<std::size_t>(state.range(0)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_OneMegabyteLine)->Arg(1)->Arg(1024 * 1024 + 200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
