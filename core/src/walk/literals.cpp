#include "walk/literals.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace trelvin::walk {
namespace {

bool is_punct(char c) { return std::ispunct(static_cast<unsigned char>(c)) != 0; }

// Escapes that stand for something other than themselves and never for a
// line feed; the rest (\s, \D, \W, \p, \x, \C, \Q …) may reach one or are
// not followed here.
bool is_safe_class_escape(char c) { return c == 'd' || c == 'w'; }
bool is_safe_assertion(char c) { return c == 'b' || c == 'B'; }

// Whether no part of the pattern can match a line feed and every part is one
// this reading follows.
bool plainly_single_line(std::string_view p) {
    bool in_class = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f) return false;
        if (c == '\\') {
            if (i + 1 == p.size()) return false;
            const char e = p[++i];
            if (!is_punct(e) && !is_safe_class_escape(e) && !(is_safe_assertion(e) && !in_class))
                return false;
            continue;
        }
        if (in_class) {
            if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') return false;  // [:space:] and the like
            if (c == ']') in_class = false;
            continue;
        }
        if (c == '(' && i + 1 < p.size() && p[i + 1] == '?') return false;  // flags such as (?s) or (?i)
        if (c == '[') {
            if (i + 1 < p.size() && p[i + 1] == '^') return false;  // a negated class takes in "\n"
            in_class = true;
            if (i + 1 < p.size() && p[i + 1] == ']') ++i;  // "[]…]": the first "]" is a member
        }
    }
    return !in_class;
}

bool is_quantifier(char c) { return c == '*' || c == '+' || c == '?' || c == '{'; }

// Skips a class or a group starting at p[i]; returns the index just past it.
std::size_t skip_nested(std::string_view p, std::size_t i) {
    int depth = 0;
    bool in_class = false;
    for (; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\') {
            ++i;
            continue;
        }
        if (in_class) {
            if (c == ']') in_class = false;
        } else if (c == '[') {
            in_class = true;
            if (i + 1 < p.size() && p[i + 1] == ']') ++i;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        }
        if (depth == 0 && !in_class) return i + 1;
    }
    return p.size();
}

}  // namespace

std::optional<std::vector<std::string>> required_literals(std::string_view p) {
    if (p.empty() || !plainly_single_line(p)) return std::nullopt;
    std::vector<std::string> literals;
    std::string best, run;
    auto end_run = [&] {
        if (run.size() > best.size()) best = run;
        run.clear();
    };
    auto end_branch = [&] {
        end_run();
        if (best.empty()) return false;
        if (std::find(literals.begin(), literals.end(), best) == literals.end()) literals.push_back(best);
        best.clear();
        return true;
    };
    for (std::size_t i = 0; i < p.size();) {
        const char c = p[i];
        if (c == '|') {
            if (!end_branch()) return std::nullopt;
            ++i;
            continue;
        }
        if (c == '(' || c == '[') {
            end_run();
            i = skip_nested(p, i);
            continue;
        }
        if (c == '\\' && i + 1 < p.size() && is_punct(p[i + 1])) {
            // An escaped punctuation mark is itself, unless a quantifier follows.
            if (i + 2 < p.size() && is_quantifier(p[i + 2])) {
                end_run();
            } else {
                run += p[i + 1];
            }
            i += 2;
            continue;
        }
        if (c == '{') {
            // A repeat count: its digits are no literal.
            end_run();
            const std::size_t close = p.find('}', i);
            i = close == std::string_view::npos ? p.size() : close + 1;
            continue;
        }
        if (c == '\\' || c == '.' || c == '^' || c == '$' || is_quantifier(c) || c == '}' || c == ')') {
            end_run();
            i += c == '\\' ? 2 : 1;
            continue;
        }
        if (i + 1 < p.size() && is_quantifier(p[i + 1])) {
            end_run();
        } else {
            run += c;
        }
        ++i;
    }
    if (!end_branch()) return std::nullopt;
    return literals;
}

namespace {

// How common a byte is in source code and prose, roughly: lower is rarer.
int commonness(unsigned char c) {
    if (c == ' ' || c == 'e' || c == 't' || c == 'a' || c == 'o' || c == 'i' || c == 'n' || c == 's' ||
        c == 'r')
        return 4;
    if (std::islower(c)) return 3;
    if (c == '_' || c == '(' || c == ')' || c == ';' || c == ',' || c == '.' || std::isdigit(c)) return 2;
    if (std::isupper(c) || std::ispunct(c)) return 1;
    return 0;
}

}  // namespace

LiteralFinder::LiteralFinder(std::string literal) : literal_(std::move(literal)) {
    // The rarest byte, then the rarest other one.
    auto rank = [&](std::size_t i) { return commonness(static_cast<unsigned char>(literal_[i])); };
    for (std::size_t i = 1; i < literal_.size(); ++i)
        if (rank(i) < rank(first_)) first_ = i;
    second_ = first_ == 0 && literal_.size() > 1 ? 1 : 0;
    for (std::size_t i = 0; i < literal_.size(); ++i)
        if (i != first_ && rank(i) < rank(second_)) second_ = i;
}

#if defined(__x86_64__)
namespace {

__attribute__((target("avx2"), always_inline)) inline unsigned candidates(const char* at, std::size_t first,
                                                                          std::size_t second, __m256i a,
                                                                          __m256i b) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + first));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + second));
    return static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(y, b))));
}

// The first block at or after `i` (32 bytes apart, while two loads and the
// literal fit below `end`) holding a candidate: both bytes at their distance.
// Returns the block's candidates as a mask, `i` at the block, or 0 with `i`
// where the scan stopped. No calls inside, so the vectors stay in registers.
__attribute__((target("avx2"), noinline)) unsigned next_candidates(const char* text, std::size_t end,
                                                                   std::size_t& i, char first_byte,
                                                                   char second_byte, std::size_t first,
                                                                   std::size_t second, std::size_t reach) {
    const __m256i a = _mm256_set1_epi8(first_byte);
    const __m256i b = _mm256_set1_epi8(second_byte);
    const auto block = [&](std::size_t at) __attribute__((target("avx2"))) {
        return candidates(text + at, first, second, a, b);
    };
    std::size_t at = i;
    // Two blocks a round while they fit: one test for both.
    for (; at + 32 + reach <= end; at += 64) {
        const unsigned lo = block(at), hi = block(at + 32);
        if (lo | hi) {
            i = lo ? at : at + 32;
            return lo ? lo : hi;
        }
    }
    for (; at + reach <= end; at += 32)
        if (const unsigned mask = block(at)) {
            i = at;
            return mask;
        }
    i = at;
    return 0;
}

// Scans 32 bytes at a time from `from` while two loads and the literal fit.
// Returns where the literal is, or npos with `from` where the scan stopped.
std::size_t scan_avx2(std::string_view text, std::size_t& from, std::string_view lit, std::size_t first,
                      std::size_t second) {
    const std::size_t n = lit.size(), reach = std::max(n, std::max(first, second) + 32);
    std::size_t i = from;
    while (unsigned mask =
               next_candidates(text.data(), text.size(), i, lit[first], lit[second], first, second, reach)) {
        for (; mask; mask &= mask - 1) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (at + n <= text.size() && std::memcmp(text.data() + at, lit.data(), n) == 0) return at;
        }
        i += 32;
    }
    from = i;
    return std::string_view::npos;
}

// Every AVX2 machine has POPCNT too; asked anyway, as the counts use it.
const bool kHaveAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");

using Probe = AnyLiteralFinder::Probe;

// The candidates of a block for K literals at once, each by its two bytes.
template <std::size_t K>
__attribute__((target("avx2"), always_inline)) inline unsigned any_candidates(const char* at,
                                                                              const Probe* probes,
                                                                              const __m256i* a,
                                                                              const __m256i* b) {
    __m256i hits = _mm256_setzero_si256();
    for (std::size_t j = 0; j < K; ++j) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + probes[j].first));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + probes[j].second));
        hits =
            _mm256_or_si256(hits, _mm256_and_si256(_mm256_cmpeq_epi8(x, a[j]), _mm256_cmpeq_epi8(y, b[j])));
    }
    return static_cast<unsigned>(_mm256_movemask_epi8(hits));
}

// next_candidates for K literals in one pass.
template <std::size_t K>
__attribute__((target("avx2"), noinline)) unsigned next_any_candidates(const char* text, std::size_t end,
                                                                       std::size_t& i, const Probe* given,
                                                                       std::size_t reach) {
    Probe probes[K];
    __m256i a[K], b[K];
    for (std::size_t j = 0; j < K; ++j) {
        probes[j] = given[j];
        a[j] = _mm256_set1_epi8(given[j].first_byte);
        b[j] = _mm256_set1_epi8(given[j].second_byte);
    }
    const auto block = [&](std::size_t at) __attribute__((target("avx2"))) {
        return any_candidates<K>(text + at, probes, a, b);
    };
    std::size_t at = i;
    for (; at + 32 + reach <= end; at += 64) {
        const unsigned lo = block(at), hi = block(at + 32);
        if (lo | hi) {
            i = lo ? at : at + 32;
            return lo ? lo : hi;
        }
    }
    for (; at + reach <= end; at += 32)
        if (const unsigned mask = block(at)) {
            i = at;
            return mask;
        }
    i = at;
    return 0;
}

// scan_avx2 for several literals: where the first of them is, or npos with
// `from` where the scan stopped.
std::size_t scan_any_avx2(std::string_view text, std::size_t& from, const std::vector<std::string>& literals,
                          const std::vector<Probe>& probes, std::size_t reach) {
    using Next = unsigned (*)(const char*, std::size_t, std::size_t&, const Probe*, std::size_t);
    const Next next = probes.size() == 2   ? next_any_candidates<2>
                      : probes.size() == 3 ? next_any_candidates<3>
                                           : next_any_candidates<4>;
    std::size_t i = from;
    while (unsigned mask = next(text.data(), text.size(), i, probes.data(), reach)) {
        for (; mask; mask &= mask - 1) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            for (const std::string& lit : literals)
                if (at + lit.size() <= text.size() &&
                    std::memcmp(text.data() + at, lit.data(), lit.size()) == 0)
                    return at;
        }
        i += 32;
    }
    from = i;
    return std::string_view::npos;
}

}  // namespace

std::size_t LiteralFinder::scan(std::string_view text, std::size_t& from) const {
    // Without AVX2 (machines before 2013) memmem does it all.
    return kHaveAvx2 ? scan_avx2(text, from, literal_, first_, second_) : std::string_view::npos;
}
#endif

std::size_t LiteralFinder::find(std::string_view text, std::size_t from) const {
    const std::size_t n = literal_.size();
    if (n == 0 || from > text.size() || text.size() - from < n) return std::string_view::npos;
    auto found = [&](const void* at) {
        return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data())
                  : std::string_view::npos;
    };
    if (n == 1) return found(std::memchr(text.data() + from, literal_[0], text.size() - from));
#if defined(__x86_64__)
    if (const std::size_t at = scan(text, from); at != std::string_view::npos) return at;
#endif
    return found(::memmem(text.data() + from, text.size() - from, literal_.data(), n));
}

// At most this many literals share one pass: more would spill the vectors.
constexpr std::size_t kMaxOnePass = 4;

AnyLiteralFinder::AnyLiteralFinder(const std::vector<std::string>& literals) : literals_(literals) {
    for (const std::string& lit : literals) finders_.emplace_back(lit);
#if defined(__x86_64__)
    const bool none_empty =
        std::none_of(literals.begin(), literals.end(), [](const std::string& l) { return l.empty(); });
    if (kHaveAvx2 && none_empty && literals.size() >= 2 && literals.size() <= kMaxOnePass) {
        for (const LiteralFinder& f : finders_) {
            probes_.push_back({f.first(), f.second(), f.literal()[f.first()], f.literal()[f.second()]});
            reach_ = std::max({reach_, f.literal().size(), std::max(f.first(), f.second()) + 32});
        }
    }
#endif
}

AnyLiteralFinder::Scan::Scan(const AnyLiteralFinder& finder, std::string_view text)
    : finder_(finder), text_(text) {
    if (finder.probes_.empty() && finder.finders_.size() > 1)
        for (const LiteralFinder& f : finder.finders_) next_.push_back(f.find(text, 0));
}

std::size_t AnyLiteralFinder::Scan::find(std::size_t from) {
    constexpr std::size_t npos = std::string_view::npos;
    if (from > text_.size()) return npos;
    const auto& finders = finder_.finders_;
    if (finders.size() == 1) return finders[0].find(text_, from);
    std::size_t best = npos;
#if defined(__x86_64__)
    if (!finder_.probes_.empty()) {
        if (const std::size_t at =
                scan_any_avx2(text_, from, finder_.literals_, finder_.probes_, finder_.reach_);
            at != npos)
            return at;
        // The last bytes, where a block's loads no longer fit.
        for (const LiteralFinder& f : finders) best = std::min(best, f.find(text_, from));
        return best;
    }
#endif
    for (std::size_t j = 0; j < finders.size(); ++j) {
        if (next_[j] != npos && next_[j] < from) next_[j] = finders[j].find(text_, from);
        best = std::min(best, next_[j]);
    }
    return best;
}

#if defined(__x86_64__)
namespace {

// The line feeds of each 64 bytes by their bit mask; a NUL byte makes the
// running minimum zero.
__attribute__((target("avx2,popcnt"))) std::size_t count_avx2(std::string_view text, std::size_t& i,
                                                              bool& nul) {
    const __m256i nl = _mm256_set1_epi8('\n');
    __m256i low = _mm256_set1_epi8(-1);
    std::size_t count = 0;
    for (; text.size() - i >= 64; i += 64) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i + 32));
        const auto lo = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, nl)));
        const auto hi = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(y, nl)));
        count += static_cast<std::size_t>(__builtin_popcountll(lo | static_cast<std::uint64_t>(hi) << 32));
        low = _mm256_min_epu8(low, _mm256_min_epu8(x, y));
    }
    nul = _mm256_movemask_epi8(_mm256_cmpeq_epi8(low, _mm256_setzero_si256())) != 0;
    return count;
}

}  // namespace
#endif

namespace {

std::size_t count_feeds(std::string_view text, bool& nul) {
    std::size_t count = 0, i = 0;
    nul = false;
#if defined(__x86_64__)
    if (kHaveAvx2) count = count_avx2(text, i, nul);
#endif
    for (; i < text.size(); ++i) {
        count += text[i] == '\n';
        nul |= text[i] == '\0';
    }
    return count;
}

}  // namespace

std::size_t count_line_feeds(std::string_view text) {
    bool nul = false;
    return count_feeds(text, nul);
}

std::optional<std::size_t> count_line_feeds_unless_nul(std::string_view text) {
    bool nul = false;
    const std::size_t count = count_feeds(text, nul);
    if (nul) return std::nullopt;
    return count;
}

}  // namespace trelvin::walk
