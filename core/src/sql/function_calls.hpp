#pragma once
// Which functions a statement calls: some act outside the statement's
// transaction (sessions, locks, sequences, other servers), so a call makes
// a read a write and keeps a write from being tried out before approval.
#include <cstdint>

#include "sql/parser.hpp"

namespace trelvin::sql {

// Whether tokens [first, last) call a function known to act beyond its
// transaction (dblink, pg_terminate_backend, nextval, GET_LOCK, …) or take
// a sequence value with NEXT VALUE FOR.
bool calls_side_effect_function(const ParsedSql& sql, std::uint32_t first, std::uint32_t last);

// Whether every function that tokens [first, last) call is a known pure
// built-in, so running them inside a rolled-back transaction leaves nothing.
bool calls_only_pure_functions(const ParsedSql& sql, std::uint32_t first, std::uint32_t last);

}  // namespace trelvin::sql
