#pragma once
// The result of one statement as text, the form every caller shows or
// passes on.
#include <cstdint>
#include <string>
#include <vector>

namespace trelvin::db {

struct QueryResult {
    std::vector<std::string> columns;
    // One text per column; SQL NULL is the text NULL.
    std::vector<std::vector<std::string>> rows;
    std::uint64_t row_count = 0;  // entries in rows
    bool truncated = false;       // more rows existed than the limit let through

    bool operator==(const QueryResult&) const = default;
};

// The one-column answer of a write or ddl statement.
QueryResult rows_affected_result(std::uint64_t count);

}  // namespace trelvin::db
