#include "util/base64.hpp"

#include <fmt/format.h>
#include <immintrin.h>

#include <array>
#include <cstdint>

#include "util/utf8_avx2.hpp"

namespace trelvin::util {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> make_table(const char* alphabet) {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto kStandardTable = make_table(kStandard);
constexpr auto kUrlSafeTable = make_table(kUrlSafe);

bool is_url_safe(Base64 v) { return v == Base64::UrlSafe || v == Base64::UrlSafeNoPad; }
bool is_padded(Base64 v) { return v == Base64::Standard || v == Base64::UrlSafe; }

// 24 bytes to 32 characters at a time (Muła and Lemire's method): each lane
// spreads 12 bytes over 16 words of 6 bits, then one table lookup per
// range turns values into the alphabet. Reads 28 bytes per block; answers
// how many bytes it encoded (a multiple of 3), the rest is the caller's.
__attribute__((target("avx2"))) std::size_t encode_avx2(const unsigned char* in, std::size_t n, char* out,
                                                        bool url) {
    const __m256i spread = _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1, 10, 11, 9, 10,
                                           7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    // The offset from a value to its character, by range: A-Z, a-z, ten of
    // 0-9, then the two characters that differ between the alphabets.
    const char c62 = url ? -17 : -19, c63 = url ? 32 : -16;
    const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, c62, c63, 0, 0,
                                             65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, c62, c63, 0, 0);
    std::size_t i = 0;
    for (; i + 28 <= n; i += 24, out += 32) {
        __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12)), 1);
        v = _mm256_shuffle_epi8(v, spread);
        const __m256i hi = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0FC0FC00)),
                                              _mm256_set1_epi32(0x04000040));
        const __m256i lo = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003F03F0)),
                                              _mm256_set1_epi32(0x01000010));
        v = _mm256_or_si256(hi, lo);
        __m256i range = _mm256_subs_epu8(v, _mm256_set1_epi8(51));
        range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(v, _mm256_set1_epi8(25)));
        v = _mm256_add_epi8(v, _mm256_shuffle_epi8(offsets, range));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    }
    return i;
}

// 0xFF in each byte of `c` from `lo` to `hi`; bytes from 0x80 up compare as
// negative and fall outside every ASCII range.
__attribute__((target("avx2"), always_inline)) inline __m256i between(__m256i c, char lo, char hi) {
    return _mm256_and_si256(_mm256_cmpgt_epi8(c, _mm256_set1_epi8(static_cast<char>(lo - 1))),
                            _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(hi + 1)), c));
}

// 32 characters to 24 bytes at a time, while `out` has 32 bytes of room.
// Stops before a block holding a character outside the alphabet, which the
// scalar loop then reports. Answers how many characters it decoded.
__attribute__((target("avx2"))) std::size_t decode_avx2(const unsigned char* in, std::size_t n,
                                                        unsigned char* out, std::size_t room, bool url) {
    const char s62 = url ? '-' : '+', s63 = url ? '_' : '/';
    std::size_t i = 0, o = 0;
    for (; i + 32 <= n && o + 32 <= room; i += 32, o += 24) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i upper = between(c, 'A', 'Z'), lower = between(c, 'a', 'z'),
                      digit = between(c, '0', '9');
        const __m256i is62 = _mm256_cmpeq_epi8(c, _mm256_set1_epi8(s62));
        const __m256i is63 = _mm256_cmpeq_epi8(c, _mm256_set1_epi8(s63));
        const __m256i valid = _mm256_or_si256(
            _mm256_or_si256(_mm256_or_si256(upper, lower), _mm256_or_si256(digit, is62)), is63);
        if (_mm256_movemask_epi8(valid) != -1) break;
        __m256i delta = _mm256_and_si256(upper, _mm256_set1_epi8(-65));
        delta = _mm256_or_si256(delta, _mm256_and_si256(lower, _mm256_set1_epi8(-71)));
        delta = _mm256_or_si256(delta, _mm256_and_si256(digit, _mm256_set1_epi8(4)));
        delta = _mm256_or_si256(delta, _mm256_and_si256(is62, _mm256_set1_epi8(static_cast<char>(62 - s62))));
        delta = _mm256_or_si256(delta, _mm256_and_si256(is63, _mm256_set1_epi8(static_cast<char>(63 - s63))));
        __m256i v = _mm256_add_epi8(c, delta);
        // Pairs of 6 bits into 12, pairs of 12 into 24, then the three
        // bytes of each word in order and the two lanes side by side.
        v = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
        v = _mm256_madd_epi16(v, _mm256_set1_epi32(0x00011000));
        v = _mm256_shuffle_epi8(v, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                                    1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
        v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), v);
    }
    return i;
}

}  // namespace

std::string base64_encode(std::string_view bytes, Base64 variant) {
    std::string out;
    base64_append(out, bytes, variant);
    return out;
}

void base64_append(std::string& out, std::string_view bytes, Base64 variant) {
    const char* alphabet = is_url_safe(variant) ? kUrlSafe : kStandard;
    const std::size_t rest = bytes.size() % 3;
    const std::size_t tail = rest == 0 ? 0 : is_padded(variant) ? 4 : rest + 1;
    const std::size_t start = out.size();
    const std::size_t size = start + bytes.size() / 3 * 4 + tail;
    // Written through a pointer, not appended per character: a frame of
    // megabytes is encoded on every send.
    out.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
    char* o = out.data() + start;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    if (bytes.size() >= 28 && avx2::have_avx2()) {
        i = encode_avx2(p, bytes.size(), o, is_url_safe(variant));
        o += i / 3 * 4;
    }
    for (; i + 3 <= bytes.size(); i += 3, o += 4) {
        std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
        o[0] = alphabet[(v >> 18) & 63];
        o[1] = alphabet[(v >> 12) & 63];
        o[2] = alphabet[(v >> 6) & 63];
        o[3] = alphabet[v & 63];
    }
    if (rest > 0) {
        std::uint32_t v = std::uint32_t{p[i]} << 16;
        if (rest == 2) v |= std::uint32_t{p[i + 1]} << 8;
        *o++ = alphabet[(v >> 18) & 63];
        *o++ = alphabet[(v >> 12) & 63];
        if (rest == 2) *o++ = alphabet[(v >> 6) & 63];
        if (is_padded(variant))
            for (std::size_t k = rest; k < 3; ++k) *o++ = '=';
    }
}

std::string base64_fault_text(const Base64Fault& fault) {
    switch (fault.kind) {
        case Base64Fault::Kind::Symbol:
            return fmt::format("Invalid base64 symbol {}, offset {}.", fault.byte, fault.offset);
        case Base64Fault::Kind::Length:
            return fmt::format("Invalid base64 input length: {}", fault.length);
        case Base64Fault::Kind::Padding:
            return "Invalid base64 padding";
        case Base64Fault::Kind::LastSymbol:
            return fmt::format("Invalid base64 last symbol {}, offset {}.", fault.byte, fault.offset);
    }
    return "Invalid base64";
}

std::expected<std::string, std::string> base64_decode(std::string_view text, Base64 variant) {
    auto bytes = base64_decode_checked(text, variant);
    if (!bytes) return std::unexpected(base64_fault_text(bytes.error()));
    return std::move(*bytes);
}

std::expected<std::string, Base64Fault> base64_decode_checked(std::string_view text, Base64 variant) {
    using Kind = Base64Fault::Kind;
    const auto& table = is_url_safe(variant) ? kUrlSafeTable : kStandardTable;
    // The final run of "=" is padding; any other "=" is a stray symbol.
    std::size_t data_len = text.size();
    while (data_len > 0 && text[data_len - 1] == '=') --data_len;
    const std::size_t pads = text.size() - data_len;
    auto first_invalid = [&]() -> std::unexpected<Base64Fault> {
        for (std::size_t i = 0;; ++i)
            if (table[static_cast<unsigned char>(text[i])] < 0)
                return std::unexpected(Base64Fault{Kind::Symbol, static_cast<unsigned char>(text[i]), i, 0});
    };

    std::size_t groups = data_len / 4;
    const std::size_t rest = data_len % 4;
    const std::size_t size = groups * 3 + (rest == 0 ? 0 : rest - 1);
    std::string out;
    out.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (groups >= 16 && avx2::have_avx2()) {
        const std::size_t done = decode_avx2(t, groups * 4, o, size, is_url_safe(variant));
        t += done;
        o += done / 4 * 3;
        groups -= done / 4;
    }
    // Four characters at a time; a negative entry marks a character outside
    // the alphabet, found again below for its offset.
    for (std::size_t g = 0; g < groups; ++g, t += 4, o += 3) {
        const int a = table[t[0]], b = table[t[1]], c = table[t[2]], d = table[t[3]];
        if ((a | b | c | d) < 0) return first_invalid();
        const auto v = static_cast<std::uint32_t>((a << 18) | (b << 12) | (c << 6) | d);
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
    }
    std::uint32_t acc = 0;
    for (std::size_t k = 0; k < rest; ++k) {
        const int v = table[t[k]];
        if (v < 0) return first_invalid();
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
    }
    if (rest == 1) return std::unexpected(Base64Fault{Kind::Length, 0, 0, text.size()});
    // A padded text pads exactly what its last group lacks; an unpadded one
    // has none.
    const std::size_t wanted = is_padded(variant) ? (4 - rest) % 4 : 0;
    if (pads != wanted) return std::unexpected(Base64Fault{Kind::Padding, 0, 0, 0});
    if (rest > 0) {
        // The last character may carry bits beyond the data; they must be
        // zero, or two texts would decode to the same bytes.
        const int bits = rest == 2 ? 4 : 2;
        if ((acc & ((1u << bits) - 1)) != 0)
            return std::unexpected(Base64Fault{
                Kind::LastSymbol, static_cast<unsigned char>(text[data_len - 1]), data_len - 1, 0});
        acc >>= bits;
        if (rest == 3) *o++ = static_cast<unsigned char>(acc >> 8);
        *o++ = static_cast<unsigned char>(acc);
    }
    return out;
}

}  // namespace trelvin::util
