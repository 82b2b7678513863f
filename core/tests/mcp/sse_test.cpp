/*
 * Feeds an SseParser streams cut at awkward places and compares the events handed to its callback,
 * then checks that feed reports failure once its cap is passed. Parser state carries over between
 * calls, so a table row's pieces go through one parser.
 */
#include "mcp/sse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trelvin::mcp {
namespace {

struct SseCase {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<SseEvent> events;
};

std::vector<SseEvent> parse(const std::vector<std::string>& pieces, std::size_t cap = 1024) {
    SseParser parser(cap);
    std::vector<SseEvent> out;
    for (const auto& piece : pieces)
        EXPECT_TRUE(parser.feed(piece, [&](SseEvent e) { out.push_back(std::move(e)); }));
    return out;
}

TEST(SseParser, EventsWhateverThePieces) {
    // Where a carriage return ends one piece and its newline starts the next, the two count as one
    // line end. Several data lines of an event are joined with a newline.
    const std::vector<SseCase> cases = {
        {"one event", {"data: {\"a\":1}\n\n"}, {{"message", "{\"a\":1}", std::nullopt}}},
        {"split mid-line and mid-terminator",
         {"da", "ta: x\r", "\n\r", "\n"},
         {{"message", "x", std::nullopt}}},
        {"bare carriage returns", {"data: x\rdata: y\r\r"}, {{"message", "x\ny", std::nullopt}}},
        {"comments and retry pass over",
         {": keep-alive\n\nretry: 10\nid: 7\nevent: note\ndata:z\n\n"},
         {{"note", "z", "7"}}},
        {"an event without data is not handed on",
         {"event: message\n\ndata: a\n\n"},
         {{"message", "a", std::nullopt}}},
        {"unfinished event waits", {"data: a\n"}, {}},
        {"only one leading space is dropped", {"data:  two\n\n"}, {{"message", " two", std::nullopt}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.pieces), c.events) << c.name;
}

TEST(SseParser, RefusesALineOrAnEventPastTheCap) {
    SseParser parser(16);
    auto none = [](SseEvent) {};
    EXPECT_FALSE(parser.feed(std::string(17, 'x'), none));
    SseParser joined(16);
    EXPECT_TRUE(joined.feed("data: 0123456\n", none));
    // This line is 16 bytes and fits by itself, but joined to the 7 bytes already waiting the
    // event's data passes 16. The cap thus holds for the whole event.
    EXPECT_FALSE(joined.feed("data: 0123456789\n", none));
}

}  // namespace
}  // namespace trelvin::mcp
