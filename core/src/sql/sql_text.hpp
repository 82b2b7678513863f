#pragma once
// SQL text the system writes itself: names in the driver's quotes, values
// as quoted literals, and table names that keep their parts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/dialect.hpp"
#include "sql/lexer.hpp"

namespace trelvin::sql {

// One identifier in the driver's quotes (backticks for mysql, double quotes
// otherwise), the quote character doubled inside. A dotted text stays one
// identifier: use quote_table_name for qualified names.
std::string quote_identifier(std::string_view name, Driver driver);

// Text made safe for the inside of a single-quoted literal: quotes doubled,
// and for mysql backslashes doubled first.
std::string escape_literal_text(std::string_view text, Driver driver);

// NULL when absent, else the escaped text in single quotes.
std::string sql_literal(const std::optional<std::string>& value, Driver driver);
std::string sql_literal(std::string_view value, Driver driver);

// The literal that reads as `value` on a session whose quoting is `modes`:
// backslashes doubled only where they escape (MySQL without
// NO_BACKSLASH_ESCAPES), and on PostgreSQL with standard_conforming_strings
// off an E'' literal, which reads the same under either setting.
std::string sql_literal(const std::optional<std::string>& value, Driver driver, QuoteModes modes);

// A table's name as the database knows it, part by part (schema, table),
// quotes and escapes already resolved.
struct TableName {
    std::vector<std::string> parts;

    const std::string& table() const { return parts.back(); }
    bool operator==(const TableName&) const = default;
};

// Each part quoted on its own, joined with dots: "public"."users".
std::string quote_table_name(const TableName& name, Driver driver);

// Reads a table name written as SQL (users, public.users, "My Table",
// `db`.`t`) in the driver's dialect. A text that is not such a name is
// taken whole as the name of one table.
TableName table_name_from_sql(std::string_view text, Driver driver);

}  // namespace trelvin::sql
