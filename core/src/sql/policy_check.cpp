#include "sql/policy_check.hpp"
#include "util/ascii.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "sql/parser.hpp"
#include "sql/write_target.hpp"
#include "util/text.hpp"

namespace trelvin::sql {
namespace {

using util::ascii_iequal;

bool is_word_char(UChar32 c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto t = u_charType(c);
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// PostgreSQL cuts names to 63 bytes (at a character boundary), so a longer
// spelling reaches the same table.
constexpr std::size_t kPgNameBytes = 63;

class ProtectedMatcher {
public:
    ProtectedMatcher(const std::vector<std::string>& entries, Dialect dialect)
        : entries_(entries), truncates_(dialect == Dialect::postgres) {}

    const std::string* hit() const { return hit_; }

    // `name` compared whole (a decoded identifier or a dotted name).
    void whole(std::string_view name) {
        if (hit_ || name.empty()) return;
        for (const auto& e : entries_)
            if (matches(name, e)) {
                hit_ = &e;
                return;
            }
    }

    // Every word of `text`: maximal runs of letters, digits and underscores.
    void words(std::string_view text) {
        constexpr std::size_t kNone = std::string_view::npos;
        std::size_t start = kNone;
        for (std::size_t i = 0; i < text.size() && !hit_;) {
            auto c = util::decode_utf8(text, i);
            bool word = c && is_word_char(static_cast<UChar32>(c->value));
            if (word && start == kNone) start = i;
            if (!word && start != kNone) {
                whole(text.substr(start, i - start));
                start = kNone;
            }
            i += c ? c->length : c.error().length;
        }
        if (start != kNone) whole(text.substr(start));
    }

private:
    bool matches(std::string_view name, std::string_view entry) const {
        if (ascii_iequal(name, entry)) return true;
        if (!truncates_ || (name.size() <= kPgNameBytes && entry.size() <= kPgNameBytes)) return false;
        return ascii_iequal(name.substr(0, util::floor_char_boundary(name, kPgNameBytes)),
                            entry.substr(0, util::floor_char_boundary(entry, kPgNameBytes)));
    }

    const std::vector<std::string>& entries_;
    bool truncates_;
    const std::string* hit_ = nullptr;
};

const std::string* find_protected(const std::vector<std::string>& entries, std::string_view text,
                                  Driver driver) {
    auto sql = parse_sql(text, driver);
    if (!sql) {
        // Unreadable text: every word counts, strings included.
        ProtectedMatcher m(entries, dialect_of(driver));
        m.words(text);
        return m.hit();
    }
    ProtectedMatcher m(entries, sql->dialect);
    const auto& ts = sql->tokens();
    const auto& cs = sql->lexed.comments;
    std::size_t ci = 0;
    for (std::size_t k = 0; k <= ts.size() && !m.hit(); ++k) {
        // Comments before this token, in text order.
        while (ci < cs.size() && (k == ts.size() || cs[ci].begin < ts[k].begin)) {
            m.words(text.substr(cs[ci].begin, cs[ci].end - cs[ci].begin));
            ++ci;
        }
        if (k == ts.size() || m.hit()) break;
        const Token& t = ts[k];
        switch (t.kind) {
            case TokenKind::string:
                break;
            case TokenKind::dollar_string:
                m.words(string_value(t, text));
                break;
            case TokenKind::dquote_string: {
                // A string by default, a name under ANSI_QUOTES: both readings.
                std::string as_name = identifier_value(t, text, sql->dialect);
                std::string as_string = string_value(t, text);
                m.words(as_name);
                m.words(as_string);
                m.whole(as_name);
                m.whole(as_string);
                break;
            }
            case TokenKind::quoted_ident:
            case TokenKind::word: {
                std::string v = identifier_value(t, text, sql->dialect);
                m.words(t.kind == TokenKind::word ? token_text(t, text) : std::string_view(v));
                m.whole(v);
                break;
            }
            default:
                m.words(token_text(t, text));
        }
        // A dotted name ending here, compared whole: public.users.
        if (is_name_token(t) && k >= 2 && is_punct(ts[k - 1], text, '.') && is_name_token(ts[k - 2])) {
            std::size_t j = k - 2;
            while (j >= 2 && is_punct(ts[j - 1], text, '.') && is_name_token(ts[j - 2])) j -= 2;
            std::string dotted;
            for (std::size_t p = j; p <= k; p += 2) {
                if (p != j) dotted += '.';
                dotted += identifier_value(ts[p], text, sql->dialect);
            }
            m.whole(dotted);
        }
    }
    return m.hit();
}

}  // namespace

std::optional<std::string> check_policy(const Policy& policy, std::string_view sql, Driver driver,
                                        StatementKind kind, std::optional<std::uint64_t> rows) {
    if (kind == StatementKind::read) return std::nullopt;
    if (!policy.protected_tables.empty()) {
        if (const std::string* hit = find_protected(policy.protected_tables, sql, driver))
            return fmt::format("policy: {} is protected \u2014 no write or DDL may name it", *hit);
    }
    if (policy.require_where && kind == StatementKind::write) {
        auto target = single_write_target(sql, driver);
        if (target && !target->where)
            return fmt::format("policy: {} on {} has no WHERE clause \u2014 every row would change",
                               target->is_delete ? "DELETE" : "UPDATE", target->table);
    }
    if (policy.max_rows && rows && *rows > *policy.max_rows)
        return fmt::format("policy: this would touch {} rows; the ceiling is {}", *rows, *policy.max_rows);
    return std::nullopt;
}

}  // namespace trelvin::sql
