#pragma once
// The shape of a plain single-table SELECT: its one table, its WHERE clause
// as a tree of conditions and its ORDER BY list. What lies below the
// conditions (arithmetic, function calls, literals) stays printed text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "sql/parser.hpp"

namespace trelvin::sql {

struct Expr {
    enum class Kind : std::uint8_t {
        column,    // a name or dotted name
        other,     // anything else, kept as its printed text
        paren,     // ( args[0] )
        and_,      // args[0] AND args[1]
        or_,       // args[0] OR args[1]
        not_,      // NOT args[0]
        compare,   // args[0] op args[1]: =, <, >, <=, >=, <>, !=, LIKE, …
        is_null,   // args[0] IS [NOT] NULL
        is_other,  // args[0] IS [NOT] TRUE / DISTINCT FROM args[1] / …
        in_list,   // args[0] [NOT] IN (args[1…])
        in_query,  // args[0] [NOT] IN (subquery in text)
        between,   // args[0] [NOT] BETWEEN args[1] AND args[2]
    };
    Kind kind = Kind::other;
    // column: the parts as printed (quotes kept); other and in_query: the
    // printed text; compare and is_other: the operator.
    std::vector<std::string> parts;
    std::string text;
    bool negated = false;
    std::vector<Expr> args;

    bool operator==(const Expr&) const = default;
};

// The name a column reference stands for: its last part without quotes.
// None for any other expression, parentheses looked through.
std::optional<std::string> column_name(const Expr& expr);

struct SelectShape {
    std::vector<std::string> table;  // its parts as printed, quotes kept
    std::optional<Expr> where;
    std::vector<Expr> order_by;  // the expressions, without ASC, DESC, NULLS …
    bool order_by_all = false;

    bool operator==(const SelectShape&) const = default;
};

// The shape of one statement, when it is a SELECT without WITH, not a set
// operation, reading one named table without joins; none for any other
// statement or one whose clauses do not read as expected. Fails only when
// the statement is nested too deeply to read.
std::expected<std::optional<SelectShape>, std::string> read_select_shape(const ParsedSql& sql,
                                                                         StatementRange statement);

// One expression over tokens [first, last), wholly; none when it does not
// read as one.
std::expected<std::optional<Expr>, std::string> read_expression(const ParsedSql& sql, std::uint32_t first,
                                                                std::uint32_t last);

}  // namespace trelvin::sql
