// Arbitrary bytes through the MCP event-stream parser, cut into pieces at
// places the input itself picks. Whatever the cuts, the events handed on must
// be the same as for the whole stream in one piece, and none may pass the cap.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/sse.hpp"

namespace {

constexpr std::size_t kCap = 4096;

std::vector<trelvin::mcp::SseEvent> run(std::string_view bytes, std::size_t step, bool& failed) {
    trelvin::mcp::SseParser parser(kCap);
    std::vector<trelvin::mcp::SseEvent> events;
    failed = false;
    for (std::size_t i = 0; i < bytes.size() && !failed; i += step) {
        auto fed = parser.feed(bytes.substr(i, step), [&](trelvin::mcp::SseEvent e) {
            if (e.data.size() > kCap) std::abort();
            events.push_back(std::move(e));
        });
        failed = !fed;
    }
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t step = 1 + data[0] % 17;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    bool whole_failed = false, cut_failed = false;
    auto whole = run(bytes, bytes.size() + 1, whole_failed);
    auto cut = run(bytes, step, cut_failed);
    if (whole_failed != cut_failed) std::abort();
    if (!whole_failed && whole != cut) std::abort();
    return 0;
}
