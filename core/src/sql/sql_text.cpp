/*
 * Turns names and values into SQL text quoted for a driver, and reads a written table name back
 * into its parts. Two of the literal writers share escape_literal_text; the one given QuoteModes
 * escapes for itself, because there the session's modes as well as the driver decide whether a
 * backslash needs doubling.
 */
#include "sql/sql_text.hpp"

#include "sql/parser.hpp"

namespace trelvin::sql {

std::string quote_identifier(std::string_view name, Driver driver) {
    const char q = driver == Driver::mysql ? '`' : '"';
    std::string out;
    out.reserve(name.size() + 2);
    out += q;
    for (char c : name) {
        if (c == q) out += q;
        out += c;
    }
    out += q;
    return out;
}

std::string escape_literal_text(std::string_view text, Driver driver) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' && driver == Driver::mysql) out += '\\';
        if (c == '\'') out += '\'';
        out += c;
    }
    return out;
}

std::string sql_literal(std::string_view value, Driver driver) {
    std::string out(1, '\'');
    out += escape_literal_text(value, driver);
    out += '\'';
    return out;
}

std::string sql_literal(const std::optional<std::string>& value, Driver driver) {
    return value ? sql_literal(std::string_view(*value), driver) : std::string("NULL");
}

std::string sql_literal(const std::optional<std::string>& value, Driver driver, QuoteModes modes) {
    if (!value) return "NULL";
    const bool escapes = modes.backslash_single && (driver == Driver::mysql || driver == Driver::postgres);
    const bool has_backslash = value->find('\\') != std::string::npos;
    // On postgres with backslash_single set, a\b comes out as E'a\\b'. A value without a backslash
    // reads the same in either mode, so it keeps the plain quote.
    std::string out = escapes && has_backslash && driver == Driver::postgres ? "E'" : "'";
    for (char c : *value) {
        if (c == '\\' && escapes) out += '\\';
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

std::string quote_table_name(const TableName& name, Driver driver) {
    std::string out;
    for (const auto& part : name.parts) {
        if (!out.empty()) out += '.';
        out += quote_identifier(part, driver);
    }
    return out;
}

TableName table_name_from_sql(std::string_view text, Driver driver) {
    TableName whole{{std::string(text)}};
    auto sql = parse_sql(text, driver);
    if (!sql || !sql->lexed.comments.empty() || sql->tokens().empty()) return whole;
    const auto& ts = sql->tokens();
    TableName name;
    for (std::size_t k = 0; k < ts.size(); ++k) {
        // Names must stand at even positions and dots at odd ones: public.users gives name, dot,
        // name. Anything else, such as two names side by side, makes the whole text one name. An
        // empty text never gets here, so table() has a part to return.
        if (k % 2 == 1) {
            if (!is_punct(ts[k], text, '.')) return whole;
            continue;
        }
        if (!is_name_token(ts[k])) return whole;
        name.parts.push_back(identifier_value(ts[k], text, sql->dialect));
    }
    if (ts.size() % 2 == 0) return whole;  // ends with a dot
    return name;
}

}  // namespace trelvin::sql
