#include "sql/redact.hpp"
#include "util/ascii.hpp"

#include <cctype>
#include <vector>

namespace trelvin::sql {
namespace {

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The end of the quoted run starting at `start` (one past the closing
// quote, or the end of the text). A doubled quote or a backslash escape
// stays inside.
std::size_t quoted_end(std::string_view s, std::size_t start) {
    const char q = s[start];
    std::size_t i = start + 1;
    while (i < s.size()) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            i += 2;
        } else if (s[i] == q) {
            if (i + 1 < s.size() && s[i + 1] == q) {
                i += 2;
            } else {
                return i + 1;
            }
        } else {
            ++i;
        }
    }
    return s.size();
}

// Whether the words before a literal mark it as a password.
bool secret_follows(const std::vector<std::string_view>& words) {
    if (words.empty()) return false;
    const std::string_view last = words.back();
    if (util::ascii_iequal(last, "PASSWORD")) return true;
    if (!util::ascii_iequal(last, "BY") && !util::ascii_iequal(last, "AS")) return false;
    for (std::size_t back = 2; back <= 4 && back <= words.size(); ++back)
        if (util::ascii_iequal(words[words.size() - back], "IDENTIFIED")) return true;
    return false;
}

}  // namespace

std::string redact_passwords(std::string_view sql) {
    std::string out;
    out.reserve(sql.size());
    std::vector<std::string_view> words;  // words since the last literal or punctuation that matters
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            std::size_t end = quoted_end(sql, i);
            if (secret_follows(words)) {
                out += c;
                out += "***";
                out += c;
            } else {
                out.append(sql.substr(i, end - i));
            }
            words.clear();
            i = end;
        } else if (word_char(c)) {
            std::size_t j = i;
            while (j < sql.size() && word_char(sql[j])) ++j;
            words.push_back(sql.substr(i, j - i));
            out.append(sql.substr(i, j - i));
            i = j;
        } else {
            // Spaces, '=' and '(' (PASSWORD = '…', PASSWORD('…')) keep the
            // words; a statement boundary ends them.
            if (c == ';' || c == ',') words.clear();
            out += c;
            ++i;
        }
    }
    return out;
}

}  // namespace trelvin::sql
