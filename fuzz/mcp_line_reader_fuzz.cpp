// Arbitrary bytes through the stdio transport's line framing, cut into
// pieces at places the input itself picks. Whatever the cuts, the lines and
// the long lines handed on must be the same as for the whole input in one
// piece, and no line handed on may pass the bound.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/line_reader.hpp"

namespace {

constexpr std::size_t kBound = 64;

struct Seen {
    std::vector<std::string> lines;
    std::vector<trelvin::mcp::LongLine> long_lines;
    bool operator==(const Seen&) const = default;
};

Seen run(std::string_view bytes, std::size_t step) {
    trelvin::mcp::LineReader reader(kBound);
    Seen seen;
    auto on_line = [&](std::string_view line) {
        if (line.size() > kBound) std::abort();
        seen.lines.emplace_back(line);
    };
    auto on_long = [&](trelvin::mcp::LongLine line) { seen.long_lines.push_back(std::move(line)); };
    while (!bytes.empty()) {
        auto room = reader.space();
        if (room.empty()) std::abort();
        std::size_t n = std::min({step, room.size(), bytes.size()});
        std::memcpy(room.data(), bytes.data(), n);
        reader.commit(n, on_line, on_long);
        bytes.remove_prefix(n);
    }
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t step = 1 + data[0] % 17;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (run(bytes, bytes.size() + 1) != run(bytes, step)) std::abort();
    return 0;
}
