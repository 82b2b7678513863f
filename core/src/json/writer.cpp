#include "json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "json/bytes.hpp"
#include "json/in_place.hpp"
#include "json/written.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "util/utf8_avx2.hpp"

namespace trelvin::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_f64(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buf[40];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    (void)ec;
    // buf holds [-]d[.ddd]e(+|-)xx: split it into sign, digits and exponent.
    const char* p = buf;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    char digits[20];
    int length = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits[length++] = *p;
    ++p;
    int exponent = 0;
    std::from_chars(*p == '+' ? p + 1 : p, end, exponent);
    if (length == 1 && digits[0] == '0') {
        out += "0.0";
        return;
    }
    // value = digits * 10^k; kk is the position of the decimal point.
    int k = exponent - (length - 1);
    int kk = length + k;
    if (k >= 0 && kk <= 16) {
        out.append(digits, length);
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out.append(digits, kk);
        out += '.';
        out.append(digits + kk, length - kk);
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(digits, length);
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits + 1, length - 1);
        }
        out += 'e';
        char exp_buf[8];
        auto r = std::to_chars(exp_buf, exp_buf + sizeof exp_buf, kk - 1);
        out.append(exp_buf, r.ptr);
    }
}

// Bytes that a JSON string cannot hold as they are.
constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

class Writer {
public:
    explicit Writer(bool pretty, std::size_t limit = std::string::npos) : pretty_(pretty), limit_(limit) {}

    bool write(const ordered_json& v, int depth) {
        switch (v.type()) {
            case ordered_json::value_t::null:
                out_ += "null";
                return true;
            case ordered_json::value_t::boolean:
                out_ += v.get<bool>() ? "true" : "false";
                return true;
            case ordered_json::value_t::number_integer:
                append_integer(v.get<std::int64_t>());
                return true;
            case ordered_json::value_t::number_unsigned:
                append_integer(v.get<std::uint64_t>());
                return true;
            case ordered_json::value_t::number_float:
                append_f64(out_, v.get<double>());
                return true;
            case ordered_json::value_t::string:
                if (append_string(out_, v.get_ref<const std::string&>())) return true;
                error_ = "text is not valid UTF-8";
                return false;
            case ordered_json::value_t::array:
                return write_array(v.get_ref<const ordered_json::array_t&>(), depth);
            case ordered_json::value_t::object:
                return write_object(v.get_ref<const ordered_json::object_t&>(), depth);
            case ordered_json::value_t::binary:
                if (is_written_json(v) && !pretty_) {
                    const auto& bytes = v.get_binary();
                    out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                    return true;
                }
                break;
            case ordered_json::value_t::discarded:
                break;
        }
        error_ = "binary data has no JSON form";
        return false;
    }

    std::string out_;
    std::string error_;

private:
    template <typename I>
    void append_integer(I i) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, i);
        out_.append(buf, r.ptr);
    }

    void line_break(int depth) {
        if (!pretty_) return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    }

    bool write_array(const ordered_json::array_t& a, int depth) {
        if (a.empty()) {
            out_ += "[]";
            return true;
        }
        out_ += '[';
        bool first = true;
        for (const auto& e : a) {
            if (past_limit()) return true;
            if (!first) out_ += ',';
            first = false;
            line_break(depth + 1);
            if (!write(e, depth + 1)) return false;
        }
        line_break(depth);
        out_ += ']';
        return true;
    }

    bool write_object(const ordered_json::object_t& o, int depth) {
        if (o.empty()) {
            out_ += "{}";
            return true;
        }
        out_ += '{';
        bool first = true;
        for (const auto& [key, value] : o) {
            if (past_limit()) return true;
            if (!first) out_ += ',';
            first = false;
            line_break(depth + 1);
            if (!append_string(out_, key)) {
                error_ = "text is not valid UTF-8";
                return false;
            }
            out_ += pretty_ ? ": " : ":";
            if (!write(value, depth + 1)) return false;
        }
        line_break(depth);
        out_ += '}';
        return true;
    }

    // Once the text is longer than the limit, the rest is left unwritten.
    bool past_limit() const { return out_.size() > limit_; }

    bool pretty_;
    std::size_t limit_;
};

WriteResult<std::string> write_form(const ordered_json& value, bool pretty,
                                    std::size_t limit = std::string::npos) {
    Writer w(pretty, limit);
    if (!w.write(value, 0)) return std::unexpected(WriteError(std::move(w.error_)));
    return std::move(w.out_);
}

}  // namespace

bool append_string(std::string& out, std::string_view text) {
    // One pass checks the UTF-8 and finds what needs escaping; a plain ASCII
    // word of eight bytes needs neither.
    const std::size_t start = out.size();
    out += '"';
    const char* const end = text.data() + text.size();
    const char* p = text.data();
    const char* run = p;
    while (p < end) {
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (detail::any_special(w)) break;
            p += 8;
        }
        if (p == end) break;
        auto c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            auto ch = util::decode_utf8(std::string_view(p, static_cast<std::size_t>(end - p)));
            if (!ch) {
                out.resize(start);
                return false;
            }
            p += ch->length;
            continue;
        }
        if (!needs_escape(c)) {
            ++p;
            continue;
        }
        out.append(run, p);
        run = ++p;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xf];
        }
    }
    out.append(run, end);
    out += '"';
    return true;
}

namespace {

// The length of an ASCII byte in a JSON string.
std::size_t escape_length(unsigned char c) {
    switch (c) {
        case '"':
        case '\\':
        case '\b':
        case '\t':
        case '\n':
        case '\f':
        case '\r':
            return 2;
        default:
            return c < 0x20 ? 6 : 1;
    }
}

// Writes the escape of `c` ending just before `end`; where it begins.
char* put_escape_before(char* end, unsigned char c) {
    const char* short_form = nullptr;
    switch (c) {
        case '"':
            short_form = "\\\"";
            break;
        case '\\':
            short_form = "\\\\";
            break;
        case '\b':
            short_form = "\\b";
            break;
        case '\t':
            short_form = "\\t";
            break;
        case '\n':
            short_form = "\\n";
            break;
        case '\f':
            short_form = "\\f";
            break;
        case '\r':
            short_form = "\\r";
            break;
        default:
            break;
    }
    if (short_form != nullptr) {
        end -= 2;
        std::memcpy(end, short_form, 2);
        return end;
    }
    end -= 6;
    std::memcpy(end, "\\u00", 4);
    end[4] = kHex[c >> 4];
    end[5] = kHex[c & 0xf];
    return end;
}

#ifdef __SSE2__
// A bit for each of the sixteen bytes at `p` that needs an escape, and with
// `multi_byte` for each byte of a character of several bytes too.
unsigned special_bytes(const unsigned char* p, bool multi_byte) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed, bytes from 0x80 up are below the space as well.
    __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    if (!multi_byte) low = _mm_and_si128(low, _mm_cmpgt_epi8(v, _mm_set1_epi8(-1)));
    const __m128i marked = _mm_or_si128(
        low, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    return static_cast<unsigned>(_mm_movemask_epi8(marked));
}
#endif

// count_growth (below) 32 bytes at a time.
__attribute__((target("avx2"))) bool count_growth_avx2(const unsigned char* p, std::size_t n,
                                                       std::size_t& grows) {
    util::avx2::Utf8Blocks utf8;
    // A control byte maps to itself here when it has a short escape.
    const __m256i short_escapes =
        _mm256_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, 8, 9, 10, -128, 12, 13, -128, -128,
                         -128, -128, -128, -128, -128, -128, -128, -128, 8, 9, 10, -128, 12, 13, -128, -128);
    std::size_t added = 0;
    const auto block = [&](__m256i v) __attribute__((target("avx2"), always_inline)) {
        utf8.add(v);
        const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v);
        const __m256i marked =
            _mm256_or_si256(control, _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')),
                                                     _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))));
        const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(marked));
        if (mask == 0) return;
        added += static_cast<std::size_t>(__builtin_popcount(mask));
        // A \u00XX escape adds four bytes more than a short one.
        const __m256i long_form =
            _mm256_andnot_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(short_escapes, v), v), control);
        added += 4 * static_cast<std::size_t>(
                         __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(long_form))));
    };
    std::size_t i = 0;
    for (; n - i >= 32; i += 32) block(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    if (i < n) {
        unsigned char last[32];
        std::memset(last, ' ', sizeof last);
        std::memcpy(last, p + i, n - i);
        block(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(last)));
    }
    grows = added;
    return utf8.valid();
}

// Moves the text's end, from `i` down, to its escaped form ending at `end`,
// 32 bytes at a time; returns where it stopped, with `end` there, for the
// rest to go the portable way. Each run of plain bytes is stored as the 32
// bytes that end it, the ones in front landing where later output goes: they
// reach no byte still to be read while the escapes below the block add at
// least 31 bytes, asked here as 64 more than a block's own most (160).
__attribute__((target("avx2"))) std::size_t place_avx2(char* base, std::size_t i, char*& end) {
    // The second byte of each short escape, by the byte escaped; a table
    // rather than a switch, whose jumps the mix of quotes and line feeds
    // kept mispredicting.
    static constexpr auto kSecond = [] {
        std::array<char, 0x80> second{};
        for (const char* pair : {"\"\"", "\\\\", "\bb", "\tt", "\nn", "\ff", "\rr"})
            second[static_cast<unsigned char>(pair[0])] = pair[1];
        return second;
    }();
    constexpr std::ptrdiff_t kAhead = 64 + 160;
    const __m256i last_control = _mm256_set1_epi8(0x1F);
    char* out = end;
    while (i >= 64 && (out - base) - static_cast<std::ptrdiff_t>(i) > kAhead) {
        const char* block = base + i - 32;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
        const __m256i marked = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(v, last_control), v),
                                               _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')),
                                                               _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))));
        auto mask = static_cast<unsigned>(_mm256_movemask_epi8(marked));
        unsigned high = 32;
        while (mask != 0) {
            const unsigned at = 31u - static_cast<unsigned>(__builtin_clz(mask));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out - 32),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + high - 32)));
            out -= high - at - 1;
            const auto c = static_cast<unsigned char>(block[at]);
            if (const char second = kSecond[c]; second != 0) {
                out -= 2;
                out[0] = '\\';
                out[1] = second;
            } else {
                out = put_escape_before(out, c);
            }
            high = at;
            mask &= ~(1u << at);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out - 32),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + high - 32)));
        out -= high;
        i -= 32;
    }
    end = out;
    return i;
}

// What the escapes add to the text's length, with the UTF-8 check in the
// same pass; false when the text is not UTF-8.
bool count_growth(const std::string& text, std::size_t& grows) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
#ifdef __SSE2__
        if (n - i >= 16) {
            // Sixteen bytes at once; past them to the first that is special.
            const unsigned mask = special_bytes(p + i, true);
            if (mask == 0) {
                i += 16;
                continue;
            }
            i += static_cast<std::size_t>(__builtin_ctz(mask));
        }
#endif
        if (n - i >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (!detail::any_special(w)) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (c < 0x20 || c == '"' || c == '\\') grows += escape_length(c) - 1;
            ++i;
        } else if (c >= 0xC2 && c <= 0xDF && n - i >= 2 && (p[i + 1] & 0xC0) == 0x80) {
            i += 2;
        } else {
            auto ch = util::decode_utf8(text, i);
            if (!ch) return false;
            i += ch->length;
        }
    }
    return true;
}

bool string_in_place(std::string& text, bool vectors) {
    // One pass checks the UTF-8 and counts what the escapes add.
    const std::size_t n = text.size();
    std::size_t grows = 0;
    if (!(vectors ? count_growth_avx2(reinterpret_cast<const unsigned char*>(text.data()), n, grows)
                  : count_growth(text, grows)))
        return false;
    // Then the text moves to its place from the end backwards, each run of
    // plain bytes at once, so nothing is overwritten before it is moved.
    text.resize(n + grows + 2);
    char* const base = text.data();
    char* out = base + n + grows + 1;
    *out = '"';
    std::size_t i = vectors ? place_avx2(base, n, out) : n;
    std::size_t run_end = i;
    while (i > 0) {
#ifdef __SSE2__
        if (i >= 16) {
            const unsigned mask = special_bytes(reinterpret_cast<const unsigned char*>(base) + i - 16, false);
            if (mask == 0) {
                i -= 16;
                continue;
            }
            // Just past the last byte to escape among them.
            i = i - 16 + static_cast<std::size_t>(32 - __builtin_clz(mask));
        }
#endif
        if (i >= 8) {
            std::uint64_t w;
            std::memcpy(&w, base + i - 8, 8);
            if (!detail::any_to_escape(w)) {
                i -= 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(base[--i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        const std::size_t run = run_end - (i + 1);
        out -= run;
        std::memmove(out, base + i + 1, run);
        out = put_escape_before(out, c);
        run_end = i;
    }
    out -= run_end;
    std::memmove(out, base, run_end);
    *--out = '"';
    return true;
}

}  // namespace

bool make_string_in_place(std::string& text) {
    // Short texts are not worth the vector set-up.
    return string_in_place(text, text.size() >= 64 && util::avx2::have_avx2());
}

namespace detail {
bool make_string_in_place_portable(std::string& text) { return string_in_place(text, false); }
}  // namespace detail

WriteResult<std::string> write_compact(const ordered_json& value) { return write_form(value, false); }

namespace {
// Marks the binary values that hold written JSON text.
constexpr std::uint64_t kWrittenJsonSubtype = 0x4A53;
}  // namespace

ordered_json written_json(std::string text) {
    ordered_json::binary_t::container_type bytes(text.begin(), text.end());
    return ordered_json::binary(std::move(bytes), kWrittenJsonSubtype);
}

ordered_json written_json(std::vector<std::uint8_t> bytes) {
    return ordered_json::binary(std::move(bytes), kWrittenJsonSubtype);
}

bool is_written_json(const ordered_json& value) {
    if (!value.is_binary()) return false;
    const auto& bytes = value.get_binary();
    return bytes.has_subtype() && bytes.subtype() == kWrittenJsonSubtype;
}

ordered_json expand_written(ordered_json value) {
    if (!is_written_json(value)) return value;
    const auto& bytes = value.get_binary();
    ordered_json tree = ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
    return tree.is_discarded() ? ordered_json() : tree;
}

WriteResult<std::string> write_pretty(const ordered_json& value) { return write_form(value, true); }

WriteResult<std::string> write_pretty_beginning(const ordered_json& value, std::size_t limit) {
    return write_form(value, true, limit);
}

std::string format_f64(double value) {
    std::string out;
    append_f64(out, value);
    return out;
}

}  // namespace trelvin::json
