/*
 * Feeds text to a LineReader in pieces of chosen sizes and checks that the lines it reports do not
 * depend on where the cuts fall. read_in_pieces copies each piece into the reader's own space,
 * commits it, and gathers in a Seen what the two callbacks receive. The first test keeps its lines
 * under the bound; the second puts one line over it and a short one after it.
 */
#include "mcp/line_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace trelvin::mcp {
namespace {

using json::ordered_json;

struct Seen {
    std::vector<std::string> lines;
    std::vector<LongLine> long_lines;
};

// `text` read in pieces of at most `piece` bytes.
Seen read_in_pieces(LineReader& reader, std::string_view text, std::size_t piece) {
    Seen seen;
    auto on_line = [&](std::string_view line) { seen.lines.emplace_back(line); };
    auto on_long = [&](LongLine line) { seen.long_lines.push_back(std::move(line)); };
    while (!text.empty()) {
        // Asked for again before each copy, and n is capped by its size, so the copy stays inside
        // it. The reader has to offer some room each time: with none, n would be 0 and the loop
        // would not end.
        auto room = reader.space();
        std::size_t n = std::min({piece, room.size(), text.size()});
        std::memcpy(room.data(), text.data(), n);
        reader.commit(n, on_line, on_long);
        text.remove_prefix(n);
    }
    return seen;
}

TEST(McpLineReader, LinesComeWholeWhateverThePieces) {
    const std::string text = "banner\n{\"id\":1}\r\n\n" + std::string(300000, 'x') + "\n{\"tail\":true}\n";
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65536}, text.size()}) {
        LineReader reader(1u << 20);
        auto seen = read_in_pieces(reader, text, piece);
        ASSERT_EQ(seen.lines.size(), 5u) << piece;
        EXPECT_EQ(seen.lines[0], "banner");
        EXPECT_EQ(seen.lines[1], "{\"id\":1}");
        EXPECT_EQ(seen.lines[2], "");
        EXPECT_EQ(seen.lines[3].size(), 300000u);
        EXPECT_EQ(seen.lines[4], "{\"tail\":true}");
        EXPECT_TRUE(seen.long_lines.empty());
    }
}

TEST(McpLineReader, ALineOverTheBoundGivesOnlyWhoseAnswerItWasAndReadingGoesOn) {
    const std::string pad(100, 'x');
    // Only an id of the outermost object counts, not one nested in result or quoted inside a
    // string, and the flag is true where that object has a method. An id that is itself an object,
    // or a batch array, gives no id.
    const std::vector<std::pair<std::string, LongLine>> rows = {
        {R"({"jsonrpc":"2.0","id":7,"result":{"t":")" + pad + R"("}})", {ordered_json(7), false}},
        {R"({"result":{"t":")" + pad + R"(","id":1},"jsonrpc":"2.0","id" : "a\"b"})",
         {ordered_json("a\"b"), false}},
        {R"({"method":"notifications/x","params":{"t":")" + pad + R"("}})", {std::nullopt, true}},
        {R"({"id":3,"method":"sampling/createMessage","params":{"t":")" + pad + R"("}})",
         {ordered_json(3), true}},
        {R"({"t":"\"id\":9,)" + pad + R"(","id":{"n":1}})", {std::nullopt, false}},
        {R"([{"id":4,"result":")" + pad + R"("}])", {std::nullopt, false}},
        {R"({"id":)" + pad + R"(})", {std::nullopt, false}},
    };
    for (const auto& [line, kept] : rows) {
        for (std::size_t piece : {std::size_t{3}, line.size() + 20}) {
            LineReader reader(64);
            auto seen = read_in_pieces(reader, line + "\n{\"id\":8}\n", piece);
            ASSERT_EQ(seen.long_lines.size(), 1u) << line;
            EXPECT_EQ(seen.long_lines[0], kept) << line << " in pieces of " << piece;
            EXPECT_EQ(seen.lines, (std::vector<std::string>{"{\"id\":8}"})) << line;
        }
    }
}

}  // namespace
}  // namespace trelvin::mcp
