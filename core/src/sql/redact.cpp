#include "sql/redact.hpp"

#include <algorithm>
#include <optional>

#include "sql/lexer.hpp"
#include "util/ascii.hpp"

namespace trelvin::sql {
namespace {

constexpr std::string_view kMask = "***";
// A secret shorter than this is masked where it was written but not sought
// elsewhere: it would mask ordinary words.
constexpr std::size_t kMinRecurring = 4;

bool literal(const Token& t) {
    return t.kind == TokenKind::string || t.kind == TokenKind::dquote_string ||
           t.kind == TokenKind::dollar_string;
}

bool word(const Token& t, std::string_view src, std::string_view w) {
    return t.kind == TokenKind::word && util::ascii_iequal(token_text(t, src), w);
}

bool punct(const Token& t, std::string_view src, char c) {
    return t.kind == TokenKind::punct && src[t.begin] == c;
}

bool password_name(std::string w) {
    w = util::ascii_lower(w);
    return w == "password" || w == "passwd" || w.ends_with("_password");
}

// PASSWORD, PASSWD and the replication forms (MASTER_PASSWORD, SOURCE_PASSWORD).
bool password_word(const Token& t, std::string_view src) {
    return t.kind == TokenKind::word && password_name(std::string(token_text(t, src)));
}

// The same name quoted, as an option's name ("password" 'x'): MySQL reads
// "password" as a string, so both kinds count.
bool quoted_password_name(const Token& t, std::string_view src, Dialect dialect) {
    if (t.kind == TokenKind::quoted_ident) return password_name(identifier_value(t, src, dialect));
    if (t.kind == TokenKind::dquote_string) return password_name(string_value(t, src));
    return false;
}

// A column whose values are secrets.
bool secret_column(const Token& t, std::string_view src, Dialect dialect) {
    if (!is_name_token(t)) return false;
    const std::string name = util::ascii_lower(identifier_value(t, src, dialect));
    return name.find("password") != std::string::npos || name.find("passwd") != std::string::npos ||
           name.find("secret") != std::string::npos || name == "pwd" || name.ends_with("_pwd");
}

// Settings of a DuckDB secret that are not themselves secret.
bool public_secret_option(const Token& t, std::string_view src) {
    for (std::string_view w : {"TYPE", "PROVIDER", "SCOPE", "REGION", "ENDPOINT", "URL_STYLE", "USE_SSL",
                               "ACCOUNT_NAME", "CHAIN", "URL_COMPATIBILITY_MODE"})
        if (word(t, src, w)) return true;
    return false;
}

bool value_end(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\'' || c == '"' || c == '`' || c == ';' ||
           c == ',' || c == ')' || c == '&';
}

// Replaces [from, to) of `text` by the mask, keeping what it held.
void mask(std::string& text, std::size_t from, std::size_t to, std::vector<std::string>& secrets) {
    if (to <= from || text.compare(from, to - from, kMask) == 0) return;
    secrets.emplace_back(text.substr(from, to - from));
    text.replace(from, to - from, kMask);
}

// The quote that opens a value: ' or ", doubled or after a backslash as a
// literal's raw text holds it; empty for a bare value.
std::string opening_quote(std::string_view v) {
    if (v.empty()) return {};
    if (v.size() >= 2 && v[0] == '\\' && (v[1] == '\'' || v[1] == '"')) return std::string(v.substr(0, 2));
    if (v[0] != '\'' && v[0] != '"') return {};
    return std::string(v.size() >= 2 && v[1] == v[0] ? 2 : 1, v[0]);
}

// The value of a password=, passwd= or pwd= pair (PGPASSWORD= and
// MYSQL_PWD= among them), any case, spaces allowed around the sign.
void mask_key_values(std::string& text, std::vector<std::string>& secrets) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::size_t key = 0;
        for (std::string_view k : {"password", "passwd", "pwd"})
            if (i + k.size() <= text.size() &&
                util::ascii_iequal(std::string_view(text).substr(i, k.size()), k)) {
                key = k.size();
                break;
            }
        if (key == 0) continue;
        std::size_t k = i + key;
        while (k < text.size() && text[k] == ' ') ++k;
        if (k >= text.size() || text[k] != '=') continue;
        ++k;
        while (k < text.size() && text[k] == ' ') ++k;
        std::size_t end = k;
        if (const std::string quote = opening_quote(std::string_view(text).substr(k)); !quote.empty()) {
            // A quoted value ('a b' or 'it\'s' in conninfo, its quotes
            // doubled or escaped inside a literal as written) is taken
            // whole up to its closing quote; without one, the rest goes.
            k += quote.size();
            end = k;
            const bool escapes = quote.front() != '\\';
            while (end < text.size() && text.compare(end, quote.size(), quote) != 0)
                end += escapes && text[end] == '\\' && end + 1 < text.size() ? 2 : 1;
        } else {
            while (end < text.size() && !value_end(text[end])) ++end;
        }
        mask(text, k, end, secrets);
        i = k;
    }
}

// The password of a URL's user info: scheme://user:password@host.
void mask_url_passwords(std::string& text, std::vector<std::string>& secrets) {
    for (std::size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 3)) {
        const std::size_t start = at + 3;
        std::size_t end = start;
        while (end < text.size() && !value_end(text[end]) && text[end] != '/' && text[end] != '?' &&
               text[end] != '#')
            ++end;
        const std::string_view authority = std::string_view(text).substr(start, end - start);
        const std::size_t user_end = authority.rfind('@');
        if (user_end == std::string_view::npos) continue;
        const std::size_t colon = authority.substr(0, user_end).find(':');
        if (colon == std::string_view::npos) continue;
        mask(text, start + colon + 1, start + user_end, secrets);
    }
}

// A program's command line: -p<password> (the MySQL client's form),
// --password=…, and the password of -u / --user user:password (curl's).
void mask_command_line(std::string& text, std::vector<std::string>& secrets) {
    std::vector<std::pair<std::size_t, std::size_t>> words;
    for (std::size_t i = 0; i < text.size();) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
        if (end > i) words.emplace_back(i, end);
        i = end;
    }
    // Right to left, so that masking leaves the places still to visit.
    for (std::size_t w = words.size(); w-- > 0;) {
        const auto [b, e] = words[w];
        std::string_view v = std::string_view(text).substr(b, e - b);
        if (v.starts_with("--password=")) {
            mask(text, b + 11, e, secrets);
        } else if (v.size() > 2 && v.starts_with("-p")) {
            mask(text, b + 2, e, secrets);
        } else if (v.starts_with("--user=") || (v.size() > 2 && v.starts_with("-u"))) {
            const std::size_t colon = text.find(':', b);
            if (colon != std::string::npos && colon < e) mask(text, colon + 1, e, secrets);
        } else if ((v == "-u" || v == "--user") && w + 1 < words.size()) {
            const auto [nb, ne] = words[w + 1];
            const std::size_t colon = text.find(':', nb);
            if (colon != std::string::npos && colon < ne) mask(text, colon + 1, ne, secrets);
        }
    }
}

// Where the text of a quoted literal lies, quotes and prefix left out.
std::pair<std::size_t, std::size_t> inner(const Token& t) {
    if (t.kind == TokenKind::dollar_string) return {t.begin + t.prefix, t.close};
    return {t.begin + t.prefix + 1u, t.close};
}

// The literals of INSERT … (…, password, …) VALUES (…), (…) that stand at a
// secret column's place, by token index.
std::vector<bool> inserted_secrets(const std::vector<Token>& tokens, std::string_view src, Dialect dialect) {
    std::vector<bool> out(tokens.size());
    const std::size_t n = tokens.size();
    for (std::size_t k = 0; k < n; ++k) {
        if (!word(tokens[k], src, "INSERT") && !word(tokens[k], src, "REPLACE")) continue;
        std::size_t i = k + 1;
        // INTO, IGNORE, OR REPLACE, the table's name and alias: up to the column list.
        while (i < n && (tokens[i].kind == TokenKind::word || tokens[i].kind == TokenKind::quoted_ident ||
                         punct(tokens[i], src, '.'))) {
            if (word(tokens[i], src, "VALUES") || word(tokens[i], src, "VALUE") ||
                word(tokens[i], src, "SELECT") || word(tokens[i], src, "SET"))
                break;
            ++i;
        }
        if (i >= n || !punct(tokens[i], src, '(')) continue;
        std::vector<bool> secret_at;
        bool secret = false;
        for (++i; i < n && !punct(tokens[i], src, ')'); ++i) {
            if (punct(tokens[i], src, ',')) {
                secret_at.push_back(secret);
                secret = false;
            } else if (secret_column(tokens[i], src, dialect)) {
                secret = true;
            }
        }
        secret_at.push_back(secret);
        if (i + 1 >= n || !(word(tokens[i + 1], src, "VALUES") || word(tokens[i + 1], src, "VALUE")))
            continue;
        if (std::ranges::none_of(secret_at, [](bool b) { return b; })) continue;
        // Each row: the literals at a secret column's place, however nested.
        int depth = 0;
        std::size_t column = 0;
        for (i += 2; i < n && !punct(tokens[i], src, ';'); ++i) {
            if (punct(tokens[i], src, '(')) {
                if (depth++ == 0) column = 0;
            } else if (punct(tokens[i], src, ')')) {
                if (--depth < 0) break;
            } else if (depth == 1 && punct(tokens[i], src, ',')) {
                ++column;
            } else if (depth == 0 && !punct(tokens[i], src, ',')) {
                break;  // ON DUPLICATE KEY, RETURNING, …
            } else if (depth >= 1 && literal(tokens[i]) && column < secret_at.size() && secret_at[column]) {
                out[i] = true;
            }
        }
        k = i;
    }
    return out;
}

// CREATE [OR REPLACE] [PERSISTENT | TEMPORARY] SECRET: DuckDB's store of
// credentials, whose settings are mostly secrets.
bool starts_secret(const std::vector<Token>& tokens, std::size_t k, std::string_view src) {
    if (!word(tokens[k], src, "CREATE")) return false;
    std::size_t i = k + 1;
    if (i + 1 < tokens.size() && word(tokens[i], src, "OR") && word(tokens[i + 1], src, "REPLACE")) i += 2;
    if (i < tokens.size() && (word(tokens[i], src, "PERSISTENT") || word(tokens[i], src, "TEMPORARY") ||
                              word(tokens[i], src, "TEMP")))
        ++i;
    return i < tokens.size() && word(tokens[i], src, "SECRET");
}

// Without tokens, everything from the first password keyword on goes.
std::string redact_unlexed(std::string_view sql) {
    for (std::size_t i = 0; i < sql.size(); ++i)
        for (std::string_view w : {"PASSWORD", "IDENTIFIED", "password=", "SECRET", "PROGRAM", "://"})
            if (i + w.size() <= sql.size() && util::ascii_iequal(sql.substr(i, w.size()), w))
                return std::string(sql.substr(0, i + w.size())) + " ***";
    return std::string(sql);
}

std::optional<std::string> redact_lexed(std::string_view sql, Dialect dialect,
                                        std::vector<std::string>& secrets) {
    auto lexed = lex_sql(sql, dialect);
    if (!lexed) return std::nullopt;
    const auto& tokens = lexed->tokens;
    const std::vector<bool> inserted = inserted_secrets(tokens, sql, dialect);
    std::string out;
    out.reserve(sql.size());
    std::size_t copied = 0;
    auto replace = [&](const Token& t, std::string_view with) {
        out.append(sql.substr(copied, t.begin - copied));
        out.append(with);
        copied = t.end;
    };
    auto mask_whole = [&](const Token& t) {
        const auto [b, e] = inner(t);
        secrets.emplace_back(sql.substr(b, e - b));
        if (std::string value = string_value(t, sql); value != secrets.back())
            secrets.push_back(std::move(value));
        replace(t, t.kind == TokenKind::dquote_string ? "\"***\"" : "'***'");
    };
    // armed: the next literal is a password. SET PASSWORD FOR user = …
    // arms only at the '='; REPLACE after a password names the old one.
    bool armed = false, await_equals = false, after_secret = false, program = false, secret_statement = false;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const Token& t = tokens[k];
        if (quoted_password_name(t, sql, dialect) && k + 1 < tokens.size() && literal(tokens[k + 1])) {
            armed = true;
            await_equals = false;
            continue;
        }
        if (literal(t)) {
            const bool hidden_option =
                secret_statement && !(k > 0 && public_secret_option(tokens[k - 1], sql));
            if ((armed && !await_equals) || inserted[k] || hidden_option) {
                mask_whole(t);
                armed = false;
                after_secret = true;
                program = false;
                continue;
            }
            const auto [b, e] = inner(t);
            std::string text(sql.substr(b, e - b));
            const std::size_t found = secrets.size();
            mask_key_values(text, secrets);
            mask_url_passwords(text, secrets);
            if (program) mask_command_line(text, secrets);
            if (secrets.size() != found) {
                out.append(sql.substr(copied, b - copied));
                out.append(text);
                copied = e;
            }
            after_secret = false;
            program = false;
            continue;
        }
        if (password_word(t, sql) || word(t, sql, "IDENTIFIED")) {
            armed = true;
            await_equals = k + 1 < tokens.size() && word(tokens[k + 1], sql, "FOR");
        } else if (secret_column(t, sql, dialect) && k + 1 < tokens.size() &&
                   punct(tokens[k + 1], sql, '=')) {
            armed = true;  // SET password_hash = …
            await_equals = false;
        } else if (word(t, sql, "REPLACE") && after_secret) {
            armed = true;
        } else if (word(t, sql, "PROGRAM")) {
            program = true;
        } else if (starts_secret(tokens, k, sql)) {
            secret_statement = true;
        } else if (punct(t, sql, ';')) {
            armed = await_equals = secret_statement = false;
        } else if (punct(t, sql, ',') || punct(t, sql, ')')) {
            armed = await_equals = false;
        } else if (punct(t, sql, '=') && await_equals) {
            await_equals = false;
        }
        after_secret = false;
    }
    out.append(sql.substr(copied));
    return out;
}

// Every recurrence of a secret in `text`, the longest first. A text with a
// great many secrets (an INSERT of thousands of rows) is searched for as
// many as a bounded amount of work allows; each is masked where it stands
// all the same.
void mask_recurrences(std::string& text, std::vector<std::string> secrets) {
    constexpr std::size_t kWork = std::size_t{1} << 26;
    std::ranges::sort(secrets, [](const auto& a, const auto& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
    const std::size_t searched = std::max<std::size_t>(1, kWork / std::max<std::size_t>(1, text.size()));
    for (std::size_t i = 0; i < secrets.size() && i < searched; ++i) {
        const std::string& secret = secrets[i];
        if (secret.size() < kMinRecurring || secret == kMask) continue;
        std::size_t at = text.find(secret);
        if (at == std::string::npos) continue;
        std::string out;
        std::size_t copied = 0;
        for (; at != std::string::npos; at = text.find(secret, at + secret.size())) {
            out.append(text, copied, at - copied);
            out.append(kMask);
            copied = at + secret.size();
        }
        out.append(text, copied);
        text = std::move(out);
    }
}

}  // namespace

Redaction redact_statement(std::string_view sql) {
    // The statement's dialect is not known here, and the dialects cut
    // literals differently (backslashes, dollar quotes): both passes run,
    // and text that neither reads whole is cut short.
    Redaction out;
    auto pg = redact_lexed(sql, Dialect::postgres, out.secrets);
    auto both = redact_lexed(pg ? std::string_view(*pg) : sql, Dialect::mysql, out.secrets);
    if (both)
        out.text = std::move(*both);
    else if (pg)
        out.text = std::move(*pg);
    else
        out.text = redact_unlexed(sql);
    mask_recurrences(out.text, out.secrets);
    return out;
}

std::string redact_passwords(std::string_view sql) { return redact_statement(sql).text; }

std::string redact_text(std::string_view text, const std::vector<std::string>& secrets) {
    std::string out(text);
    mask_recurrences(out, secrets);
    std::vector<std::string> found;
    mask_key_values(out, found);
    mask_url_passwords(out, found);
    return out;
}

}  // namespace trelvin::sql
