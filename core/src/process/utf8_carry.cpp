#include "process/utf8_carry.hpp"

namespace trelvin::process {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Appends the decoded text of `in` to `out` and returns how many bytes were
// used. Unless `final`, an incomplete sequence at the end is left unused.
// Invalid input is replaced per maximal subpart (as the Unicode standard
// recommends): one U+FFFD for each longest prefix of a well-formed sequence.
std::size_t decode_into(std::string_view in, std::string& out, bool final) {
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            std::size_t j = i + 1;
            while (j < n && static_cast<unsigned char>(in[j]) < 0x80) ++j;
            out.append(in.substr(i, j - i));
            i = j;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;  // overlong
            if (b == 0xED) hi = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;  // overlong
            if (b == 0xF4) hi = 0x8F;  // beyond U+10FFFF
        } else {
            out.append(kReplacement);
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j < len; ++j) {
            if (i + j >= n) {
                if (!final) return i;
                break;
            }
            const auto c = static_cast<unsigned char>(in[i + j]);
            if (c < (j == 1 ? lo : 0x80) || c > (j == 1 ? hi : 0xBF)) break;
        }
        if (j == len)
            out.append(in.substr(i, len));
        else
            out.append(kReplacement);
        i += j;
    }
    return n;
}

}  // namespace

std::string Utf8Carry::feed(std::string_view chunk) {
    std::string out;
    if (!pending_.empty()) {
        // Finish the carried sequence with the chunk's first bytes only, so a
        // large chunk is not copied.
        std::string head = pending_ + std::string(chunk.substr(0, 3));
        std::size_t used = decode_into(head, out, false);
        if (used < pending_.size()) {
            pending_ = head.substr(used);
            return out;
        }
        chunk.remove_prefix(used - pending_.size());
        pending_.clear();
    }
    std::size_t used = decode_into(chunk, out, false);
    pending_.assign(chunk.substr(used));
    return out;
}

std::string Utf8Carry::finish() {
    std::string out;
    decode_into(pending_, out, true);
    pending_.clear();
    return out;
}

}  // namespace trelvin::process
