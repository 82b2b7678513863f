#pragma once
// Which functions a statement calls: some act outside the statement's
// transaction (sessions, locks, sequences, other servers), so a call makes
// a read a write and keeps a write from being tried out before approval.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sql/parser.hpp"

namespace trelvin::sql {

// Whether tokens [first, last) call a function known to act beyond its
// transaction (dblink, pg_terminate_backend, nextval, GET_LOCK, …) or take
// a sequence value with NEXT VALUE FOR.
bool calls_side_effect_function(const ParsedSql& sql, std::uint32_t first, std::uint32_t last);

// The first such call's name in lower case ("NEXT VALUE FOR" for that
// form); none when there is none.
std::optional<std::string> side_effect_call(const ParsedSql& sql, std::uint32_t first, std::uint32_t last);

// Whether every function that tokens [first, last) call is a known pure
// built-in, so running them inside a rolled-back transaction leaves nothing.
bool calls_only_pure_functions(const ParsedSql& sql, std::uint32_t first, std::uint32_t last);

// A called function as a catalog is asked about it, in lower case; the
// schema is the word before the dot of a qualified call.
struct CalledFunction {
    std::optional<std::string> schema;
    std::string name;

    bool operator==(const CalledFunction&) const = default;
};

// The functions tokens [first, last) call that are not known pure built-ins,
// each once, in order of first call, at most `cap` + 1 of them (more than
// `cap` tells the caller the list was cut). Type names (AS numeric(10, 2),
// ::varchar(8)) and the column lists of common table expressions look like
// calls and are left out.
std::vector<CalledFunction> unlisted_function_calls(const ParsedSql& sql, std::uint32_t first,
                                                    std::uint32_t last, std::size_t cap);

// unlisted_function_calls with the known pure built-ins kept: every call,
// for a database whose own functions may take those names.
std::vector<CalledFunction> all_function_calls(const ParsedSql& sql, std::uint32_t first, std::uint32_t last,
                                               std::size_t cap);

// The server's own functions known to act, by name and by the start of a
// family's names, in lower case: what calls_side_effect_function looks for.
std::span<const std::string_view> side_effect_names();
std::span<const std::string_view> side_effect_prefixes();

// The names that tokens [first, last) write after a dot without calling
// them, in lower case, each once. PostgreSQL reads x.name, when x is a row
// and no column is called name, as the call name(x): a function called
// without parentheses.
std::vector<std::string> column_notation_names(const ParsedSql& sql, std::uint32_t first, std::uint32_t last);

// A name token in lower case, quotes removed: how a catalog is asked about it.
std::string lower_name(const ParsedSql& sql, const Token& t);

}  // namespace trelvin::sql
