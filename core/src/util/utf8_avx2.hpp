#pragma once
// UTF-8 checked 32 bytes at a time with AVX2, for the large texts (a note
// of tens of megabytes) where the byte-at-a-time check took a fifth of the
// time. Each byte is judged by the byte before it and its own high half:
// three table lookups whose bits, ANDed, name every error two adjacent bytes
// can show; the third and fourth bytes of long sequences are told from
// stray continuations by the bytes two and three back. Callers check
// have_avx2() first and call these only from functions compiled for AVX2.
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace trelvin::util {

namespace detail {
// The two ways is_valid_utf8 goes, each on its own so the tests can hold
// one to the other: bytes at a time, and 32 at a time (only where
// avx2::have_avx2()).
bool is_valid_utf8_scalar(std::string_view bytes);
bool is_valid_utf8_avx2(std::string_view bytes);
}  // namespace detail

namespace avx2 {

// Whether this processor (and its operating system) runs AVX2 code.
inline bool have_avx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

namespace tables {

// One bit per error a byte can show given the byte before it.
enum : std::uint8_t {
    kTooShort = 1 << 0,   // a lead byte, then no continuation
    kTooLong = 1 << 1,    // ASCII, then a continuation
    kOverlong3 = 1 << 2,  // E0, then 80..9F
    kTooLarge = 1 << 3,   // F4..FF, then 90..BF
    kSurrogate = 1 << 4,  // ED, then A0..BF
    kOverlong2 = 1 << 5,  // C0 or C1, then a continuation
    kOverlong4 = 1 << 6,  // F0, then 80..8F; or F5..FF, then 80..8F
    kTwoConts = 1 << 7,   // a continuation after a continuation: an error unless a long sequence wants it
};

// Each error as the nibbles that show it: a bit per value of the previous
// byte's high half, of its low half, and of this byte's high half.
struct Rule {
    std::uint8_t bit;
    std::uint16_t prev_high, prev_low, high;
};
constexpr std::uint16_t nibbles(unsigned from, unsigned to) {
    std::uint16_t set = 0;
    for (unsigned n = from; n <= to; ++n) set |= static_cast<std::uint16_t>(1u << n);
    return set;
}
constexpr std::uint16_t kAny = 0xFFFF;
constexpr std::uint16_t kAscii = nibbles(0, 7), kCont = nibbles(8, 11), kLead = nibbles(12, 15);
constexpr Rule kRules[] = {
    {kTooShort, kLead, kAny, kAscii | kLead},
    {kTooLong, kAscii, kAny, kCont},
    {kOverlong3, nibbles(14, 14), nibbles(0, 0), nibbles(8, 9)},
    {kTooLarge, nibbles(15, 15), nibbles(4, 15), nibbles(9, 11)},
    {kSurrogate, nibbles(14, 14), nibbles(13, 13), nibbles(10, 11)},
    {kOverlong2, nibbles(12, 12), nibbles(0, 1), kCont},
    {kOverlong4, nibbles(15, 15), nibbles(0, 0) | nibbles(5, 15), nibbles(8, 8)},
    {kTwoConts, kCont, kAny, kCont},
};

enum class Half { PrevHigh, PrevLow, High };
constexpr std::array<std::uint8_t, 16> table(Half half) {
    std::array<std::uint8_t, 16> out{};
    for (unsigned n = 0; n < 16; ++n)
        for (const Rule& rule : kRules) {
            const std::uint16_t set = half == Half::PrevHigh  ? rule.prev_high
                                      : half == Half::PrevLow ? rule.prev_low
                                                              : rule.high;
            if (set & (1u << n)) out[n] |= rule.bit;
        }
    return out;
}
inline constexpr auto kPrevHigh = table(Half::PrevHigh);
inline constexpr auto kPrevLow = table(Half::PrevLow);
inline constexpr auto kHigh = table(Half::High);

// Past these at the end of a block, a sequence goes on into the next one.
inline constexpr auto kLastMax = [] {
    std::array<std::uint8_t, 32> out{};
    out.fill(0xFF);
    out[29] = 0xEF;
    out[30] = 0xDF;
    out[31] = 0xBF;
    return out;
}();

}  // namespace tables

#define TRELVIN_AVX2 __attribute__((target("avx2"), always_inline)) inline

TRELVIN_AVX2 __m256i broadcast_table(const std::array<std::uint8_t, 16>& t) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}

// Blocks of 32 bytes added in order; valid() once the last is in. A text's
// end that is no block's end comes as a last block padded with ASCII.
class Utf8Blocks {
public:
    TRELVIN_AVX2 Utf8Blocks()
        : prev_high_(broadcast_table(tables::kPrevHigh)),
          prev_low_(broadcast_table(tables::kPrevLow)),
          high_(broadcast_table(tables::kHigh)),
          last_max_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tables::kLastMax.data()))),
          error_(_mm256_setzero_si256()),
          prev_(_mm256_setzero_si256()),
          unfinished_(_mm256_setzero_si256()) {}

    TRELVIN_AVX2 void add(__m256i in) {
        if (_mm256_movemask_epi8(in) == 0) {
            // ASCII: wrong only when the block before left a sequence open.
            error_ = _mm256_or_si256(error_, unfinished_);
            unfinished_ = _mm256_setzero_si256();
            prev_ = in;
            return;
        }
        // The previous block's high lane beside this block's low lane, so
        // that shifting within lanes brings the bytes before each byte.
        const __m256i before = _mm256_permute2x128_si256(prev_, in, 0x21);
        const __m256i prev1 = _mm256_alignr_epi8(in, before, 15);
        const __m256i prev2 = _mm256_alignr_epi8(in, before, 14);
        const __m256i prev3 = _mm256_alignr_epi8(in, before, 13);
        const __m256i low4 = _mm256_set1_epi8(0x0F);
        const __m256i special = _mm256_and_si256(
            _mm256_and_si256(
                _mm256_shuffle_epi8(prev_high_, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), low4)),
                _mm256_shuffle_epi8(prev_low_, _mm256_and_si256(prev1, low4))),
            _mm256_shuffle_epi8(high_, _mm256_and_si256(_mm256_srli_epi16(in, 4), low4)));
        // A continuation after a continuation is wanted where the byte two
        // back is E0 or more, or the byte three back F0 or more; its bit
        // cancels there, and where it is wanted but missing it remains.
        const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
        const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
        const __m256i wanted =
            _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
        error_ = _mm256_or_si256(error_, _mm256_xor_si256(special, wanted));
        unfinished_ = _mm256_subs_epu8(in, last_max_);
        prev_ = in;
    }

    // Whether no block so far showed an error; with `at_end`, the last one
    // added also closes every sequence.
    TRELVIN_AVX2 bool valid(bool at_end = true) const {
        const __m256i bad = at_end ? _mm256_or_si256(error_, unfinished_) : error_;
        return _mm256_testz_si256(bad, bad) != 0;
    }

private:
    __m256i prev_high_, prev_low_, high_, last_max_;
    __m256i error_, prev_, unfinished_;
};

#undef TRELVIN_AVX2

}  // namespace avx2

}  // namespace trelvin::util
