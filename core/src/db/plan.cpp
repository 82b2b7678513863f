#include "db/plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "sql/function_calls.hpp"
#include "sql/parser.hpp"
#include "util/ascii.hpp"

namespace trelvin::db {
namespace {

constexpr std::uint64_t kMinReportedRows = 1000;

bool word_is(const sql::ParsedSql& sql, std::uint32_t k, std::string_view upper) {
    return sql::is_keyword(sql.tokens()[k], sql.text, upper);
}

bool any_word(const sql::ParsedSql& sql, std::uint32_t k, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return word_is(sql, k, w); });
}

std::optional<std::uint64_t> leading_number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

std::string short_name(std::string_view table) {
    auto dot = table.rfind('.');
    return std::string(dot == std::string_view::npos ? table : table.substr(dot + 1));
}

// Names the statement uses for `table`: its short name and any alias.
std::vector<std::string> names_of(const sql::ParsedSql& sql, std::uint32_t first, std::uint32_t last,
                                  const std::string& table) {
    static const std::initializer_list<std::string_view> kNotAlias = {
        "WHERE", "JOIN",  "ON",    "LEFT",    "RIGHT", "INNER", "OUTER",  "CROSS",  "SET",   "ORDER",
        "GROUP", "LIMIT", "USING", "NATURAL", "FULL",  "UNION", "HAVING", "WINDOW", "VALUES"};
    std::vector<std::string> names{table};
    for (std::uint32_t k = first; k < last; ++k) {
        const sql::Token& t = sql.tokens()[k];
        if (t.kind != sql::TokenKind::word || !util::ascii_iequal(sql::token_text(t, sql.text), table))
            continue;
        std::uint32_t a = k + 1;
        if (a < last && word_is(sql, a, "AS")) ++a;
        if (a < last && sql.tokens()[a].kind == sql::TokenKind::word && !any_word(sql, a, kNotAlias))
            names.emplace_back(sql::token_text(sql.tokens()[a], sql.text));
    }
    return names;
}

// Columns of `table` compared in the WHERE clause of the statement, in
// order of first use.
std::vector<std::string> filtered_columns(std::string_view text, sql::Driver driver,
                                          const std::string& table) {
    auto parsed = sql::parse_sql(text, driver);
    if (!parsed || parsed->statements.size() != 1) return {};
    const sql::ParsedSql& sql = *parsed;
    const auto [first, last] = sql.statements[0];
    const auto names = names_of(sql, first, last, short_name(table));
    std::vector<std::string> columns;
    bool in_where = false;
    for (std::uint32_t k = first; k < last; ++k) {
        if (word_is(sql, k, "WHERE")) {
            in_where = true;
            continue;
        }
        if (any_word(sql, k, {"ORDER", "GROUP", "LIMIT", "HAVING", "RETURNING", "UNION"})) in_where = false;
        if (!in_where || k + 1 >= last) continue;
        const sql::Token& t = sql.tokens()[k];
        if (t.kind != sql::TokenKind::word && t.kind != sql::TokenKind::quoted_ident) continue;
        const bool compared = sql::is_punct(sql.tokens()[k + 1], sql.text, '=') ||
                              is_punct(sql.tokens()[k + 1], sql.text, '<') ||
                              is_punct(sql.tokens()[k + 1], sql.text, '>') ||
                              is_punct(sql.tokens()[k + 1], sql.text, '!') ||
                              any_word(sql, k + 1, {"IN", "LIKE", "ILIKE", "IS", "BETWEEN"});
        if (!compared) continue;
        if (k >= first + 2 && is_punct(sql.tokens()[k - 1], sql.text, '.')) {
            std::string_view qualifier = sql::token_text(sql.tokens()[k - 2], sql.text);
            if (std::none_of(names.begin(), names.end(),
                             [&](const std::string& n) { return util::ascii_iequal(n, qualifier); }))
                continue;
        }
        std::string column(sql::token_text(t, sql.text));
        if (std::find(columns.begin(), columns.end(), column) == columns.end()) columns.push_back(column);
    }
    return columns;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(separator) : "") + parts[i];
    return out;
}

std::string_view database_name(sql::Driver driver) {
    switch (driver) {
        case sql::Driver::postgres:
            return "Postgres";
        case sql::Driver::mysql:
            return "MySQL";
        case sql::Driver::sqlite:
            return "SQLite";
        case sql::Driver::duckdb:
            return "DuckDB";
    }
    return "";
}

struct Scan {
    std::string table;
    std::optional<std::uint64_t> estimate;
};

std::vector<Scan> postgres_scans(const sql::QueryResult& plan) {
    std::vector<Scan> scans;
    constexpr std::string_view kMark = "Seq Scan on ";
    for (const auto& row : plan.rows) {
        for (const auto& cell : row) {
            auto at = cell.find(kMark);
            if (at == std::string::npos) continue;
            std::string_view rest = std::string_view(cell).substr(at + kMark.size());
            Scan scan{std::string(rest.substr(0, rest.find(' '))), std::nullopt};
            if (auto r = rest.find("rows="); r != std::string_view::npos)
                scan.estimate = leading_number(rest.substr(r + 5));
            if (!scan.table.empty()) scans.push_back(std::move(scan));
        }
    }
    return scans;
}

std::vector<Scan> mysql_scans(const sql::QueryResult& plan) {
    auto column = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < plan.columns.size(); ++i)
            if (util::ascii_iequal(plan.columns[i], name)) return i;
        return std::nullopt;
    };
    auto type = column("type"), table = column("table"), rows = column("rows");
    std::vector<Scan> scans;
    if (!type || !table) return scans;
    for (const auto& row : plan.rows) {
        if (*type >= row.size() || *table >= row.size() || !util::ascii_iequal(row[*type], "ALL")) continue;
        Scan scan{row[*table], std::nullopt};
        if (rows && *rows < row.size()) scan.estimate = leading_number(row[*rows]);
        scans.push_back(std::move(scan));
    }
    return scans;
}

std::vector<Scan> sqlite_scans(const sql::QueryResult& plan) {
    std::vector<Scan> scans;
    for (const auto& row : plan.rows) {
        if (row.empty()) continue;
        std::string_view detail = row.back();
        if (!detail.starts_with("SCAN ") || detail.find("USING") != std::string_view::npos) continue;
        std::string_view rest = detail.substr(5);
        std::string word(rest.substr(0, rest.find(' ')));
        // "SCAN CONSTANT ROW" reads no table at all.
        if (word.empty() || word == "subquery" || word.starts_with('(') || word == "CONSTANT") continue;
        scans.push_back({std::move(word), std::nullopt});
    }
    return scans;
}

}  // namespace

bool is_plain_explain_of_write(std::string_view text, sql::Driver driver) {
    auto parsed = sql::parse_sql(text, driver);
    if (!parsed || parsed->statements.size() != 1) return false;
    const sql::ParsedSql& sql = *parsed;
    auto [first, last] = sql.statements[0];
    sql::TokenCursor c(sql, first, last);
    if (!c.accept_kw("EXPLAIN") && !c.accept_kw("DESCRIBE") && !c.accept_kw("DESC")) return false;
    while (!c.at_end()) {
        if (c.accept_kw("EXTENDED") || c.accept_kw("PARTITIONS")) continue;
        if (c.accept_kw("FORMAT")) {
            if (!c.accept_punct('=')) return false;
            c.advance();
            continue;
        }
        break;
    }
    if (c.at_end() || !(c.is_kw("INSERT") || c.is_kw("UPDATE") || c.is_kw("DELETE") || c.is_kw("REPLACE")))
        return false;
    return sql::calls_only_pure_functions(sql, c.pos(), last);
}

Result<std::string> explain_statement_sql(std::string_view text, sql::Driver driver) {
    auto parsed = sql::parse_sql(text, driver);
    if (!parsed) return std::unexpected(CoreError::sql_rejected("could not parse: " + parsed.error()));
    const sql::ParsedSql& sql = *parsed;
    if (sql.statements.size() != 1)
        return std::unexpected(CoreError::sql_rejected("explain one statement at a time"));
    auto [first, last] = sql.statements[0];
    sql::TokenCursor c(sql, first, last);
    if (c.accept_kw("EXPLAIN")) {
        if (c.is_punct('(') && !c.is_kw("SELECT", 1) && !c.is_kw("WITH", 1)) c.seek(c.skip_group());
        while (!c.at_end()) {
            if (c.accept_kw("ANALYZE") || c.accept_kw("ANALYSE") || c.accept_kw("VERBOSE") ||
                c.accept_kw("EXTENDED") || c.accept_kw("PARTITIONS") || c.accept_kw("QUERY") ||
                c.accept_kw("PLAN")) {
            } else if (c.accept_kw("FORMAT")) {
                c.accept_punct('=');
                c.advance();
            } else {
                break;
            }
        }
        first = c.pos();
    }
    const bool plannable =
        first < last &&
        (any_word(sql, first, {"SELECT", "WITH", "VALUES", "TABLE", "INSERT", "UPDATE", "DELETE"}) ||
         sql::is_punct(sql.tokens()[first], sql.text, '('));
    if (!plannable)
        return std::unexpected(
            CoreError::sql_rejected("only queries, inserts, updates and deletes have a plan"));
    std::string prefix = driver == sql::Driver::sqlite ? "EXPLAIN QUERY PLAN " : "EXPLAIN ";
    return prefix + sql::render_tokens(sql, first, last);
}

std::vector<PlanFinding> describe_plan(const sql::QueryResult& plan, std::string_view sql,
                                       sql::Driver driver) {
    std::vector<Scan> scans;
    switch (driver) {
        case sql::Driver::postgres:
            scans = postgres_scans(plan);
            break;
        case sql::Driver::mysql:
            scans = mysql_scans(plan);
            break;
        case sql::Driver::sqlite:
            scans = sqlite_scans(plan);
            break;
        case sql::Driver::duckdb:
            break;
    }
    std::vector<PlanFinding> findings;
    for (auto& scan : scans) {
        if (driver != sql::Driver::sqlite && scan.estimate && *scan.estimate < kMinReportedRows) continue;
        PlanFinding f;
        f.message = scan.estimate
                        ? fmt::format("{} is read in full \u2014 about {} rows, every time this runs.",
                                      scan.table, *scan.estimate)
                        : fmt::format(
                              "{} is read in full. {} reports no row estimate, so the cost grows "
                              "with the table.",
                              scan.table, database_name(driver));
        auto columns = filtered_columns(sql, driver, scan.table);
        if (!columns.empty())
            f.suggestion = "CREATE INDEX idx_" + short_name(scan.table) + "_" + joined(columns, "_") +
                           " ON " + scan.table + " (" + joined(columns, ", ") + ")";
        f.table = std::move(scan.table);
        findings.push_back(std::move(f));
    }
    return findings;
}

}  // namespace trelvin::db
