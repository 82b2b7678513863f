// PostgreSQL's own grammar (libpg_query) judges where each statement of a
// script ends; the PostgreSQL lexer and splitter must cut every script of the
// corpus exactly where it does.
#include <gtest/gtest.h>
#include <pg_query.h>

#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "error/try.hpp"
#include "sql/parser.hpp"
#include "sql/select_shape.hpp"
#include "testing/run_child.hpp"

namespace trelvin::sql {
namespace {

namespace fs = std::filesystem;

using Pieces = std::vector<std::string>;

struct Script {
    std::string name;
    std::string text;
};

// Past white space and comments (PostgreSQL's: "--" to the end of the line,
// "/* */" nesting) from `at`: the start of the next token, or the end.
std::size_t skip_gaps(std::string_view s, std::size_t at) {
    while (at < s.size()) {
        char c = s[at];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            ++at;
        } else if (s.substr(at, 2) == "--") {
            while (at < s.size() && s[at] != '\n' && s[at] != '\r') ++at;
        } else if (s.substr(at, 2) == "/*") {
            int depth = 0;
            do {
                if (s.substr(at, 2) == "/*") {
                    ++depth;
                    at += 2;
                } else if (s.substr(at, 2) == "*/") {
                    --depth;
                    at += 2;
                } else {
                    ++at;
                }
            } while (depth > 0 && at < s.size());
        } else {
            break;
        }
    }
    return at;
}

// The corpus file holds one script per "-- case: NAME" line.
std::vector<Script> read_corpus() {
    fs::path file = trelvin::testing::source_path("core/tests/fixtures") / "sql" / "postgres_scripts.sql";
    std::ifstream in(file, std::ios::binary);
    std::vector<Script> scripts;
    constexpr std::string_view marker = "-- case: ";
    std::istringstream lines(std::string(std::istreambuf_iterator<char>(in), {}));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(marker)) {
            scripts.push_back({line.substr(marker.size()), ""});
        } else if (!scripts.empty()) {
            scripts.back().text += line + "\n";
        }
    }
    return scripts;
}

// Each statement from its first token up to the semicolon that ends it (or
// the end of the text), so that both sides are cut the same way.
std::expected<Pieces, std::string> oracle_split(const std::string& text) {
    PgQuerySplitResult r = pg_query_split_with_parser(text.c_str());
    if (r.error) {
        std::string why = std::string(r.error->message) + " at byte " + std::to_string(r.error->cursorpos);
        pg_query_free_split_result(r);
        return std::unexpected(why);
    }
    Pieces out;
    for (int k = 0; k < r.n_stmts; ++k) {
        auto loc = static_cast<std::size_t>(r.stmts[k]->stmt_location);
        auto len = static_cast<std::size_t>(r.stmts[k]->stmt_len);
        std::size_t end = len == 0 ? text.size() : loc + len;
        std::size_t begin = skip_gaps(text, loc);
        out.push_back(text.substr(begin, end - begin));
    }
    pg_query_free_split_result(r);
    return out;
}

std::expected<Pieces, std::string> our_split(const std::string& text) {
    auto r = TRY(split_statements(text, Driver::postgres));
    Pieces out;
    for (std::string_view st : r) {
        auto begin = static_cast<std::size_t>(st.data() - text.data());
        std::size_t end = skip_gaps(text, begin + st.size());
        out.push_back(text.substr(begin, end - begin));
    }
    return out;
}

std::string with_crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

void expect_agreement(const std::string& text, const std::string& label) {
    auto expected = oracle_split(text);
    ASSERT_TRUE(expected.has_value())
        << label << ": the corpus must be valid PostgreSQL: " << expected.error();
    auto actual = our_split(text);
    ASSERT_TRUE(actual.has_value()) << label << ": " << actual.error();
    EXPECT_EQ(*actual, *expected) << label;
}

TEST(PgSplitOracle, CutsEveryScriptWherePostgresDoes) {
    auto scripts = read_corpus();
    ASSERT_FALSE(scripts.empty()) << "corpus not found";
    for (const auto& s : scripts) {
        expect_agreement(s.text, s.name);
        // A comment ends at a carriage return as well as at a line feed.
        expect_agreement(with_crlf(s.text), s.name + " (CRLF)");
    }
}

// One long script: no cut may drift from one part of the corpus into the next.
TEST(PgSplitOracle, CutsTheWholeCorpusAsOneScript) {
    auto scripts = read_corpus();
    ASSERT_FALSE(scripts.empty()) << "corpus not found";
    // "[alone]": only the server's default reading of a backslash is valid
    // on its own; followed by more quotes the other one is too, and such
    // text is refused on purpose.
    std::string whole;
    for (const auto& s : scripts)
        if (!s.name.ends_with("[alone]")) whole += s.text + ";\n";
    expect_agreement(whole, "whole corpus");
}

// What a statement reads as in the generic dialect: its printed form and,
// for a plain single-table SELECT, its shape.
struct Reading {
    std::string printed;
    std::optional<SelectShape> shape;
    bool operator==(const Reading&) const = default;
};

std::optional<Reading> reading(std::string_view text) {
    auto parsed = parse_sql_in(text, Dialect::generic);
    if (!parsed || parsed->statements.size() != 1) return std::nullopt;
    auto st = parsed->statements[0];
    auto shape = read_select_shape(*parsed, st);
    if (!shape) return std::nullopt;
    return Reading{print_tokens(*parsed, st.first, st.last), *shape};
}

std::optional<std::string> fingerprint(const std::string& text) {
    PgQueryFingerprintResult r = pg_query_fingerprint(text.c_str());
    std::optional<std::string> out;
    if (!r.error) out = r.fingerprint_str;
    pg_query_free_fingerprint_result(r);
    return out;
}

void expect_round_trip(const std::string& text, int& read, int& shaped) {
    auto first = reading(text);
    if (!first) return;
    ++read;
    if (first->shape) ++shaped;
    auto again = reading(first->printed);
    ASSERT_TRUE(again) << text << "\nprinted: " << first->printed;
    EXPECT_EQ(*again, *first) << text << "\nprinted: " << first->printed;
    // PostgreSQL reads the printed form as the same statement.
    if (auto typed = fingerprint(text)) {
        EXPECT_EQ(fingerprint(first->printed), typed) << text << "\nprinted: " << first->printed;
    }
}

TEST(PrintedForm, ReadsBackToTheSameTreeAndPostgresReadsItTheSame) {
    auto scripts = read_corpus();
    ASSERT_FALSE(scripts.empty()) << "corpus not found";
    int statements = 0, read = 0, shaped = 0;
    for (const auto& s : scripts) {
        auto pieces = split_statements(s.text, Driver::postgres);
        if (!pieces) continue;
        for (std::string_view st : *pieces) {
            ++statements;
            expect_round_trip(std::string(st), read, shaped);
        }
    }
    const char* shapes[] = {
        "select * from public.orders o where o.customer_id = 7 and created_at > '2024-01-01' order by "
        "created_at",
        "SELECT a,b FROM t WHERE (a=1 OR b<>2) AND NOT c IN (1,2) AND d NOT IN (SELECT x FROM y) AND e IS "
        "NOT NULL",
        "select * from t where a between 1 and 2 and b not between -1 and +1 and c like 'x%' escape '!' and "
        "d is distinct from e and f is true order by a desc nulls first, (b), lower(c) asc",
        "SELECT * FROM \"Orders\" AS \"O\" WHERE \"O\".\"Id\" >= 10 AND x::int<=-1 ORDER BY 1",
        "select case when a = 1 then 'x' else 'y' end, count(*) from t where a=any(array[1,2]) group by 1 "
        "having count(*) > 1 order by 2 limit 10 offset 5",
        "select * from t where exists (select 1 from u where u.id = t.id) and ((a = 1))",
    };
    for (const char* text : shapes) {
        int seen = read;
        expect_round_trip(text, read, shaped);
        EXPECT_EQ(read, seen + 1) << text;
    }
    // Most of the corpus reads in the generic dialect; what does not (dollar
    // quotes, escape strings) is refused rather than printed wrongly.
    EXPECT_GT(read, statements / 2) << read << " of " << statements;
    EXPECT_GE(shaped, 6);
}

TEST(PrintedForm, RefusesAStatementNestedPastTheLimit) {
    // The parse reads the text in place: it must outlive the parse.
    const std::string deep_parens =
        "select * from t where " + std::string(65, '(') + "a = 1" + std::string(65, ')');
    auto parsed = parse_sql_in(deep_parens, Dialect::generic);
    ASSERT_TRUE(parsed);
    auto shape = read_select_shape(*parsed, parsed->statements[0]);
    ASSERT_FALSE(shape);
    EXPECT_EQ(shape.error(), "the statement is too deeply nested to check (more than 64 levels)");
    std::string nots = "a = 1";
    for (int i = 0; i < 65; ++i) nots = "not " + nots;
    parsed = parse_sql_in(nots, Dialect::generic);
    ASSERT_TRUE(parsed);
    auto deep = read_expression(*parsed, 0, static_cast<std::uint32_t>(parsed->tokens().size()));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), too_deeply_nested());
}

}  // namespace
}  // namespace trelvin::sql
