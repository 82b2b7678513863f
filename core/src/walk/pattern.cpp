/*
 * Turns a wildcard pattern into a list of tokens once and then tests whole paths against it. The
 * constructor also picks a shape, so that plain names, "*.ext" and a lone "**" are settled by
 * direct string checks. For the rest, advance() follows the tokens for as long as there is only
 * one way to go and stops at a wildcard whose run could end in several places. match_tokens() then
 * tries those ends in turn, going back to the latest branch on a mismatch and remembering the
 * states that failed. Matching only reads the tokens.
 */
#include "walk/pattern.hpp"

#include <cstring>
#include <optional>

#include "util/utf8.hpp"

namespace trelvin::walk {
namespace {

// The first character of `s` and its length in bytes; a byte that does not
// start a well-formed sequence is one character, U+FFFD.
util::Utf8Char first_char(std::string_view s) {
    // The length of 1 for a malformed byte keeps the callers moving forward on text that is not
    // UTF-8.
    return util::decode_utf8(s).value_or(util::Utf8Char{util::kReplacementChar, 1});
}

bool is_whole_double_star(std::string_view text, std::size_t i) {
    return text.substr(i, 2) == "**" && (i == 0 || text[i - 1] == '/') &&
           (i + 2 == text.size() || text[i + 2] == '/');
}

}  // namespace

Pattern::Pattern(std::string_view text, Syntax syntax) {
    // Neighbouring ordinary bytes share one token, which is therefore never empty; next_end()
    // relies on that when it reads the first byte.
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
        // A backslash at the very end has nothing to escape and falls through to stand for itself.
        if (syntax == Syntax::Ignore && c == '\\' && i + 1 < text.size()) {
            literal(text.substr(i + 1, 1));
            i += 2;
            continue;
        }
        if (syntax == Syntax::Ignore && c == '[') {
            // A class runs to the first "]" that is not its first member.
            std::size_t j = i + 1;
            // Kept aside until the "]" is found. Without one, `i` is still at the "[", so what
            // follows is read afresh: "[a*" becomes the literal "[a" and a star.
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
                // A "-" right before the "]" is a member, not a range: "[a-]" holds "a" and "-".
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

    // An empty pattern leaves literal_ empty and so matches only the empty path.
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
            // Only the bytes the star covers are searched for a slash: for "*.cpp" and "a/x.cpp"
            // those are "a/x", so the path is refused.
            return path.size() >= literal_.size() && path.ends_with(literal_) &&
                   std::memchr(path.data(), '/', path.size() - literal_.size()) == nullptr;
        case Shape::General:
            break;
    }
    return match_tokens(path);
}

bool Pattern::class_has(const Token& t, char32_t c) const {
    bool in = false;
    for (auto [lo, hi] : t.ranges)
        if (c >= lo && c <= hi) in = true;
    return in != t.negated;
}

Pattern::Step Pattern::advance(std::size_t& index, std::size_t& at, std::string_view path) const {
    while (index < tokens_.size()) {
        const Token& t = tokens_[index];
        const std::string_view rest = path.substr(at);
        switch (t.op) {
            case Op::Literal:
                if (!rest.starts_with(t.text)) return Step::Fail;
                at += t.text.size();
                ++index;
                continue;
            case Op::Any:
            case Op::Class: {
                // Tested before the ranges, so that even a negated class such as "[!a]" cannot
                // take a "/".
                if (rest.empty() || rest[0] == '/') return Step::Fail;
                auto [c, len] = first_char(rest);
                if (t.op == Op::Class && !class_has(t, c)) return Step::Fail;
                at += len;
                ++index;
                continue;
            }
            case Op::Star:
                // A last star needs no branch: it must take all that is left. This also ensures
                // that a star handed back as a Branch has a token after it.
                if (index + 1 == tokens_.size())
                    return rest.find('/') == std::string_view::npos ? Step::Match : Step::Fail;
                return Step::Branch;
            case Op::AnyDirs:
                return Step::Branch;
            case Op::AnyAll:
                // The constructor makes this token only at the end of the text, so nothing remains
                // to be checked.
                return Step::Match;
        }
    }
    return at == path.size() ? Step::Match : Step::Fail;
}

bool Pattern::match_tokens(std::string_view path) const {
    // A star or "**/" met at `at`, whose ends are tried in turn; `from` is
    // the state that led to it.
    struct Branch {
        std::size_t from;
        std::size_t token;
        std::size_t at;
        std::size_t next;
    };
    // The next end of the branch's run worth trying, or none.
    auto next_end = [&](Branch& b) -> std::optional<std::size_t> {
        const bool star = tokens_[b.token].op == Op::Star;
        while (b.next <= path.size()) {
            const std::size_t end = b.next++;
            const bool after_slash = end > b.at && path[end - 1] == '/';
            if (star) {
                // A star's run holds no "/".
                if (after_slash) return std::nullopt;
                const Token& next = tokens_[b.token + 1];
                // A cheap filter: a literal can only match where its first byte stands, so other
                // ends, the end of the path included, are passed over.
                if (next.op != Op::Literal || (end < path.size() && path[end] == next.text.front()))
                    return end;
            } else if (end == b.at || after_slash) {
                return end;
            }
        }
        return std::nullopt;
    };
    // `at` runs from 0 to path.size() inclusive, so each token needs one slot more than the path
    // has bytes for index * width + at to be unique.
    const std::size_t width = path.size() + 1;
    // States (token, bytes matched) already found not to match: each is tried
    // once, so stars cannot make the matching exponential. Made at the first
    // branch: most paths never need it.
    std::vector<bool> failed;
    // The branches on the way to the state being tried, a list of its own
    // rather than the call stack, so a pattern of many stars costs no stack.
    std::vector<Branch> branches;
    std::size_t index = 0, at = 0;
    for (;;) {
        // Taken before advance() moves both values, as a failure is recorded for the state it
        // started from.
        const std::size_t from = index * width + at;
        switch (advance(index, at, path)) {
            case Step::Match:
                return true;
            case Step::Branch:
                if (failed.empty()) failed.assign((tokens_.size() + 1) * width, false);
                branches.push_back({from, index, at, at});
                break;
            case Step::Fail:
                // While the table is still empty no branch has been met, so the loop below returns
                // false at once and nothing need be recorded.
                if (!failed.empty()) failed[from] = true;
                break;
        }
        for (;;) {
            if (branches.empty()) return false;
            Branch& b = branches.back();
            const std::optional<std::size_t> end = next_end(b);
            if (!end) {
                // Every end has been tried, so the state that led here fails too, and the search
                // resumes at the branch before it.
                failed[b.from] = true;
                branches.pop_back();
                continue;
            }
            if (failed[(b.token + 1) * width + *end]) continue;
            index = b.token + 1;
            at = *end;
            break;
        }
    }
}

}  // namespace trelvin::walk
