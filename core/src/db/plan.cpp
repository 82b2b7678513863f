/*
 * Turns a statement into the EXPLAIN that plans it, and turns the rows a database answers with
 * into findings about tables read in full. full_scans picks the reader for the driver, and each
 * reader boils its own plan format down to FullScan values. describe_scans then drops the small
 * ones, words a message for the rest and adds a CREATE INDEX statement when index_target finds the
 * same table in the statement itself. The functions keep no state between calls, and input that
 * can't be read mostly yields an empty result; only explain_statement_sql reports an error.
 */
#include "db/plan.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>

#include "json/member.hpp"
#include "json/reader.hpp"
#include "sql/function_calls.hpp"
#include "sql/parser.hpp"
#include "sql/select_shape.hpp"
#include "sql/sql_text.hpp"
#include "util/ascii.hpp"

namespace trelvin::db {
namespace {

// Smallest row estimate worth a finding: 1000 is reported, 999 is not. Both mysql_full_scans and
// describe_scans compare against it, and a scan without an estimate passes in both.
constexpr std::uint64_t kMinReportedRows = 1000;

// `k` is an index into the whole token list, not into one statement, and is not checked here, so
// the caller must know that the token exists.
bool word_is(const sql::ParsedSql& sql, std::uint32_t k, std::string_view upper) {
    return sql::is_keyword(sql.tokens()[k], sql.text, upper);
}

bool any_word(const sql::ParsedSql& sql, std::uint32_t k, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return word_is(sql, k, w); });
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
    // Reached only by a value outside the enum. With no default case above, a compiler can warn
    // when a new driver is left out.
    return "";
}

// Tests the characters directly rather than through std::isspace, which depends on the locale and
// must not be given a negative char.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The first word of `text`, words separated by white space.
std::string_view first_word(std::string_view text) {
    std::size_t b = 0;
    while (b < text.size() && is_blank(text[b])) ++b;
    std::size_t e = b;
    while (e < text.size() && !is_blank(text[e])) ++e;
    return text.substr(b, e - b);
}

// The name at the start of `text` as a plan prints it: dotted parts, each a
// word or a double-quoted name whose quotes are doubled inside.
std::string_view leading_name(std::string_view text) {
    // For `orders o  (cost=...` this gives `orders`, and for `public."a""b" x` it gives
    // `public."a""b"`. The result is a view into `text`, which postgres_full_scans relies on to
    // work out where the name ends.
    std::size_t b = 0;
    while (b < text.size() && is_blank(text[b])) ++b;
    std::size_t e = b;
    while (e < text.size()) {
        if (text[e] == '"') {
            std::size_t k = e + 1;
            // Stops at a quote that is not followed by another one. A doubled quote is stepped
            // over as a pair, so in `"a""b"` the scan ends at the last quote and not at the
            // second.
            while (k < text.size() && !(text[k] == '"' && (k + 1 >= text.size() || text[k + 1] != '"')))
                k += text[k] == '"' ? 2 : 1;
            // The quote never closes, so there is no name to trust; the caller skips the row on an
            // empty result.
            if (k >= text.size()) return {};
            e = k + 1;
        } else {
            while (e < text.size() && !is_blank(text[e]) && text[e] != '.' && text[e] != '"') ++e;
        }
        // A dot means another part follows. Each round either moves past a dot or leaves the loop,
        // so the loop ends even on odd text such as `a..b`.
        if (e < text.size() && text[e] == '.') {
            ++e;
            continue;
        }
        break;
    }
    return text.substr(b, e - b);
}

// The text after the first `mark`, up to a second one.
std::optional<std::string_view> after_mark(std::string_view text, std::string_view mark) {
    // Cutting at the second mark keeps values apart: with "rows=", the text `rows=10 width=4)
    // (actual rows=7` gives `10 width=4) (actual `, whose first word is the planner's estimate.
    auto at = text.find(mark);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + mark.size());
    return rest.substr(0, rest.find(mark));
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    return fmt::format("{}", fmt::join(parts, separator));
}

// Words one of the servers reserves that are also likely column names;
// quoting a lower-case name changes nothing, so erring this way is safe.
bool reserved_somewhere(std::string_view name) {
    static constexpr std::string_view kWords[] = {
        "analyse",      "analyze",  "any",          "array",        "both",
        "cast",         "check",    "collate",      "column",       "condition",
        "constraint",   "create",   "current_date", "current_time", "current_timestamp",
        "current_user", "default",  "div",          "do",           "end",
        "fetch",        "for",      "foreign",      "grant",        "groups",
        "index",        "interval", "key",          "keys",         "lateral",
        "leading",      "limit",    "match",        "mod",          "offset",
        "only",         "option",   "partition",    "primary",      "range",
        "rank",         "read",     "references",   "release",      "returning",
        "row",          "rows",     "schema",       "signal",       "some",
        "table",        "to",       "trailing",     "unique",       "usage",
        "user",         "variadic", "window",       "write"};
    // The words are compared exactly, in lower case. plain_lower_name calls this last, once it has
    // ruled out upper-case letters.
    for (auto w : kWords)
        if (w == name) return true;
    return sql::is_reserved_word(name);
}

// True when a name can stand in SQL without quotes: not empty, no leading digit, only a-z, 0-9 and
// "_", and not reserved. `user_id` passes, while `UserId`, `2fa` and `order-id` do not.
bool plain_lower_name(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return !reserved_somewhere(name);
}

std::string name_for(std::string_view name, sql::Driver driver) {
    return plain_lower_name(name) ? std::string(name) : sql::quote_identifier(name, driver);
}

// Collects the columns a WHERE clause pins to values (`equal`) or bounds (`range`), in the order
// they appear, duplicates included; index_target removes those. Only conditions joined by AND are
// followed. An OR falls to the default case and adds nothing, since neither side of it alone has
// to hold for a row.
void where_columns(const sql::Expr& e, std::vector<std::string>& equal, std::vector<std::string>& range) {
    using Kind = sql::Expr::Kind;
    auto add = [](std::vector<std::string>& to, const sql::Expr& operand) {
        if (auto name = sql::column_name(operand)) to.push_back(std::move(*name));
    };
    switch (e.kind) {
        case Kind::and_:
            for (const auto& a : e.args) where_columns(a, equal, range);
            break;
        case Kind::paren:
            where_columns(e.args.front(), equal, range);
            break;
        case Kind::compare: {
            const bool eq = e.text == "=";
            // Other comparison operators, such as `<>`, match neither test and add no column,
            // because they leave no single span of an index to read.
            const bool rng = e.text == "<" || e.text == ">" || e.text == "<=" || e.text == ">=";
            if (!eq && !rng) break;
            // The column may stand on either side, so `5 < price` counts as a range on price just
            // as `price > 5` does. When both sides are columns, the left one is taken.
            auto name = sql::column_name(e.args[0]);
            if (!name) name = sql::column_name(e.args[1]);
            if (name) (eq ? equal : range).push_back(std::move(*name));
            break;
        }
        // These are filed with equality because they look for given values rather than a span.
        case Kind::is_null:
        case Kind::in_list:
        case Kind::in_query:
            add(equal, e.args.front());
            break;
        case Kind::between:
            add(range, e.args.front());
            break;
        default:
            break;
    }
}

std::vector<std::string> order_by_columns(const sql::SelectShape& shape) {
    std::vector<std::string> out;
    if (shape.order_by_all) return out;
    for (const auto& e : shape.order_by)
        if (auto name = sql::column_name(e)) out.push_back(std::move(*name));
    return out;
}

}  // namespace

std::string_view severity_name(FindingSeverity severity) {
    return severity == FindingSeverity::warn ? "warn" : "note";
}

json::ordered_json plan_finding_json(const PlanFinding& f) {
    json::ordered_json out = json::ordered_json::object();
    out["severity"] = severity_name(f.severity);
    // An absent value is written as an explicit null, so the object has all four keys in the same
    // order for every finding.
    out["table"] = f.table ? json::ordered_json(*f.table) : json::ordered_json(nullptr);
    out["message"] = f.message;
    out["suggestion"] = f.suggestion ? json::ordered_json(*f.suggestion) : json::ordered_json(nullptr);
    return out;
}

std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
    // std::from_chars does not accept a leading plus sign, so it is removed first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character that is not a digit, so the end is checked
    // too: `12abc` and `1.5` give nothing instead of 12 and 1. A number too large for 64 bits sets
    // `ec`.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads the text form of a plan, one line per row in the first column. A line such as `Seq Scan on
// orders o  (cost=0.00..35.50 rows=2550 width=4)` becomes table `orders` with 2550 rows. Small
// scans are kept here, because a filtered one may still get its table's real size before
// describe_scans applies the limit.
std::vector<FullScan> postgres_full_scans(const sql::QueryResult& plan) {
    std::vector<FullScan> scans;
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
        const auto& row = plan.rows[i];
        if (row.empty()) continue;
        auto rest = after_mark(row.front(), "Seq Scan on ");
        if (!rest) continue;
        std::string_view table = leading_name(*rest);
        // Must come before the pointer subtraction below: an unclosed quote gives a view that does
        // not point into `rest`.
        if (table.empty()) continue;
        std::optional<std::uint64_t> rows;
        // The estimate is looked for after the name only, so a quoted table name that itself
        // contains `rows=` is not taken for it.
        const std::size_t after_table = static_cast<std::size_t>(table.data() - rest->data()) + table.size();
        if (auto estimate = after_mark(rest->substr(after_table), "rows="))
            rows = unsigned_decimal(first_word(*estimate));
        // The node's own lines sit deeper than it, up to its first sub-plan.
        const std::size_t node = row.front().find("Seq Scan on ");
        bool filtered = false;
        for (std::size_t j = i + 1; j < plan.rows.size() && !plan.rows[j].empty(); ++j) {
            std::string_view line = plan.rows[j].front();
            const std::size_t indent = line.find_first_not_of(' ');
            // `node` is the column where the scan's text starts. In `  ->  Seq Scan on t` that is
            // 6, and its Filter line is indented by 8, so it belongs to the scan. A line at column
            // 6 or less ends the search.
            if (indent == std::string_view::npos || indent <= node) break;
            line.remove_prefix(indent);
            // A Filter line below one of these belongs to another node, not to this scan.
            if (line.starts_with("->") || line.starts_with("SubPlan") || line.starts_with("InitPlan")) break;
            if (line.starts_with("Filter: ")) filtered = true;
        }
        scans.push_back({std::string(table), rows, filtered});
    }
    return scans;
}

// Reads the tabular plan, where access type `ALL` means a full table scan. Columns are found by
// name, whatever their order or letter case. Without `type` or `table` there is nothing to read,
// while a missing `rows` only leaves the estimate unknown.
std::vector<FullScan> mysql_full_scans(const sql::QueryResult& plan) {
    auto column = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < plan.columns.size(); ++i)
            if (util::ascii_iequal(plan.columns[i], name)) return i;
        return std::nullopt;
    };
    auto type = column("type"), table = column("table"), rows = column("rows");
    std::vector<FullScan> scans;
    if (!type || !table) return scans;
    for (const auto& row : plan.rows) {
        if (*type >= row.size() || !util::ascii_iequal(row[*type], "ALL")) continue;
        std::optional<std::uint64_t> estimate;
        if (rows && *rows < row.size()) estimate = unsigned_decimal(row[*rows]);
        // Small tables are dropped already here, so the result can be shorter than the number of
        // `ALL` rows in the plan. A row whose estimate can't be read stays in.
        if (estimate && *estimate < kMinReportedRows) continue;
        if (*table >= row.size()) continue;
        scans.push_back({row[*table], estimate});
    }
    return scans;
}

std::vector<FullScan> sqlite_full_scans(const sql::QueryResult& plan) {
    // Falls back to the last column when none is called `detail`. With no columns at all the index
    // is 0, and the size check in the row loop guards its use.
    std::size_t detail = plan.columns.empty() ? 0 : plan.columns.size() - 1;
    for (std::size_t i = 0; i < plan.columns.size(); ++i)
        if (util::ascii_iequal(plan.columns[i], "detail")) {
            detail = i;
            break;
        }
    std::vector<FullScan> scans;
    for (const auto& row : plan.rows) {
        if (detail >= row.size()) continue;
        std::string_view text = row[detail];
        if (!text.starts_with("SCAN ")) continue;
        std::string_view rest = text.substr(5);
        // `SCAN t USING COVERING INDEX i` walks an index rather than the table, so it is not
        // counted.
        if (rest.find("USING") != std::string_view::npos) continue;
        // SQLite prints the name as it is, blanks and all; only a virtual
        // table's index follows it.
        if (auto v = rest.find(" VIRTUAL TABLE INDEX "); v != std::string_view::npos)
            rest = rest.substr(0, v);
        while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);
        // The first word is only used to spot entries that name no table, such as a subquery. The
        // whole of `rest` is what gets stored, since a table name may contain blanks.
        std::string_view word = first_word(rest);
        // "SCAN CONSTANT ROW" (a SELECT without FROM) reads no table.
        if (word.empty() || util::ascii_iequal(word, "subquery") || word.starts_with('(') ||
            rest == "CONSTANT ROW")
            continue;
        scans.push_back({std::string(rest), std::nullopt});
    }
    return scans;
}

namespace {

// Walks the plan tree from parent to children and appends to `out` in that order. The depth limit
// bounds the recursion, so a very deep document is cut off instead of exhausting the stack.
void duckdb_scans_in(const json::ordered_json& node, int depth, std::vector<FullScan>& out) {
    if (!node.is_object() || depth > json::kMaxDepth) return;
    auto name = json::string_member(node, "name");
    const auto* extra = json::find_member(node, "extra_info");
    if (name && extra && extra->is_object()) {
        std::string_view n = *name;
        while (!n.empty() && is_blank(n.back())) n.remove_suffix(1);
        auto table = json::string_member(*extra, "Table");
        if ((n == "SEQ_SCAN" || n == "TABLE_SCAN") && table && !table->empty()) {
            std::optional<std::uint64_t> rows;
            if (auto card = json::string_member(*extra, "Estimated Cardinality"))
                rows = unsigned_decimal(*card);
            // `Filters` counts by being present, whatever it holds. The flag matters later, when
            // plan_findings replaces the estimate of a filtered scan by the table's size.
            out.push_back({std::move(*table), rows, json::find_member(*extra, "Filters") != nullptr});
        }
    }
    if (const auto* children = json::find_member(node, "children"); children && children->is_array())
        for (const auto& child : *children) duckdb_scans_in(child, depth + 1, out);
}

}  // namespace

std::vector<FullScan> duckdb_full_scans(const sql::QueryResult& plan) {
    std::vector<FullScan> scans;
    for (const auto& row : plan.rows) {
        if (row.empty()) continue;
        // The JSON is in the last column of the row. A row whose text does not parse is passed
        // over, so a plan drawn as text gives no scans rather than an error.
        auto doc = json::read(row.back());
        if (!doc) continue;
        if (doc->is_array())
            for (const auto& node : *doc) duckdb_scans_in(node, 1, scans);
        else
            duckdb_scans_in(*doc, 0, scans);
    }
    return scans;
}

std::vector<FullScan> full_scans(const sql::QueryResult& plan, sql::Driver driver) {
    switch (driver) {
        case sql::Driver::postgres:
            return postgres_full_scans(plan);
        case sql::Driver::mysql:
            return mysql_full_scans(plan);
        case sql::Driver::sqlite:
            return sqlite_full_scans(plan);
        case sql::Driver::duckdb:
            return duckdb_full_scans(plan);
    }
    return {};
}

// Anything other than exactly one statement that parses gives false. ANALYZE is not among the
// options skipped below, so it stops the loop, fails the test for a write keyword and gives false
// as well.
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
            // Only the `FORMAT = value` spelling is accepted here; the advance then steps over the
            // value.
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
    // Checked before the statement is processed further, with the same "could not parse" wording
    // as a syntax error.
    if (sql::nesting_depth(sql, sql.statements[0]) > sql::kMaxNesting)
        return std::unexpected(CoreError::sql_rejected("could not parse: " + sql::too_deeply_nested()));
    sql::TokenCursor c(sql, first, last);
    if (c.accept_kw("EXPLAIN")) {
        // A group after EXPLAIN is either an option list, as in `EXPLAIN (ANALYZE, VERBOSE) SELECT
        // 1`, or the query itself, as in `EXPLAIN (SELECT 1)`. The token after the bracket
        // decides: SELECT or WITH keeps the group, anything else skips it.
        if (c.is_punct('(') && !c.is_kw("SELECT", 1) && !c.is_kw("WITH", 1)) c.seek(c.skip_group());
        while (!c.at_end()) {
            // The accept calls consume the word as they test it, so this branch needs no body.
            // `EXPLAIN ANALYZE VERBOSE SELECT 1` loses three words and continues at SELECT.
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
    // The `first < last` test must stay in front: a bare `EXPLAIN` leaves no tokens, and the other
    // tests would read past the statement.
    const bool plannable =
        first < last &&
        (any_word(sql, first, {"SELECT", "WITH", "VALUES", "TABLE", "INSERT", "UPDATE", "DELETE"}) ||
         sql::is_punct(sql.tokens()[first], sql.text, '('));
    if (!plannable)
        return std::unexpected(
            CoreError::sql_rejected("only queries, inserts, updates and deletes have a plan"));
    std::string prefix = driver == sql::Driver::sqlite ? "EXPLAIN QUERY PLAN " : "EXPLAIN ";
    return prefix + sql::print_tokens(sql, first, last);
}

std::optional<IndexTarget> index_target(std::string_view text, std::optional<sql::Driver> driver) {
    auto parsed = driver ? sql::parse_sql(text, *driver) : sql::parse_sql_in(text, sql::Dialect::generic);
    if (!parsed || parsed->statements.size() != 1) return std::nullopt;
    // The result has two layers: reading the statement can fail, or it can succeed and find no
    // shape. Either way there is no target.
    auto shape = sql::read_select_shape(*parsed, parsed->statements[0]);
    if (!shape || !*shape) return std::nullopt;
    IndexTarget target{joined((*shape)->table, "."), {}};
    std::vector<std::string> equal, range;
    if ((*shape)->where) where_columns(*(*shape)->where, equal, range);
    // The order is what makes the index useful: equality columns narrow the search to one stretch,
    // inside which a range can be read in order. `WHERE b > 1 AND a = 2 ORDER BY b, c` gives a, b,
    // c, with the second b left out.
    for (auto* list : {&equal, &range}) {
        for (auto& name : *list)
            if (std::find(target.columns.begin(), target.columns.end(), name) == target.columns.end())
                target.columns.push_back(std::move(name));
    }
    for (auto& name : order_by_columns(**shape))
        if (std::find(target.columns.begin(), target.columns.end(), name) == target.columns.end())
            target.columns.push_back(std::move(name));
    return target;
}

// Lets a plan's `orders` match a statement's `public.orders`, since a plan may leave out the
// schema. `public."My.Table"` becomes `my.table`: the dot inside the quotes does not split the
// name.
std::string table_key(std::string_view table) {
    std::size_t last_dot = std::string_view::npos;
    char open = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const char c = table[i];
        if (open) {
            if (c == open) open = 0;  // a doubled quote closes and opens again
        } else if (c == '"' || c == '`') {
            open = c;
        } else if (c == '.') {
            last_dot = i;
        }
    }
    if (last_dot != std::string_view::npos) table.remove_prefix(last_dot + 1);
    auto quote = [](char c) { return c == '"' || c == '`'; };
    while (!table.empty() && quote(table.front())) table.remove_prefix(1);
    while (!table.empty() && quote(table.back())) table.remove_suffix(1);
    return util::ascii_lower(table);
}

std::optional<std::string> create_index_sql(std::string_view table, const std::vector<std::string>& columns,
                                            sql::Driver driver) {
    // Happens when a statement has no usable condition or sort column; the finding then goes out
    // without a suggestion.
    if (columns.empty()) return std::nullopt;
    std::string_view base = table;
    if (auto dot = base.rfind('.'); dot != std::string_view::npos) base.remove_prefix(dot + 1);
    std::string index;
    // For table `public.orders` and columns user_id and created_at this builds
    // `idx_orders_user_id_created_at`.
    for (char c : fmt::format("idx_{}_{}", base, joined(columns, "_"))) {
        if (c == '"' || c == '`') continue;
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        // A character of several bytes becomes one "_".
        if (!keep && (static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
        index += keep ? c : '_';
    }
    std::vector<std::string> quoted;
    for (const auto& column : columns) quoted.push_back(name_for(column, driver));
    // `table` goes in exactly as given, so the caller must pass it already quoted where it needs
    // quotes. The columns are bare names and are quoted here.
    return fmt::format("CREATE INDEX {} ON {} ({})", name_for(index, driver), table, joined(quoted, ", "));
}

std::vector<PlanFinding> describe_scans(std::vector<FullScan> scans, std::string_view sql,
                                        sql::Driver driver) {
    // A scan with an unknown row count is kept, since its size can't be ruled out. The statement
    // is parsed only if something remains.
    std::erase_if(scans, [](const FullScan& scan) { return scan.rows && *scan.rows < kMinReportedRows; });
    if (scans.empty()) return {};
    const auto target = index_target(sql, driver);
    std::vector<PlanFinding> findings;
    for (auto& scan : scans) {
        PlanFinding f;
        // Only the table the statement selects from gets a suggestion. The index is written with
        // the statement's own spelling of the name, which can carry a schema that the plan leaves
        // out.
        if (target && table_key(target->table) == table_key(scan.table))
            f.suggestion = create_index_sql(target->table, target->columns, driver);
        f.message = scan.rows ? fmt::format("{} is read in full \u2014 about {} rows, every time this runs.",
                                            scan.table, *scan.rows)
                              : fmt::format(
                                    "{} is read in full. {} reports no row estimate, so the cost "
                                    "grows with the table.",
                                    scan.table, database_name(driver));
        // The table name is moved out last, because the comparison and the message above still
        // read it.
        f.table = std::move(scan.table);
        findings.push_back(std::move(f));
    }
    return findings;
}

std::vector<PlanFinding> describe_plan(const sql::QueryResult& plan, std::string_view sql,
                                       sql::Driver driver) {
    return describe_scans(full_scans(plan, driver), sql, driver);
}

}  // namespace trelvin::db
