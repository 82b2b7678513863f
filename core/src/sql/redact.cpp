#include "sql/redact.hpp"

#include <optional>
#include <vector>

#include "sql/lexer.hpp"
#include "util/ascii.hpp"

namespace trelvin::sql {
namespace {

bool literal(const Token& t) {
    return t.kind == TokenKind::string || t.kind == TokenKind::dquote_string ||
           t.kind == TokenKind::dollar_string;
}

bool word(const Token& t, std::string_view src, std::string_view w) {
    return t.kind == TokenKind::word && util::ascii_iequal(token_text(t, src), w);
}

// A literal that holds a connection string keeps everything but the value
// after "password=".
std::optional<std::string> conninfo_redacted(std::string_view text) {
    std::string out(text);
    bool changed = false;
    std::size_t from = 0;
    while (true) {
        std::size_t at = std::string::npos;
        for (std::size_t i = from; i + 8 <= out.size(); ++i)
            if (util::ascii_iequal(std::string_view(out).substr(i, 8), "password")) {
                at = i;
                break;
            }
        if (at == std::string::npos) break;
        std::size_t k = at + 8;
        while (k < out.size() && out[k] == ' ') ++k;
        if (k >= out.size() || out[k] != '=') {
            from = at + 8;
            continue;
        }
        ++k;
        while (k < out.size() && out[k] == ' ') ++k;
        std::size_t end = k;
        // Up to white space or the literal's closing quote.
        while (end < out.size() && out[end] != ' ' && end + 1 < out.size()) ++end;
        out.replace(k, end - k, "***");
        changed = true;
        from = k + 3;
    }
    if (!changed) return std::nullopt;
    return out;
}

// Without tokens, everything from the first password keyword on goes.
std::string redact_unlexed(std::string_view sql) {
    for (std::size_t i = 0; i < sql.size(); ++i)
        for (std::string_view w : {"PASSWORD", "IDENTIFIED", "password="})
            if (i + w.size() <= sql.size() && util::ascii_iequal(sql.substr(i, w.size()), w))
                return std::string(sql.substr(0, i + w.size())) + " ***";
    return std::string(sql);
}

std::optional<std::string> redact_lexed(std::string_view sql, Dialect dialect) {
    auto lexed = lex_sql(sql, dialect);
    if (!lexed) return std::nullopt;
    const auto& tokens = lexed->tokens;
    std::string out;
    out.reserve(sql.size());
    std::size_t copied = 0;
    auto replace = [&](const Token& t, std::string_view with) {
        out.append(sql.substr(copied, t.begin - copied));
        out.append(with);
        copied = t.end;
    };
    // armed: the next literal is a password. SET PASSWORD FOR user = …
    // arms only at the '='; REPLACE after a password names the old one.
    bool armed = false, await_equals = false, after_secret = false;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const Token& t = tokens[k];
        if (literal(t)) {
            if (armed && !await_equals) {
                replace(t, t.kind == TokenKind::dquote_string ? "\"***\"" : "'***'");
                armed = false;
                after_secret = true;
                continue;
            }
            if (auto masked = conninfo_redacted(token_text(t, sql))) replace(t, *masked);
            after_secret = false;
            continue;
        }
        if (word(t, sql, "PASSWORD") || word(t, sql, "IDENTIFIED")) {
            armed = true;
            await_equals = k + 1 < tokens.size() && word(tokens[k + 1], sql, "FOR");
        } else if (word(t, sql, "REPLACE") && after_secret) {
            armed = true;
        } else if (t.kind == TokenKind::punct && (sql[t.begin] == ';' || sql[t.begin] == ',')) {
            armed = await_equals = false;
        } else if (t.kind == TokenKind::punct && sql[t.begin] == '=' && await_equals) {
            await_equals = false;
        }
        after_secret = false;
    }
    out.append(sql.substr(copied));
    return out;
}

}  // namespace

std::string redact_passwords(std::string_view sql) {
    // The statement's dialect is not known here, and the dialects cut
    // literals differently (backslashes, dollar quotes): both passes run,
    // and text that neither reads whole is cut short.
    auto pg = redact_lexed(sql, Dialect::postgres);
    auto both = redact_lexed(pg ? std::string_view(*pg) : sql, Dialect::mysql);
    if (both) return std::move(*both);
    if (pg) return std::move(*pg);
    return redact_unlexed(sql);
}

}  // namespace trelvin::sql
