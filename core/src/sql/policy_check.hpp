#pragma once
// Applying a workspace's Policy to one statement before it runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sql/dialect.hpp"
#include "sql/policy.hpp"
#include "sql/statement_kind.hpp"

namespace trelvin::sql {

// The message of the first rule the statement breaks, or nothing. Reads
// pass every rule. Protected tables are looked for among every name the
// statement holds, with quotes and escapes resolved, and in its comments and
// dollar-quoted bodies; only the contents of single-quoted strings are
// passed over.
std::optional<std::string> check_policy(const Policy& policy, std::string_view sql, Driver driver,
                                        StatementKind kind, std::optional<std::uint64_t> rows);

}  // namespace trelvin::sql
