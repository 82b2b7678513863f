/*
 * Encodes code points, checks bytes and replaces ill-formed pieces. is_valid_utf8() picks between
 * two checkers that must agree on every input: a scalar loop that skips ASCII in words and leaves
 * the harder cases to decode_utf8(), and an AVX2 loop that feeds Utf8Blocks in text order.
 * from_utf8_lossy() runs that check first and decodes piece by piece only when it fails.
 */
#include "util/utf8.hpp"

#include <cstdint>
#include <cstring>

#include "util/utf8_avx2.hpp"

namespace trelvin::util {

void append_utf8(std::string& out, char32_t c) {
    // Values below 0xD800 pass on one comparison; 0xE000 passes too, while 0xD800 and 0x110000
    // become U+FFFD.
    if (c >= 0xD800 && (c <= 0xDFFF || c > 0x10FFFF)) c = kReplacementChar;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace detail {

bool is_valid_utf8_scalar(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Thirty-two, then eight ASCII bytes at a time: most text checked
        // here is ASCII, with a letter of two bytes now and then.
        while (n - i >= 32) {
            std::uint64_t w[4];
            std::memcpy(w, p + i, 32);
            if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) != 0) break;
            i += 32;
        }
        if (n - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        // Starts at C2 because C0 and C1 could only begin overlong forms; those, and a pair cut
        // short, go on to decode_utf8(), which refuses them.
        if (p[i] >= 0xC2 && p[i] <= 0xDF && n - i >= 2 && (p[i + 1] & 0xC0) == 0x80) {
            i += 2;
            continue;
        }
        auto c = decode_utf8(bytes, i);
        if (!c) return false;
        i += c->length;
    }
    return true;
}

__attribute__((target("avx2"))) bool is_valid_utf8_avx2(std::string_view bytes) {
    const char* p = bytes.data();
    const std::size_t n = bytes.size();
    avx2::Utf8Blocks blocks;
    std::size_t i = 0;
    // The check inside passes false because a sequence may still be open at a block's end and be
    // completed by the next block.
    for (; n - i >= 32; i += 32) {
        blocks.add(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
        // Now and then, so that a binary file is refused soon.
        if ((i & 4095) == 0 && !blocks.valid(false)) return false;
    }
    if (i < n) {
        // Copied so that the load never reads past the text; a sequence cut off by the end meets a
        // space and shows as an error.
        char last[32];
        std::memset(last, ' ', sizeof last);
        std::memcpy(last, p + i, n - i);
        blocks.add(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(last)));
    }
    return blocks.valid();
}

}  // namespace detail

bool is_valid_utf8(std::string_view bytes) {
    if (bytes.size() >= 64 && avx2::have_avx2()) return detail::is_valid_utf8_avx2(bytes);
    return detail::is_valid_utf8_scalar(bytes);
}

std::string from_utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        auto c = decode_utf8(bytes, i);
        if (c) {
            out.append(bytes.substr(i, c->length));
            i += c->length;
        } else {
            // In E2 82 41 the first two bytes become one U+FFFD and the 41 is kept.
            out += kReplacementUtf8;
            i += c.error().length;
        }
    }
    return out;
}

}  // namespace trelvin::util
