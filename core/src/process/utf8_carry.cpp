#include "process/utf8_carry.hpp"

#include "util/utf8.hpp"

namespace trelvin::process {
namespace {

// Appends the decoded text of `in` to `out` and returns how many bytes were
// used. Unless `final`, an incomplete sequence at the end is left unused.
// Invalid input is replaced per maximal subpart (as the Unicode standard
// recommends): one U+FFFD for each longest prefix of a well-formed sequence.
std::size_t decode_into(std::string_view in, std::string& out, bool final) {
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        if (static_cast<unsigned char>(in[i]) < 0x80) {
            std::size_t j = i + 1;
            while (j < n && static_cast<unsigned char>(in[j]) < 0x80) ++j;
            out.append(in.substr(i, j - i));
            i = j;
            continue;
        }
        auto c = util::decode_utf8(in, i);
        if (c) {
            out.append(in.substr(i, c->length));
            i += c->length;
            continue;
        }
        if (c.error().truncated && !final) return i;
        out.append(util::kReplacementUtf8);
        i += c.error().length;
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
