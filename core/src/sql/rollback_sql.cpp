/*
 * Builds SQL text from table names and undo images and runs none of it. Both rollback functions go
 * through one template, rollback_statements, which checks the image, walks its rows and calls back
 * once for each value to be written and once for each finished statement. The literal form puts
 * values into the text and the bound form collects them beside it, so the template must ask for
 * values in the order they appear in the statement. The catalog and after-image queries stand
 * apart and share only the quoting and escaping helpers.
 */
#include "sql/rollback_sql.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace trelvin::sql {
namespace {

// The comparison is exact, case included, and of duplicate names the first position wins.
std::optional<std::size_t> position_of(const std::vector<std::string>& columns, const std::string& name) {
    auto it = std::find(columns.begin(), columns.end(), name);
    if (it == columns.end()) return std::nullopt;
    return static_cast<std::size_t>(it - columns.begin());
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        // An empty list gives an empty string, which rollback_statements uses to notice that there
        // is no column to set.
        if (k) out += sep;
        out += parts[k];
    }
    return out;
}

// The SET list of the UPDATE that restores one row: every column that is
// not part of the key, in column order.
template <typename Value>
std::string restore_assignments(const Image& image, const ImageRow& row,
                                const std::vector<std::size_t>& key_positions, Driver driver, Value& value) {
    std::vector<std::string> sets;
    for (std::size_t k = 0; k < image.columns.size(); ++k) {
        // Key columns are matched by position and left out, since the WHERE clause carries them.
        // With columns id, name, qty and key id, the list sets name and qty.
        if (std::find(key_positions.begin(), key_positions.end(), k) != key_positions.end()) continue;
        sets.push_back(fmt::format("{} = {}", quote_identifier(image.columns[k], driver), value(row[k])));
    }
    return join(sets, ", ");
}

// One statement per row; `value` writes one value where it goes, and
// `done` takes each statement. An absent value is SQL NULL; every text,
// NULL included, is a string.
template <typename Value, typename Done>
std::expected<void, std::string> rollback_statements(const Image& image, Driver driver, Value value,
                                                     Done done) {
    // The check comes first because the dereference below needs every key name to be among the
    // image's columns.
    if (auto why = capture_viable(image)) return std::unexpected(std::move(*why));
    std::vector<std::size_t> keys;
    for (const auto& key : image.pk_cols) keys.push_back(*position_of(image.columns, key));
    // No rows is a success with no statements, not an error.
    if (image.rows.empty()) return {};
    const std::string table = quote_table_name(table_name_from_sql(image.table, driver), driver);
    std::vector<std::string> quoted_columns;
    for (const auto& c : image.columns) quoted_columns.push_back(quote_identifier(c, driver));
    const std::string column_list = join(quoted_columns, ", ");
    for (const auto& row : image.rows) {
        // A mismatch can show up after earlier rows have gone to done; both callers then drop what
        // they collected and return only the error.
        if (row.size() != image.columns.size())
            return std::unexpected("a captured row does not match the column list");
        // A deleted row comes back as an INSERT of every column, the key included.
        if (image.is_delete) {
            std::vector<std::string> values;
            for (const auto& v : row) values.push_back(value(v));
            done(fmt::format("INSERT INTO {} ({}) VALUES ({})", table, column_list, join(values, ", ")));
            continue;
        }
        // The SET list is built before the conditions because value may number placeholders as it
        // is called. For columns id and name with key id and the row 7, x, PostgreSQL gets,
        // identifier quotes aside, SET name = $1 WHERE id = $2 with the values x, 7.
        std::string sets = restore_assignments(image, row, keys, driver, value);
        if (sets.empty()) return std::unexpected("every column is part of the key; nothing to restore");
        std::vector<std::string> conds;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            std::string col = quote_identifier(image.pk_cols[k], driver);
            const ImageValue& v = row[keys[k]];
            // A comparison with = NULL is never true in SQL, so an absent key value needs IS NULL;
            // value is not called for it and no placeholder is used up.
            conds.push_back(!v ? fmt::format("{} IS NULL", col) : fmt::format("{} = {}", col, value(v)));
        }
        done(fmt::format("UPDATE {} SET {} WHERE {}", table, sets, join(conds, " AND ")));
    }
    return {};
}

}  // namespace

std::string key_columns_sql(const TableName& table, Driver driver) {
    const auto& parts = table.parts;
    const std::string name = escape_literal_text(parts.empty() ? std::string() : parts.back(), driver);
    // Parts count from the right: in shop.public.items the name is items, the schema public and
    // the catalog shop.
    const std::string* schema = parts.size() >= 2 ? &parts[parts.size() - 2] : nullptr;
    const std::string* catalog = parts.size() >= 3 ? &parts[parts.size() - 3] : nullptr;
    switch (driver) {
        // The name is quoted as an identifier first and then escaped as literal text, because
        // to_regclass takes it as a string.
        case Driver::postgres:
            // to_regclass reads the quoted, qualified name itself, and gives
            // no row rather than an error for a table that is not there.
            return fmt::format(
                "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND "
                "a.attnum = "
                "ANY(i.indkey) WHERE i.indrelid = to_regclass('{}') AND i.indisprimary ORDER BY "
                "array_position(i.indkey, a.attnum)",
                escape_literal_text(quote_table_name(table, driver), driver));
        case Driver::mysql:
            return fmt::format(
                "SELECT column_name FROM information_schema.key_column_usage WHERE table_schema = {} AND "
                "table_name = '{}' AND constraint_name = 'PRIMARY' ORDER BY ordinal_position",
                schema ? sql_literal(std::string_view(*schema), driver) : std::string("DATABASE()"), name);
        // pk is 0 for a column outside the key and otherwise its place in the key counted from 1,
        // so both the filter and the order rest on it.
        case Driver::sqlite:
            if (schema)
                return fmt::format("SELECT name FROM pragma_table_info('{}', '{}') WHERE pk > 0 ORDER BY pk",
                                   name, escape_literal_text(*schema, driver));
            return fmt::format("SELECT name FROM pragma_table_info('{}') WHERE pk > 0 ORDER BY pk", name);
        case Driver::duckdb: {
            // Schema and catalog narrow the search only when the name gives them. unnest turns the
            // list of key columns into one row each.
            std::string where = fmt::format("table_name = '{}'", name);
            if (schema) where += fmt::format(" AND schema_name = '{}'", escape_literal_text(*schema, driver));
            if (catalog)
                where += fmt::format(" AND database_name = '{}'", escape_literal_text(*catalog, driver));
            return fmt::format(
                "SELECT unnest(constraint_column_names) FROM duckdb_constraints() WHERE {} AND "
                "constraint_type = "
                "'PRIMARY KEY'",
                where);
        }
    }
    return {};
}

std::string key_columns_sql(std::string_view table, Driver driver) {
    return key_columns_sql(table_name_from_sql(table, driver), driver);
}

std::optional<std::string> write_side_effects_sql(std::string_view table, Driver driver) {
    const TableName name = table_name_from_sql(table, driver);
    const auto& parts = name.parts;
    if (parts.empty()) return std::nullopt;
    switch (driver) {
        // The recursion starts at the table and follows inheritance children and tables whose
        // foreign keys act on delete or update by cascade, set null or set default. Dropping
        // repeats is also what ends it when foreign keys form a cycle.
        case Driver::postgres:
            // Bounded by the catalog: UNION keeps each table once.
            return fmt::format(
                "WITH RECURSIVE t(oid) AS (SELECT to_regclass('{}')::oid UNION SELECT x.child FROM t JOIN "
                "(SELECT inhparent AS parent, inhrelid AS child FROM pg_catalog.pg_inherits UNION ALL SELECT "
                "confrelid, conrelid FROM pg_catalog.pg_constraint WHERE contype = 'f' AND (confdeltype IN "
                "('c', 'n', 'd') OR confupdtype IN ('c', 'n', 'd'))) x ON x.parent = t.oid) "
                "SELECT 't', pg_catalog.lower(p.proname) FROM pg_catalog.pg_trigger g JOIN "
                "pg_catalog.pg_proc p "
                "ON p.oid = g.tgfoid WHERE g.tgrelid IN (SELECT oid FROM t) AND NOT g.tgisinternal AND "
                "g.tgenabled <> 'D' UNION ALL SELECT 'r', r.rulename::text FROM pg_catalog.pg_rewrite r "
                "WHERE "
                "r.ev_class IN (SELECT oid FROM t) AND r.ev_type <> '1'",
                escape_literal_text(quote_table_name(name, driver), driver));
        case Driver::mysql:
            return fmt::format(
                "SELECT 't', TRIGGER_NAME FROM information_schema.TRIGGERS WHERE EVENT_OBJECT_SCHEMA = {} "
                "AND "
                "EVENT_OBJECT_TABLE = {}",
                parts.size() >= 2 ? sql_literal(std::string_view(parts[parts.size() - 2]), driver)
                                  : std::string("DATABASE()"),
                sql_literal(std::string_view(parts.back()), driver));
        default:
            return std::nullopt;
    }
}

std::optional<std::string> after_image_sql(std::string_view table, const std::vector<std::string>& pk_cols,
                                           const std::vector<std::string>& columns,
                                           const std::vector<std::vector<std::string>>& rows,
                                           std::size_t max_rows, Driver driver) {
    if (pk_cols.empty() || rows.empty() || columns.empty()) return std::nullopt;
    std::vector<std::size_t> positions;
    for (const auto& key : pk_cols) {
        auto p = position_of(columns, key);
        if (!p) return std::nullopt;
        positions.push_back(*p);
    }
    std::vector<std::string> groups;
    // Each row becomes one group of key conditions joined by AND, and the groups are joined by OR.
    // A max_rows of 0 leaves no group, and the check after the loop then gives no query rather
    // than an empty WHERE.
    for (std::size_t r = 0; r < rows.size() && r < max_rows; ++r) {
        std::vector<std::string> conds;
        for (std::size_t k = 0; k < pk_cols.size(); ++k) {
            // A row too short to reach the key column has no value for it, so it is matched with
            // IS NULL.
            std::string col = quote_identifier(pk_cols[k], driver);
            // The text NULL is a value here like any other.
            if (positions[k] < rows[r].size())
                conds.push_back(fmt::format("{} = {}", col,
                                            sql_literal(std::string_view(rows[r][positions[k]]), driver)));
            else
                conds.push_back(fmt::format("{} IS NULL", col));
        }
        groups.push_back(fmt::format("({})", join(conds, " AND ")));
    }
    if (groups.empty()) return std::nullopt;
    return fmt::format("SELECT * FROM {} WHERE {}",
                       quote_table_name(table_name_from_sql(table, driver), driver), join(groups, " OR "));
}

std::expected<std::vector<std::string>, std::string> rollback_sql(const Image& image, Driver driver) {
    std::vector<std::string> out;
    out.reserve(image.rows.size());
    auto built = rollback_statements(
        image, driver, [driver](const ImageValue& v) { return sql_literal(v, driver); },
        [&](std::string statement) { out.push_back(std::move(statement)); });
    if (!built) return std::unexpected(std::move(built).error());
    return out;
}

std::expected<std::vector<BoundStatement>, std::string> rollback_bound(const Image& image, Driver driver) {
    std::vector<BoundStatement> out;
    std::vector<ImageValue> values;
    // values is shared by both callbacks: the first fills it while a statement is built, the
    // second hands it over with the finished text.
    auto built = rollback_statements(
        image, driver,
        [&](const ImageValue& v) {
            // NULL stays a keyword: a bound NULL of unknown type is refused
            // by some servers in a SET list.
            if (!v) return std::string("NULL");
            values.push_back(v);
            // The count is taken after the push, so the first value is $1.
            return driver == Driver::postgres ? fmt::format("${}", values.size()) : std::string("?");
        },
        [&](std::string statement) {
            out.push_back({std::move(statement), std::move(values)});
            // A moved-from vector has no specified contents; clearing it makes the next
            // statement's list, and its numbering, start afresh.
            values.clear();
        });
    if (!built) return std::unexpected(std::move(built).error());
    return out;
}

}  // namespace trelvin::sql
