/*
 * Turns the grid's changed cells into UPDATE statements, one per edited row, and runs or shows
 * them. row_update builds the text in each case, and its callers differ in how a value is written:
 * as a literal for the preview and the statement check, as a placeholder for the run. apply_edits
 * runs the bound form edit by edit and stops at the first failure, while preview_edits only
 * returns the literal form. An edit without a key is refused; table_primary_key tells which
 * columns can make one up.
 */
#include "sql_workspace/grid_edits.hpp"

#include <fmt/format.h>

#include <utility>

#include "db/runner.hpp"
#include "sql/rollback_sql.hpp"
#include "sql/sql_text.hpp"
#include "sql/statement_kind.hpp"
#include "util/ascii.hpp"

namespace trelvin::app::sql_workspace {

namespace asio = boost::asio;

json::ReadResult<void> read_value(const json::Node& node, RowEdit& out) {
    return json::read_record(node, "struct RowEdit",
                             {json::required("key", out.key), json::required("set", out.set)});
}

namespace {

// The statement of an edit; `value` writes one value where it goes.
template <typename Value>
std::expected<std::string, std::string> row_update(std::string_view table, const RowEdit& edit,
                                                   sql::Driver driver, Value value) {
    // Without a key there would be no condition to single out a row, and without changes nothing
    // to set, so both are checked before any text is built.
    if (edit.key.empty()) return std::unexpected(std::string(kNoPrimaryKey));
    if (edit.set.empty()) return std::unexpected(std::string(kNoChanges));
    std::string out = "UPDATE " + sql::quote_identifier(table, driver) + " SET ";
    const char* sep = "";
    // The set values are written before the key values, and the callback runs once for each value
    // written; bound_update_for_edit relies on this order for its list.
    for (const auto& [column, v] : edit.set) {
        out += sep + sql::quote_identifier(column, driver) + " = " + value(v);
        sep = ", ";
    }
    out += " WHERE ";
    sep = "";
    for (const auto& [column, v] : edit.key) {
        // A null key value needs IS NULL, as "= NULL" matches no row. The callback is not called
        // for it, so it takes no placeholder; in SET a null goes through the callback like any
        // other value.
        out += sep + sql::quote_identifier(column, driver) + (v ? " = " + value(v) : std::string(" IS NULL"));
        sep = " AND ";
    }
    return out;
}

}  // namespace

std::expected<std::string, std::string> update_sql_for_edit(std::string_view table, const RowEdit& edit,
                                                            sql::Driver driver) {
    return row_update(table, edit, driver,
                      [driver](const std::optional<std::string>& v) { return sql::sql_literal(v, driver); });
}

std::expected<std::string, std::string> update_sql_for_edit(std::string_view table, const RowEdit& edit,
                                                            sql::Driver driver, sql::QuoteModes modes) {
    return row_update(table, edit, driver, [driver, modes](const std::optional<std::string>& v) {
        return sql::sql_literal(v, driver, modes);
    });
}

// Collects the values while row_update writes the text, so the two stay in step: setting name=x
// and note=null with the key id=7 gives $1, $2 and $3 on PostgreSQL, question marks elsewhere, and
// the values x, null, 7.
std::expected<BoundUpdate, std::string> bound_update_for_edit(std::string_view table, const RowEdit& edit,
                                                              sql::Driver driver) {
    BoundUpdate out;
    auto text = row_update(table, edit, driver, [&](const std::optional<std::string>& v) {
        out.values.push_back(v);
        return driver == sql::Driver::postgres ? fmt::format("${}", out.values.size()) : std::string("?");
    });
    if (!text) return std::unexpected(std::move(text).error());
    out.sql = std::move(*text);
    return out;
}

// Names the row in the errors of apply_edits, for instance "id=7, region=NULL"; it is for reading
// and is not SQL.
std::string row_key_label(const RowKey& key) {
    std::string out;
    for (const auto& [column, value] : key) {
        if (!out.empty()) out += ", ";
        out += column + "=" + value.value_or("NULL");
    }
    return out;
}

asio::awaitable<Answer> table_primary_key(SqlServices& services, std::string connection, std::string table) {
    auto found = co_await find_connection_handle(services, std::move(connection));
    auto handle = CO_TRY(std::move(found));
    db::GuardedDatabase db{sql::Policy{}, handle.name, handle.handle};
    // The grid names its table as one identifier, as its SELECT and UPDATE
    // quote it: a table called "sales.orders" is never read as orders in
    // the schema sales.
    sql::TableName whole;
    whole.parts.push_back(std::move(table));
    std::string query = sql::key_columns_sql(whole, handle.handle->driver());
    auto ran = co_await db::fetch_rows(db, std::move(query), kKeyColumnRowLimit, true);
    if (!ran) co_return std::unexpected(ran.error().message());
    // The first field of each row is a column name; a table without a primary key gives an empty
    // array, not an error.
    json::ordered_json columns = json::ordered_json::array();
    for (const auto& row : ran->rows)
        if (!row.empty()) columns.push_back(row.front());
    co_return columns;
}

namespace {

// A text value as MySQL reads it whatever its sql_mode: hex digits made
// into a string of the connection's character set.
std::string mysql_text(std::string_view value) {
    std::string out = "CONVERT(X'";
    // Hex leaves no quote or backslash in the literal for a mode to read differently. The byte is
    // unsigned so that one from 0x80 up yields two plain digits: "é" in UTF-8 becomes C3A9.
    for (unsigned char c : value) out += fmt::format("{:02X}", c);
    return out + "' USING utf8mb4)";
}

struct MatchCount {
    std::uint64_t rows = 0;
    bool can_roll_back = true;
};

// The rows a key matches, and whether the table's engine can take a write
// back (MyISAM cannot: a roll-back leaves its rows changed).
asio::awaitable<Result<MatchCount>> mysql_match_count(db::Database& database, std::string_view table,
                                                      const RowKey& key) {
    // The key must not be empty, or WHERE would stand without a condition; apply_edits has built
    // its UPDATE by then, which refuses such a key.
    std::string where;
    for (const auto& [column, v] : key) {
        if (!where.empty()) where += " AND ";
        where +=
            sql::quote_identifier(column, sql::Driver::mysql) + (v ? " = " + mysql_text(*v) : " IS NULL");
    }
    // The second column is 1 or 0 for the engine's TRANSACTIONS flag. COALESCE makes it 1 when no
    // engine is found, as for a view, so such a table counts as able to roll back.
    const std::string sql = fmt::format(
        "SELECT COUNT(*), COALESCE((SELECT e.TRANSACTIONS = 'YES' FROM information_schema.TABLES t JOIN "
        "information_schema.ENGINES e ON e.ENGINE = t.ENGINE WHERE t.TABLE_SCHEMA = DATABASE() AND "
        "t.TABLE_NAME = {}), 1) FROM {} WHERE {}",
        mysql_text(table), sql::quote_identifier(table, sql::Driver::mysql), where);
    auto ran = co_await database.query(sql, 1);
    auto read = CO_TRY(std::move(ran));
    MatchCount out;
    if (read.rows.empty() || read.rows.front().size() < 2)
        co_return std::unexpected(CoreError::database("the rows of this key could not be counted"));
    // A count that cannot be read becomes 0, which apply_edits refuses as a missing row instead of
    // writing.
    out.rows = db::read_row_estimate(read).value_or(0);
    out.can_roll_back = read.rows.front()[1] != "0";
    co_return out;
}

}  // namespace

// The edits run in the given order and a failure ends the call. Nothing here undoes the edits
// already applied, and the error names only the failing row; the count is answered when all went
// through.
asio::awaitable<Answer> apply_edits(SqlServices& services, std::string connection, std::string table,
                                    std::vector<RowEdit> edits) {
    auto found = co_await find_connection_handle(services, std::move(connection));
    auto handle = CO_TRY(std::move(found));
    const sql::Driver driver = handle.handle->driver();
    std::uint64_t applied = 0;
    for (const auto& edit : edits) {
        // The literal form serves only the check below; the bound form is what runs.
        auto shown = update_sql_for_edit(table, edit, driver);
        if (!shown) co_return std::unexpected(std::move(shown).error());
        auto bound = bound_update_for_edit(table, edit, driver);
        if (!bound) co_return std::unexpected(std::move(bound).error());
        const std::string label = row_key_label(edit.key);
        auto failed = [&](std::string_view why) {
            return std::unexpected(fmt::format("{}: {}", label, why));
        };
        // The runner's refusals, read on the statement as the person sees it.
        if (auto kind = sql::classify_statement(*shown, driver); !kind)
            co_return failed(kind.error().message());
        if (handle.handle->read_only()) co_return failed(CoreError::read_only(handle.name).message());
        // Counted first where a table may not roll back, so that a key of
        // two rows never reaches them.
        std::optional<MatchCount> counted;
        if (driver == sql::Driver::mysql) {
            auto count = co_await mysql_match_count(*handle.handle, table, edit.key);
            if (!count) co_return failed(count.error().message());
            counted = *count;
            if (counted->rows == 0) co_return failed("no row has this key any more");
            if (counted->rows > 1)
                co_return failed(fmt::format("the key matches {} rows; nothing was changed", counted->rows));
        }
        auto ran = co_await handle.handle->update_one_row(std::move(bound->sql), std::move(bound->values));
        if (!ran) co_return failed(ran.error().message());
        if (*ran == 0) co_return failed("no row has this key any more");
        // The count before the write was 1 if this is reached, so a further row can have come to
        // match in between. Only MySQL has counted; for the other drivers the next check answers.
        if (*ran > 1 && counted && !counted->can_roll_back)
            co_return failed(fmt::format(
                "the key matched {} rows as it was written, and this table cannot roll back: they were all "
                "changed",
                *ran));
        if (*ran > 1) co_return failed(fmt::format("the key matches {} rows; nothing was changed", *ran));
        ++applied;
    }
    co_return applied;
}

namespace {

// Looks at key and set values alike, since both end up as literals in the preview; nulls are
// skipped.
bool any_backslash(const std::vector<RowEdit>& edits) {
    for (const auto& edit : edits)
        for (const auto* values : {&edit.key, &edit.set})
            for (const auto& [column, v] : *values)
                if (v && v->find('\\') != std::string::npos) return true;
    return false;
}

// How the session reads a backslash in '…': a server setting on MySQL
// (NO_BACKSLASH_ESCAPES) and PostgreSQL (standard_conforming_strings).
asio::awaitable<Result<sql::QuoteModes>> session_quote_modes(db::Database& database) {
    // Other drivers, and an answer without a row, keep the dialect's defaults; a failed query is
    // passed on as an error.
    const sql::Driver driver = database.driver();
    sql::QuoteModes modes = sql::default_quote_modes(sql::dialect_of(driver));
    if (driver != sql::Driver::mysql && driver != sql::Driver::postgres) co_return modes;
    auto ran = co_await database.query(driver == sql::Driver::mysql
                                           ? "SELECT @@SESSION.sql_mode"
                                           : "SELECT current_setting('standard_conforming_strings')",
                                       1);
    auto read = CO_TRY(std::move(ran));
    if (read.rows.empty() || read.rows.front().empty()) co_return modes;
    // Lower-cased for the comparison. On MySQL a sql_mode of "ANSI_QUOTES,NO_BACKSLASH_ESCAPES"
    // turns backslash escapes off, while PostgreSQL has them on only when the setting reads "off".
    const std::string setting = util::ascii_lower(read.rows.front().front());
    modes.backslash_single = driver == sql::Driver::mysql
                                 ? setting.find("no_backslash_escapes") == std::string::npos
                                 : setting == "off";
    co_return modes;
}

}  // namespace

// Runs no UPDATE and counts no rows, so a statement shown here may still be refused by
// apply_edits. One edit that cannot be written fails the whole preview.
asio::awaitable<Answer> preview_edits(SqlServices& services, std::string connection, std::string table,
                                      std::vector<RowEdit> edits) {
    auto found = co_await find_connection_handle(services, std::move(connection));
    auto handle = CO_TRY(std::move(found));
    const sql::Driver driver = handle.handle->driver();
    // The values are bound when applied, so they are stored as given; the
    // preview writes them as this session would read them back. Only a
    // backslash reads differently, so only then is the session asked.
    sql::QuoteModes modes = sql::default_quote_modes(sql::dialect_of(driver));
    if (any_backslash(edits)) {
        auto asked = co_await session_quote_modes(*handle.handle);
        if (!asked) co_return std::unexpected(asked.error().message());
        modes = *asked;
    }
    json::ordered_json statements = json::ordered_json::array();
    for (const auto& edit : edits) {
        auto sql = update_sql_for_edit(table, edit, driver, modes);
        if (!sql) co_return std::unexpected(std::move(sql).error());
        statements.push_back(std::move(*sql));
    }
    co_return statements;
}

}  // namespace trelvin::app::sql_workspace
