#include "walk/pattern.hpp"

#include <cstring>

#include "util/utf8.hpp"

namespace trelvin::walk {
namespace {

// The first character of `s` and its length in bytes; a byte that does not
// start a well-formed sequence is one character, U+FFFD.
util::Utf8Char first_char(std::string_view s) {
    return util::decode_utf8(s).value_or(util::Utf8Char{util::kReplacementChar, 1});
}

bool is_whole_double_star(std::string_view text, std::size_t i) {
    return text.substr(i, 2) == "**" && (i == 0 || text[i - 1] == '/') &&
           (i + 2 == text.size() || text[i + 2] == '/');
}

}  // namespace

Pattern::Pattern(std::string_view text, Syntax syntax) {
    auto literal = [&](std::string_view piece) {
        if (tokens_.empty() || tokens_.back().op != Op::Literal)
            tokens_.push_back({Op::Literal, {}, {}, false});
        tokens_.back().text.append(piece);
    };
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '*') {
            if (is_whole_double_star(text, i)) {
                if (i + 2 == text.size()) {
                    tokens_.push_back({Op::AnyAll, {}, {}, false});
                    i += 2;
                } else {
                    tokens_.push_back({Op::AnyDirs, {}, {}, false});
                    i += 3;
                }
                continue;
            }
            while (i < text.size() && text[i] == '*') ++i;
            if (tokens_.empty() || tokens_.back().op != Op::Star)
                tokens_.push_back({Op::Star, {}, {}, false});
            continue;
        }
        if (c == '?') {
            tokens_.push_back({Op::Any, {}, {}, false});
            ++i;
            continue;
        }
        if (syntax == Syntax::Ignore && c == '\\' && i + 1 < text.size()) {
            literal(text.substr(i + 1, 1));
            i += 2;
            continue;
        }
        if (syntax == Syntax::Ignore && c == '[') {
            // A class runs to the first "]" that is not its first member.
            std::size_t j = i + 1;
            Token t{Op::Class, {}, {}, false};
            if (j < text.size() && (text[j] == '!' || text[j] == '^')) {
                t.negated = true;
                ++j;
            }
            bool closed = false;
            bool first = true;
            while (j < text.size()) {
                if (text[j] == ']' && !first) {
                    closed = true;
                    break;
                }
                first = false;
                if (text[j] == '\\' && j + 1 < text.size()) ++j;
                auto [lo, lo_len] = first_char(text.substr(j));
                j += lo_len;
                char32_t hi = lo;
                if (j + 1 < text.size() && text[j] == '-' && text[j + 1] != ']') {
                    ++j;
                    if (text[j] == '\\' && j + 1 < text.size()) ++j;
                    auto [h, h_len] = first_char(text.substr(j));
                    hi = h;
                    j += h_len;
                }
                t.ranges.emplace_back(lo, hi);
            }
            if (closed) {
                tokens_.push_back(std::move(t));
                i = j + 1;
                continue;
            }
            // No closing bracket: the "[" is an ordinary character.
        }
        literal(text.substr(i, 1));
        ++i;
    }

    if (tokens_.empty()) {
        shape_ = Shape::Exact;
    } else if (tokens_.size() == 1 && tokens_[0].op == Op::Literal) {
        shape_ = Shape::Exact;
        literal_ = tokens_[0].text;
    } else if (tokens_.size() == 1 && tokens_[0].op == Op::AnyAll) {
        shape_ = Shape::Everything;
    } else if (tokens_.size() == 2 && tokens_[0].op == Op::Star && tokens_[1].op == Op::Literal &&
               tokens_[1].text.find('/') == std::string::npos) {
        shape_ = Shape::Suffix;
        literal_ = tokens_[1].text;
    }
}

bool Pattern::matches(std::string_view path) const {
    switch (shape_) {
        case Shape::Exact:
            return path == literal_;
        case Shape::Everything:
            return true;
        case Shape::Suffix:
            return path.size() >= literal_.size() && path.ends_with(literal_) &&
                   std::memchr(path.data(), '/', path.size() - literal_.size()) == nullptr;
        case Shape::General:
            break;
    }
    Failed failed{path.size(), {}};
    return match_tokens(0, path, failed);
}

bool Pattern::class_has(const Token& t, char32_t c) const {
    bool in = false;
    for (auto [lo, hi] : t.ranges)
        if (c >= lo && c <= hi) in = true;
    return in != t.negated;
}

bool Pattern::match_from(std::size_t index, std::string_view rest, Failed& failed) const {
    // Made on the first back-track only: most paths never need it.
    if (failed.seen.empty()) failed.seen.assign((tokens_.size() + 1) * (failed.path_size + 1), false);
    const std::size_t at = index * (failed.path_size + 1) + rest.size();
    if (failed.seen[at]) return false;
    bool matched = match_tokens(index, rest, failed);
    if (!matched) failed.seen[at] = true;
    return matched;
}

bool Pattern::match_tokens(std::size_t index, std::string_view rest, Failed& failed) const {
    while (index < tokens_.size()) {
        const Token& t = tokens_[index];
        switch (t.op) {
            case Op::Literal:
                if (!rest.starts_with(t.text)) return false;
                rest.remove_prefix(t.text.size());
                ++index;
                continue;
            case Op::Any:
            case Op::Class: {
                if (rest.empty() || rest[0] == '/') return false;
                auto [c, len] = first_char(rest);
                if (t.op == Op::Class && !class_has(t, c)) return false;
                rest.remove_prefix(len);
                ++index;
                continue;
            }
            case Op::Star: {
                if (index + 1 == tokens_.size()) return rest.find('/') == std::string_view::npos;
                const Token& next = tokens_[index + 1];
                for (std::size_t i = 0;; ++i) {
                    bool worth = next.op != Op::Literal || rest.substr(i).starts_with(next.text.front());
                    if (worth && match_from(index + 1, rest.substr(i), failed)) return true;
                    if (i == rest.size() || rest[i] == '/') return false;
                }
            }
            case Op::AnyDirs: {
                if (match_from(index + 1, rest, failed)) return true;
                for (std::size_t i = 0; i < rest.size(); ++i)
                    if (rest[i] == '/' && match_from(index + 1, rest.substr(i + 1), failed)) return true;
                return false;
            }
            case Op::AnyAll:
                return true;
        }
    }
    return rest.empty();
}

}  // namespace trelvin::walk
