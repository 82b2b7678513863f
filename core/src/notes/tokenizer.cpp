/*
 * Loads a tokenizer's JSON file and turns text into token ids with sentencepiece's Unigram
 * lattice. The readers accept just one shape of pipeline and throw LoadError for anything else;
 * the vocabulary they return is written out as a sentencepiece model in memory. Encoding cuts the
 * text at raw added tokens, puts each stretch through the character map and the collapse of
 * spaces, cuts it again at normalized added tokens and gives the rest to the lattice as words.
 * These steps append to one id vector under one cap. A piece's position in the vocabulary is its
 * id, so that order must survive from the file to the model.
 */
#include "notes/tokenizer.hpp"

#include <sentencepiece_processor.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <unordered_set>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace trelvin::notes {

namespace {

using json::ordered_json;

// The real model's file is about 17 MB; a much larger one is not a tokenizer.
constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;
// Checked before the pieces are reserved; it also keeps the vocabulary's size, and the one extra
// piece after it, within the int and int32 the sentencepiece side uses.
constexpr std::size_t kMaxVocab = std::size_t{1} << 21;
// Each is tried wherever its first byte stands in a text.
constexpr std::size_t kMaxAddedTokens = 1024;
constexpr std::string_view kMetaspace = "\xE2\x96\x81";  // U+2581

// A token of added_tokens: found in the text before the Unigram model sees
// it and given its id whole.
struct AddedToken {
    // Never empty once read_added has returned it: loading indexes the first-byte tables by
    // content[0].
    std::string content;
    std::int64_t id = 0;
    bool lstrip = false;
    bool rstrip = false;
    // Chooses the list the token joins: false matches it in the raw text, true in text already
    // mapped and collapsed.
    bool normalized = false;
};

// The precompiled character map: a double-array trie (darts-clone layout)
// from character sequences to their replacements, as the reference reads
// it. Its blob is the trie's size (4 bytes, little-endian), the trie's
// 32-bit units, then the replacements, each ended by a zero byte.
class CharsMap {
public:
    // A blob that starts 08 00 00 00 has 8 bytes of trie, so two units, and its replacements start
    // at byte 12. The size must be a non-zero multiple of 4 that fits in the blob; first_prefix
    // counts on at least one unit when it reads the root.
    static std::optional<CharsMap> parse(std::string_view blob) {
        if (blob.size() < 4) return std::nullopt;
        std::uint32_t trie_bytes = 0;
        for (int i = 0; i < 4; ++i)
            trie_bytes |= std::uint32_t{static_cast<unsigned char>(blob[i])} << (8 * i);
        // The subtraction cannot wrap, since blobs under 4 bytes have already been turned away.
        if (trie_bytes == 0 || trie_bytes % 4 != 0 || trie_bytes > blob.size() - 4) return std::nullopt;
        CharsMap map;
        map.units_.resize(trie_bytes / 4);
        std::memcpy(map.units_.data(), blob.data() + 4, trie_bytes);
        // The units were copied as little-endian bytes, so a big-endian host has to swap each one
        // before its bit fields mean anything.
        if constexpr (std::endian::native == std::endian::big) {
            for (auto& u : map.units_) u = std::byteswap(u);
        }
        map.replacements_ = std::string(blob.substr(4 + trie_bytes));
        return map;
    }

    // The replacement of the shortest key that starts `text` (what the
    // reference takes, even where a longer key also matches).
    std::optional<std::string_view> first_prefix(std::string_view text) const {
        // `pos` holds the base of the current node's children; a child stands at that base XOR its
        // byte. The returned view points into replacements_, so it lives no longer than the map.
        // An empty replacement is still a match and deletes the text, unlike nullopt, which leaves
        // it as it was.
        std::size_t pos = 0;
        std::uint32_t unit = units_[0];
        pos ^= offset(unit);
        for (char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            // A zero byte ends a key in this trie, so no match can run through one.
            if (c == 0) break;
            pos ^= c;
            if (pos >= units_.size()) return std::nullopt;
            unit = units_[pos];
            // A unit's low 8 bits are its label. Bit 31 is kept in the comparison because it marks
            // a value unit, which must not pass for a child with the same low byte.
            if ((unit & ((1U << 31) | 0xFF)) != c) return std::nullopt;
            pos ^= offset(unit);
            if (pos >= units_.size()) return std::nullopt;
            // Bit 8 says a key ends here; its value unit then stands at the children's base, and
            // the low 31 bits are a byte position in replacements_. Returning at once is what
            // makes the shortest key win.
            if ((unit >> 8) & 1) {
                const std::size_t at = units_[pos] & ((1U << 31) - 1);
                if (at >= replacements_.size()) return std::nullopt;
                const auto rest = std::string_view(replacements_).substr(at);
                // Without a closing zero byte find gives npos, and the minimum makes the
                // replacement run to the end of the data.
                return rest.substr(0, std::min(rest.find('\0'), rest.size()));
            }
        }
        return std::nullopt;
    }

private:
    // Bit 9 of the unit makes the shift 8 instead of 0, so an offset too large for the field's 22
    // bits is stored divided by 256: a field of 3 means 3 without that bit and 768 with it.
    static std::size_t offset(std::uint32_t unit) { return (unit >> 10) << ((unit & (1U << 9)) >> 6); }
    std::vector<std::uint32_t> units_;
    std::string replacements_;
};

// One grapheme iterator per thread: ICU's iterators are not shared.
icu::BreakIterator* graphemes() {
    // Made at a thread's first call and kept until the thread ends. A failure is kept as well: the
    // initializer runs once, so that thread gets null from then on.
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return it.get();
}

// `text` through the character map the way the reference applies it: each
// grapheme shorter than 6 bytes is replaced whole when a key starts it;
// otherwise each character is looked up alone.
bool apply_charsmap(const CharsMap& map, std::string_view text, std::string& out) {
    auto* it = graphemes();
    if (!it) return false;
    UErrorCode status = U_ZERO_ERROR;
    // Opened as UTF-8, the text is indexed in bytes, so the boundaries the iterator returns can
    // slice `text` directly without a conversion from UTF-16 positions.
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return false;
    it->setText(ut, status);
    if (U_FAILURE(status)) {
        utext_close(ut);
        return false;
    }
    // Steps over one lead byte and its continuation bytes at a time; a character without a
    // replacement is copied unchanged.
    auto by_char = [&](std::string_view g) {
        for (std::size_t i = 0; i < g.size();) {
            std::size_t n = 1;
            while (i + n < g.size() && util::is_utf8_continuation(g[i + n])) ++n;
            const auto part = g.substr(i, n);
            if (auto r = map.first_prefix(part)) {
                out += *r;
            } else {
                out += part;
            }
            i += n;
        }
    };
    std::int32_t start = it->first();
    for (std::int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        const auto g = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        if (g.size() < 6) {
            // The key may cover only the beginning of the grapheme; the rest goes with it, since
            // the replacement stands for the whole. For "e" with a combining accent (3 bytes), a
            // key for "e" alone would drop the accent.
            if (auto r = map.first_prefix(g)) {
                out += *r;
                continue;
            }
        }
        by_char(g);
    }
    it->setText(icu::UnicodeString());
    utext_close(ut);
    return true;
}

// The few protobuf wire forms a sentencepiece model needs.
class ProtoWriter {
public:
    void varint(std::uint32_t field, std::uint64_t value) {
        key(field, 0);
        raw_varint(value);
    }
    // A negative value is sign-extended to 64 bits first, as protobuf wants for int32, so -1 takes
    // ten bytes.
    void int32(std::uint32_t field, std::int32_t value) {
        varint(field, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
    }
    void fixed32(std::uint32_t field, float value) {
        key(field, 5);
        const auto bits = std::bit_cast<std::uint32_t>(value);
        // Shifting the bits out one byte at a time gives little-endian order on any host.
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    }
    void bytes(std::uint32_t field, std::string_view value) {
        key(field, 2);
        raw_varint(value.size());
        out_.append(value);
    }
    // Empties the writer: call it last, once the message is complete.
    std::string take() { return std::move(out_); }

private:
    // The field number sits above three bits of wire type. Field 35 as a varint is 35 * 8 + 0 =
    // 280, which raw_varint writes as 98 02: the low seven bits with the continuation bit, then
    // the rest.
    void key(std::uint32_t field, std::uint32_t wire) { raw_varint((std::uint64_t{field} << 3) | wire); }
    void raw_varint(std::uint64_t v) {
        while (v >= 0x80) {
            out_.push_back(static_cast<char>((v & 0x7F) | 0x80));
            v >>= 7;
        }
        out_.push_back(static_cast<char>(v));
    }
    std::string out_;
};

// sentencepiece's piece types.
enum PieceType : std::uint32_t { kNormal = 1, kUnknown = 2, kUnused = 5 };

// Scores stay double as the file gives them and are narrowed to float when the model is written.
// unk_id is a position in `pieces`, checked by id_value.
struct Vocab {
    std::vector<std::pair<std::string, double>> pieces;
    std::int64_t unk_id = 0;
};

// The library gets text already normalized, spaces already "▁": it only
// runs the Unigram lattice.
std::string model_proto(const Vocab& vocab, std::string_view unknown_name) {
    // Nested messages are length-prefixed, so each piece and spec is built in its own writer and
    // then added as bytes. `unknown_name` must differ from every piece's text.
    ProtoWriter model;
    auto add_piece = [&](std::string_view text, float score, PieceType type) {
        ProtoWriter piece;
        piece.bytes(1, text);
        piece.fixed32(2, score);
        piece.varint(3, type);
        model.bytes(1, piece.take());
    };
    for (const auto& [text, score] : vocab.pieces) {
        // The reference splits words before each "▁", so a piece with one
        // inside can never be chosen there; here it must not be either.
        const bool inner_space = text.find(kMetaspace, 1) != std::string::npos;
        // An unused piece still takes up its position, so the ids after it do not shift. The
        // search starts at byte 1 to pass over a leading mark: "▁a" stays normal, "▁a▁b" becomes
        // unused.
        add_piece(text, static_cast<float>(score), inner_space ? kUnused : kNormal);
    }
    // The reference's lattice matches every vocabulary entry as text, <s> and
    // <unk> too (a full-width "＜ｓ＞" normalizes to one), so here all are
    // normal pieces; the library's unknown piece is an extra one past the
    // end, given <unk>'s id afterwards.
    add_piece(unknown_name, 0.0F, kUnknown);

    ProtoWriter trainer;
    trainer.varint(3, 1);  // model_type UNIGRAM
    trainer.int32(4, static_cast<std::int32_t>(vocab.pieces.size() + 1));
    trainer.varint(35, 0);  // byte_fallback
    // The unknown piece's id, the position just past the vocabulary. With 5 pieces it is 5 and the
    // total above is 6; load_tokenizer sets library_unk to the same number.
    trainer.int32(40, static_cast<std::int32_t>(vocab.pieces.size()));
    // The library's own begin, end and padding ids are switched off, as Tokenizer::encode adds the
    // ends itself.
    trainer.int32(41, -1);
    trainer.int32(42, -1);
    trainer.int32(43, -1);
    trainer.bytes(45, unknown_name);
    model.bytes(2, trainer.take());

    // The text arrives with its marks in place, so the library must not add a prefix, trim spaces
    // or escape them a second time.
    ProtoWriter normalizer;
    normalizer.bytes(1, "identity");
    normalizer.varint(3, 0);  // add_dummy_prefix
    normalizer.varint(4, 0);  // remove_extra_whitespaces
    normalizer.varint(5, 0);  // escape_whitespaces
    model.bytes(3, normalizer.take());
    return model.take();
}

// Unicode White_Space: what an added token's lstrip and rstrip take along.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Start of the run of white space that ends at `end`, not before `floor`.
std::size_t white_space_before(std::string_view text, std::size_t end, std::size_t floor) {
    // Goes back one whole character at a time. The decoded length must end exactly at `end`, so a
    // malformed sequence stops the run instead of being split. `floor` keeps it out of text that
    // an earlier token has already consumed.
    while (end > floor) {
        std::size_t start = end - 1;
        while (start > floor && util::is_utf8_continuation(text[start])) --start;
        const auto c = util::decode_utf8(text, start);
        if (!c || start + c->length != end || !is_white_space(c->value)) break;
        end = start;
    }
    return end;
}

// The end of the run of white space that begins at `start`, or `start` itself when there is none;
// undecodable bytes end the run.
std::size_t white_space_after(std::string_view text, std::size_t start) {
    while (start < text.size()) {
        const auto c = util::decode_utf8(text, start);
        if (!c || !is_white_space(c->value)) break;
        start += c->length;
    }
    return start;
}

// Thrown by the readers below and caught in load_tokenizer, which puts the file's path before the
// text. It does not derive from std::exception, so a caller outside load_tokenizer has to catch it
// by name.
struct LoadError {
    std::string text;
};

// A missing key and an explicit null look the same to callers: both give a null value. The
// reference points into the document or to the shared null, so it must not be used after the
// document is cleared.
const ordered_json& member(const ordered_json& object, const char* key, std::string_view where) {
    static const ordered_json none;
    if (!object.is_object()) throw LoadError{fmt::format("{} is not an object", where)};
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

std::string string_member(const ordered_json& object, const char* key, std::string_view where) {
    const auto& v = member(object, key, where);
    if (!v.is_string()) throw LoadError{fmt::format("{} has no string `{}`", where, key)};
    return v.get<std::string>();
}

// Null becomes "none", so an absent section fails the callers' type comparison with a readable
// message instead of failing as a non-object.
std::string type_of(const ordered_json& object, std::string_view where) {
    if (object.is_null()) return "none";
    return string_member(object, "type", where);
}

// Null or absent takes the fallback; a value of another type is refused rather than converted.
bool flag(const ordered_json& object, const char* key, bool fallback, std::string_view where) {
    const auto& v = member(object, key, where);
    if (v.is_null()) return fallback;
    if (!v.is_boolean()) throw LoadError{fmt::format("{}: `{}` is not a boolean", where, key)};
    return v.get<bool>();
}

// With 5 pieces, 0 to 4 pass. An unsigned number too large for int64 turns negative in the
// conversion and is refused by the same test.
std::int64_t id_value(const ordered_json& v, std::size_t vocab_size, std::string_view where) {
    if (!v.is_number_integer()) throw LoadError{fmt::format("{} has no id", where)};
    const auto id = v.get<std::int64_t>();
    if (id < 0 || static_cast<std::size_t>(id) >= vocab_size) {
        throw LoadError{fmt::format("{}: id {} is outside the vocabulary", where, id)};
    }
    return id;
}

// The precompiled character map, which the collapse of repeated spaces
// follows.
CharsMap read_normalizer(const ordered_json& doc) {
    const auto& n = member(doc, "normalizer", "the file");
    const auto refuse = [] {
        return LoadError{
            "the normalizer is not the precompiled character map followed by the collapse of repeated "
            "spaces"};
    };
    // This test comes before the members are read: an absent normalizer has type "none" and is
    // refused here with the full explanation.
    if (type_of(n, "the normalizer") != "Sequence") throw refuse();
    const auto& list = member(n, "normalizers", "the normalizer");
    if (!list.is_array() || list.size() != 2) throw refuse();
    if (type_of(list[0], "a normalizer") != "Precompiled") throw refuse();
    const auto& replace = list[1];
    if (type_of(replace, "a normalizer") != "Replace") throw refuse();
    const auto& pattern = member(replace, "pattern", "the Replace normalizer");
    // contains must come before the subscript, because reading a missing key of a const object is
    // undefined. The pattern has to be exactly this one, since encode_text does not run a regex
    // but collapses the spaces in its own loop.
    if (!pattern.is_object() || pattern.size() != 1 || !pattern.contains("Regex") ||
        pattern["Regex"] != " {2,}" || member(replace, "content", "the Replace normalizer") != " ") {
        throw refuse();
    }
    const auto map = member(list[0], "precompiled_charsmap", "the Precompiled normalizer");
    if (!map.is_string()) throw LoadError{"the precompiled character map is not a string"};
    auto bytes = util::base64_decode(map.get_ref<const std::string&>());
    if (!bytes) throw LoadError{fmt::format("the precompiled character map: {}", bytes.error())};
    auto parsed = CharsMap::parse(*bytes);
    if (!parsed) throw LoadError{"the precompiled character map is damaged"};
    return std::move(*parsed);
}

// Returns nothing to configure: encode_words has the mark, the prefix and the splitting built in,
// so a file that asks for anything else must fail the load.
void check_pre_tokenizer(const ordered_json& doc) {
    const auto& p = member(doc, "pre_tokenizer", "the file");
    const auto type = type_of(p, "the pre-tokenizer");
    if (type != "Metaspace") throw LoadError{fmt::format("the pre-tokenizer {} is not Metaspace", type)};
    if (string_member(p, "replacement", "the Metaspace pre-tokenizer") != kMetaspace) {
        throw LoadError{"the Metaspace pre-tokenizer does not put \"\u2581\" for a space"};
    }
    // prepend_scheme decides when it is present, and only "always" passes; without it
    // add_prefix_space counts, true by default.
    const auto& scheme = member(p, "prepend_scheme", "the Metaspace pre-tokenizer");
    const bool prefix = scheme.is_null() ? flag(p, "add_prefix_space", true, "the Metaspace pre-tokenizer")
                                         : scheme == "always";
    if (!prefix || !flag(p, "split", true, "the Metaspace pre-tokenizer")) {
        throw LoadError{"the Metaspace pre-tokenizer does not prefix and split every word"};
    }
}

// Refuses byte fallback because model_proto writes the model without it, and empty pieces because
// each one must match some text.
Vocab read_model(const ordered_json& doc) {
    const auto& m = member(doc, "model", "the file");
    const auto type = type_of(m, "the model");
    if (type != "Unigram") throw LoadError{fmt::format("the model {} is not Unigram", type)};
    if (flag(m, "byte_fallback", false, "the Unigram model")) {
        throw LoadError{"the Unigram model falls back to bytes"};
    }
    const auto& list = member(m, "vocab", "the Unigram model");
    if (!list.is_array() || list.empty()) throw LoadError{"the Unigram model has no vocabulary"};
    if (list.size() > kMaxVocab) throw LoadError{"the Unigram vocabulary is too large"};
    Vocab vocab;
    vocab.pieces.reserve(list.size());
    for (const auto& entry : list) {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number() ||
            entry[0].get_ref<const std::string&>().empty()) {
            // The number of pieces read so far is also the index of the entry at fault.
            throw LoadError{
                fmt::format("vocabulary entry {} is not a piece and its score", vocab.pieces.size())};
        }
        vocab.pieces.emplace_back(entry[0].get<std::string>(), entry[1].get<double>());
    }
    vocab.unk_id =
        id_value(member(m, "unk_id", "the Unigram model"), vocab.pieces.size(), "the Unigram model");
    return vocab;
}

// A file without added_tokens gives an empty list. `vocab_size` bounds the ids, so an added token
// must share its id with a vocabulary entry.
std::vector<AddedToken> read_added(const ordered_json& doc, std::size_t vocab_size) {
    std::vector<AddedToken> out;
    const auto& list = member(doc, "added_tokens", "the file");
    if (list.is_null()) return out;
    if (!list.is_array()) throw LoadError{"added_tokens is not a list"};
    if (list.size() > kMaxAddedTokens) throw LoadError{"added_tokens holds too many tokens"};
    for (const auto& t : list) {
        AddedToken token;
        token.content = string_member(t, "content", "an added token");
        const auto where = fmt::format("the added token {}", token.content);
        token.id = id_value(member(t, "id", where), vocab_size, where);
        token.lstrip = flag(t, "lstrip", false, where);
        token.rstrip = flag(t, "rstrip", false, where);
        if (flag(t, "single_word", false, where)) throw LoadError{where + " matches single words only"};
        // Without a `normalized` member the default is the opposite of `special`: a special token
        // is matched in the raw text, an ordinary one after normalization.
        token.normalized = flag(t, "normalized", !flag(t, "special", false, where), where);
        if (token.content.empty()) throw LoadError{"an added token is empty"};
        out.push_back(std::move(token));
    }
    return out;
}

// The ids put before and after the text: <s> and </s>.
std::pair<std::int64_t, std::int64_t> read_post_processor(const ordered_json& doc, std::size_t vocab_size) {
    const auto& p = member(doc, "post_processor", "the file");
    const auto type = type_of(p, "the post-processor");
    const LoadError refuse{"the post-processor does not put one special token before and one after the text"};
    if (type != "TemplateProcessing")
        throw LoadError{fmt::format("the post-processor {} is not a template", type)};
    const auto& single = member(p, "single", "the template");
    // Exactly three items pass: a special token, sequence A, a special token. The items hold only
    // names, so `special` looks each one up in special_tokens, where it must stand for a single
    // id.
    if (!single.is_array() || single.size() != 3) throw refuse;
    const auto& a = member(single[1], "Sequence", "the template");
    if (member(a, "id", "the template's sequence") != "A") throw refuse;
    const auto& specials = member(p, "special_tokens", "the template");
    auto special = [&](const ordered_json& item) {
        const auto name =
            string_member(member(item, "SpecialToken", "the template"), "id", "a special token");
        const auto& ids = member(member(specials, name.c_str(), "the special tokens"), "ids", name);
        if (!ids.is_array() || ids.size() != 1) throw refuse;
        return id_value(ids[0], vocab_size, name);
    };
    return {special(single[0]), special(single[2])};
}

}  // namespace

struct Tokenizer::Impl {
    CharsMap charsmap;
    sentencepiece::SentencePieceProcessor unigram;
    // Matched in the raw text, and (`normalized`) in each normalized stretch
    // between those.
    std::vector<AddedToken> raw_added;
    // Compared with text that has already been mapped and collapsed; the contents themselves are
    // matched as the file gives them.
    std::vector<AddedToken> normalized_added;
    // Indexed by byte: true where some token of the matching list starts with it. split_added
    // skips a position at once when its byte is false, so a token missing from the table would
    // never be found.
    std::array<bool, 256> raw_first{};
    std::array<bool, 256> normalized_first{};
    // The lattice's id for text it cannot match. It is one past the vocabulary, so it cannot be
    // confused with a real piece, and encode_words replaces it with unk_id.
    int library_unk = 0;
    std::int64_t unk_id = 0;
    std::int64_t bos = 0;
    std::int64_t eos = 0;

    // `text` cut at the leftmost, longest added token, again and again: the
    // stretches between go to `on_text`, the tokens' ids to `out`.
    template <typename OnText>
    void split_added(std::string_view text, const std::vector<AddedToken>& tokens,
                     const std::array<bool, 256>& first, std::vector<std::int64_t>& out, std::size_t cap,
                     OnText on_text) const {
        std::size_t start = 0;
        std::size_t pos = 0;
        while (pos < text.size() && out.size() < cap) {
            const AddedToken* token = nullptr;
            if (first[static_cast<unsigned char>(text[pos])]) {
                for (const auto& t : tokens) {
                    // The strict comparison keeps the earlier token in the list when two of equal
                    // length match.
                    if (text.substr(pos).starts_with(t.content) &&
                        (!token || t.content.size() > token->content.size())) {
                        token = &t;
                    }
                }
            }
            if (!token) {
                ++pos;
                continue;
            }
            const std::size_t before = token->lstrip ? white_space_before(text, pos, start) : pos;
            // Must run before the id is pushed, because on_text appends to the same `out` and the
            // ids have to keep the text's order. It may fill `out`, hence the second look at the
            // cap. The stretch can be empty; both encode functions return at once on that.
            on_text(text.substr(start, before - start));
            if (out.size() < cap) out.push_back(token->id);
            pos += token->content.size();
            if (token->rstrip) pos = white_space_after(text, pos);
            start = pos;
        }
        if (out.size() < cap && start < text.size()) on_text(text.substr(start));
    }

    // A stretch between raw added tokens: the character map, runs of spaces
    // made one, then each stretch between normalized added tokens as words.
    void encode_text(std::string_view text, std::vector<std::int64_t>& out, std::size_t cap) const {
        if (text.empty()) return;
        std::string mapped;
        mapped.reserve(text.size() + 8);
        if (!apply_charsmap(charsmap, text, mapped)) return;
        std::string collapsed;
        collapsed.reserve(mapped.size());
        for (std::size_t i = 0; i < mapped.size(); ++i) {
            // Runs after the map, which can itself produce spaces. It looks back in `mapped`, not
            // in `collapsed`, and keeps the first space of a run: "a   b" becomes "a b".
            if (mapped[i] == ' ' && i > 0 && mapped[i - 1] == ' ') continue;
            collapsed += mapped[i];
        }
        split_added(collapsed, normalized_added, normalized_first, out, cap,
                    [&](std::string_view words) { encode_words(words, out, cap); });
    }

    // Each space "▁" and one before the text, then the Unigram lattice.
    void encode_words(std::string_view text, std::vector<std::int64_t>& out, std::size_t cap) const {
        if (text.empty()) return;
        std::string words;
        words.reserve(text.size() + text.size() / 2 + 3);
        // A text that already starts with a space or the mark gets no second one: "hi you" becomes
        // "▁hi▁you", and " hi" becomes "▁hi".
        if (!text.starts_with(' ') && !text.starts_with(kMetaspace)) words += kMetaspace;
        for (char c : text) {
            if (c == ' ') {
                words += kMetaspace;
            } else {
                words += c;
            }
        }
        std::vector<int> ids;
        if (!unigram.Encode(words, &ids).ok()) return;
        for (int id : ids) {
            // One stretch can yield more ids than there is room for, so the cap is checked for
            // each id and the rest are dropped.
            if (out.size() >= cap) return;
            out.push_back(id == library_unk ? unk_id : id);
        }
    }
};

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined after Impl, since destroying one through a unique_ptr needs the complete type.
Tokenizer::~Tokenizer() = default;

// Empty text gives just the two end ids. Invalid UTF-8 is repaired first, because the steps after
// it cut the text by characters; `valid` owns the repaired bytes and must outlive the view.
std::vector<std::int64_t> Tokenizer::encode(std::string_view text) const {
    std::string valid;
    if (!util::is_valid_utf8(text)) {
        valid = util::from_utf8_lossy(text);
        text = valid;
    }
    const auto& m = *impl_;
    std::vector<std::int64_t> ids{m.bos};
    // Room for </s>: the reference cuts the text's ids, not the ends.
    const std::size_t cap = kMaxTokens - 1;
    m.split_added(text, m.raw_added, m.raw_first, ids, cap,
                  [&](std::string_view stretch) { m.encode_text(stretch, ids, cap); });
    // Pushed regardless of the cap. Were kMaxTokens 8, the cap would be 7: the first id, up to six
    // from the text, then this one.
    ids.push_back(m.eos);
    return ids;
}

Result<std::shared_ptr<const Tokenizer>> load_tokenizer(const std::filesystem::path& file) {
    auto fail = [&](std::string_view why) {
        return std::unexpected(CoreError::config(fmt::format("{}: {}", file.string(), why)));
    };
    auto text = util::read_regular_file(file, kMaxFileBytes, util::FinalLink::Follow);
    if (!text) return fail(text.error().message());
    auto doc = json::read(*text);
    // Releases the file's text, which may take up to kMaxFileBytes, before the model is built; the
    // parsed document is enough from here on.
    std::string{}.swap(*text);
    if (!doc) return fail(doc.error().message());
    auto impl = std::make_unique<Tokenizer::Impl>();
    try {
        impl->charsmap = read_normalizer(*doc);
        check_pre_tokenizer(*doc);
        // Must precede the next two readers, which check their ids against the number of pieces.
        const auto vocab = read_model(*doc);
        auto added = read_added(*doc, vocab.pieces.size());
        std::tie(impl->bos, impl->eos) = read_post_processor(*doc, vocab.pieces.size());
        // Everything needed has been copied out by now, so the document can go before the library
        // makes its own copy of the vocabulary.
        doc->clear();
        impl->unk_id = vocab.unk_id;
        impl->library_unk = static_cast<int>(vocab.pieces.size());
        // The views point into vocab.pieces, which stays unchanged for the rest of this block.
        std::unordered_set<std::string_view> names;
        for (const auto& [piece, score] : vocab.pieces) names.insert(piece);
        // Lengthened until no piece has the same text: a vocabulary that holds "<unknown>" gets
        // "<unknown>_".
        std::string unknown = "<unknown>";
        while (names.contains(unknown)) unknown += '_';
        const auto status = impl->unigram.LoadFromSerializedProto(model_proto(vocab, unknown));
        if (!status.ok()) return fail(status.message());
        // Makes a lack of ICU data fail the load rather than the first encode. It tries this
        // thread's iterator; other threads create theirs on first use.
        if (!graphemes()) return fail("no grapheme iterator");
        for (auto& t : added) {
            auto& first = t.normalized ? impl->normalized_first : impl->raw_first;
            // Read before the next line moves the token away.
            first[static_cast<unsigned char>(t.content[0])] = true;
            (t.normalized ? impl->normalized_added : impl->raw_added).push_back(std::move(t));
        }
    } catch (const LoadError& e) {
        return fail(e.text);
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
    return std::make_shared<const Tokenizer>(std::move(impl));
}

}  // namespace trelvin::notes
