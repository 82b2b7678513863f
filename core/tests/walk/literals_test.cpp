#include "walk/literals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace trelvin::walk {
namespace {

using Literals = std::vector<std::string>;

struct LiteralCase {
    const char* pattern;
    std::optional<Literals> literals;
};

TEST(RequiredLiterals, FindsOnlyTextsEveryMatchHolds) {
    const LiteralCase cases[] = {
        {"needle", Literals{"needle"}},
        {R"(fn [a-z_]+\(|TODO)", Literals{"fn ", "TODO"}},
        {R"(foo\.bar)", Literals{"foo.bar"}},
        // A quantified character is not required; the longest required run wins.
        {"abc?def", Literals{"def"}},
        {"ab*cd+e", Literals{"a"}},
        {"x{2}yy", Literals{"yy"}},
        {R"(\d+px)", Literals{"px"}},
        {"(a|b)cat[0-9]", Literals{"cat"}},
        {"^start$", Literals{"start"}},
        // A branch without a literal of its own, or nothing literal at all.
        {"abc|x*", std::nullopt},
        {"[a-z]+", std::nullopt},
        {"a*", std::nullopt},
        // Whatever may take in a line feed or changes the meaning of letters.
        {R"(foo\sbar)", std::nullopt},
        {"foo[^x]bar", std::nullopt},
        {"(?i)needle", std::nullopt},
        {"(?s)a.b", std::nullopt},
        {R"(a\nb)", std::nullopt},
        {"a[[:space:]]b", std::nullopt},
        {R"(\x41BC)", std::nullopt},
        {"caf\xc3\xa9", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(required_literals(c.pattern), c.literals) << c.pattern;
}

TEST(LiteralFinder, AgreesWithAPlainSearchAtEveryLengthAndOffset) {
    // Few letters, so that partial matches and near misses are everywhere.
    std::mt19937 random(7);
    std::string text(300, ' ');
    for (char& c : text) c = "abTO D\n"[random() % 7];
    for (const std::string literal :
         {"a", "ab", "TODO", "b a", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"}) {
        text.replace(text.size() - literal.size(), literal.size(), literal);  // one at the very end
        const LiteralFinder finder{literal};
        for (std::size_t size = 0; size <= text.size(); size += 7) {
            const std::string_view view(text.data(), size);
            for (std::size_t from = 0; from <= size; ++from)
                ASSERT_EQ(finder.find(view, from), view.find(literal, from))
                    << literal << " size " << size << " from " << from;
        }
    }
}

TEST(LiteralFinder, FindsALoneLiteralAtEveryPlaceInLongEmptyText) {
    // Long runs without a candidate, so that the scan goes on in whole
    // rounds and finds the one occurrence in either half of a round or in
    // the tail after the last.
    for (const std::string literal : {"TODO", "fn (", "q"}) {
        const LiteralFinder finder{literal};
        for (std::size_t at = 0; at + literal.size() <= 700; ++at) {
            std::string text(700, 'x');
            text.replace(at, literal.size(), literal);
            ASSERT_EQ(finder.find(text, 0), at) << literal << " at " << at;
            ASSERT_EQ(finder.find(text, at + 1), std::string_view::npos) << literal << " at " << at;
        }
    }
}

TEST(AnyLiteralFinder, FindsTheFirstOfSeveralAsPlainSearchesDo) {
    // Two to four literals share one pass, five take a finder each; the
    // literals overlap and share bytes, so near misses are everywhere.
    std::mt19937 random(11);
    std::string text(400, ' ');
    for (char& c : text) c = "abTO Dfn\n"[random() % 9];
    const std::vector<Literals> sets = {
        {"fn ", "TODO"},
        {"a", "TO"},
        {"ab", "b a", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"},
        {"TODO", "fn", "D\n", "nab"},
        {"a", "b", "T", "O", "D"},
    };
    for (const Literals& set : sets) {
        const AnyLiteralFinder finder{set};
        for (std::size_t size = 0; size <= text.size(); size += 13) {
            const std::string_view view(text.data(), size);
            AnyLiteralFinder::Scan scan(finder, view);
            for (std::size_t from = 0; from <= size; ++from) {
                std::size_t expected = std::string_view::npos;
                for (const std::string& lit : set) expected = std::min(expected, view.find(lit, from));
                ASSERT_EQ(scan.find(from), expected) << set[0] << " size " << size << " from " << from;
            }
        }
    }
}

TEST(AnyLiteralFinder, FindsALoneLiteralOfAPairAtEveryPlaceInLongEmptyText) {
    const AnyLiteralFinder finder{Literals{"fn (", "TODO"}};
    for (const std::string literal : {"TODO", "fn ("})
        for (std::size_t at = 0; at + literal.size() <= 700; ++at) {
            std::string text(700, 'x');
            text.replace(at, literal.size(), literal);
            AnyLiteralFinder::Scan scan(finder, text);
            ASSERT_EQ(scan.find(0), at) << literal << " at " << at;
            ASSERT_EQ(scan.find(at + 1), std::string_view::npos) << literal << " at " << at;
        }
}

TEST(CountLineFeeds, AgreesWithAPlainCountAtEveryLength) {
    // Long enough that the vector counters are summed up more than once.
    std::string text(20000, 'x');
    for (std::size_t i = 0; i < text.size(); i += 1 + i % 5) text[i] = '\n';
    for (std::size_t size : {0, 1, 15, 16, 17, 31, 32, 33, 255 * 32 + 5, 9000, 20000})
        EXPECT_EQ(count_line_feeds(std::string_view(text.data(), size)),
                  static_cast<std::size_t>(std::count(text.begin(), text.begin() + size, '\n')))
            << size;
}

TEST(CountLineFeeds, ANulByteAnywhereIsTold) {
    std::string text(700, 'x');
    for (std::size_t i = 0; i < text.size(); i += 3) text[i] = '\n';
    const std::size_t feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(count_line_feeds_unless_nul(text), feeds);
    for (std::size_t at : {0, 1, 31, 63, 64, 65, 127, 128, 600, 699}) {
        std::string binary = text;
        binary[at] = '\0';
        EXPECT_EQ(count_line_feeds_unless_nul(binary), std::nullopt) << at;
    }
}

}  // namespace
}  // namespace trelvin::walk
