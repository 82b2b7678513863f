#pragma once
// Grid edits: one edited row of a table (its key and the new values) made
// into the UPDATE that changes it, the text that names the row in
// messages, and the commands that look a table's key up, preview the
// statements and apply them.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "json/record.hpp"
#include "sql/dialect.hpp"
#include "sql/lexer.hpp"
#include "sql_workspace/connections.hpp"
#include "sql_workspace/services.hpp"

namespace trelvin::app::sql_workspace {

// Column name to value, in ascending byte order of the names; none is NULL.
using RowKey = std::map<std::string, std::optional<std::string>>;

struct RowEdit {
    RowKey key;  // the row's primary-key columns with their current values
    RowKey set;  // the columns to change with their new values
    bool operator==(const RowEdit&) const = default;
};

// {"key": {...}, "set": {...}} or [key, set]; values strings or null.
json::ReadResult<void> read_value(const json::Node& node, RowEdit& out);

inline constexpr std::string_view kNoPrimaryKey =
    "This table has no primary key, so a row cannot be updated safely.";
inline constexpr std::string_view kNoChanges = "No changes to apply.";

// Rows read of the statements the workspace runs for its own purposes.
inline constexpr std::uint64_t kEditRowLimit = 500;
inline constexpr std::uint64_t kKeyColumnRowLimit = 100;

// "UPDATE t SET a = 'x', b = NULL WHERE id = '7'": the table quoted whole,
// the columns in key order, every value a quoted text literal.
std::expected<std::string, std::string> update_sql_for_edit(std::string_view table, const RowEdit& edit,
                                                            sql::Driver driver);
// The same, each literal written as a session with `modes` reads it back.
std::expected<std::string, std::string> update_sql_for_edit(std::string_view table, const RowEdit& edit,
                                                            sql::Driver driver, sql::QuoteModes modes);

// The same statement with every value bound apart from the text ($1… on
// PostgreSQL, ? elsewhere), so it is stored exactly whatever the server's
// escaping rules.
struct BoundUpdate {
    std::string sql;
    db::BoundValues values;
};
std::expected<BoundUpdate, std::string> bound_update_for_edit(std::string_view table, const RowEdit& edit,
                                                              sql::Driver driver);

// "id=7, region=NULL": each key column and its value, unquoted.
std::string row_key_label(const RowKey& key);

boost::asio::awaitable<Answer> table_primary_key(SqlServices& services, std::string connection,
                                                 std::string table);
// Each edit in order, on its own: it must change exactly one row, else it
// is rolled back and the call stops there (earlier edits stay). On MySQL,
// whose MyISAM tables cannot roll back, the key's rows are counted first. Grid edits
// skip approvals, undo images and the audit log, so only a person's
// window may send them. The number of edits applied.
boost::asio::awaitable<Answer> apply_edits(SqlServices& services, std::string connection, std::string table,
                                           std::vector<RowEdit> edits);
boost::asio::awaitable<Answer> preview_edits(SqlServices& services, std::string connection, std::string table,
                                             std::vector<RowEdit> edits);

}  // namespace trelvin::app::sql_workspace
