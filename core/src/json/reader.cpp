/*
 * Turns JSON text into an ordered_json value by recursive descent, on top of a lexer that handles
 * strings, literals and numbers. Parsing methods return false at the first fault, after storing a
 * code and a byte index; the false travels up to the entry function, which builds the error from
 * them. Containers gather their children on stacks shared by the whole parse and move them out at
 * the closing bracket. The document variant also records where values lie in a text it holds.
 */
#include "json/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "json/lexer.hpp"

namespace trelvin::json {

namespace detail {

std::string_view code_text(Code code) {
    switch (code) {
        case Code::EofWhileParsingList:
            return "EOF while parsing a list";
        case Code::EofWhileParsingObject:
            return "EOF while parsing an object";
        case Code::EofWhileParsingString:
            return "EOF while parsing a string";
        case Code::EofWhileParsingValue:
            return "EOF while parsing a value";
        case Code::ExpectedColon:
            return "expected `:`";
        case Code::ExpectedListCommaOrEnd:
            return "expected `,` or `]`";
        case Code::ExpectedObjectCommaOrEnd:
            return "expected `,` or `}`";
        case Code::ExpectedSomeIdent:
            return "expected ident";
        case Code::ExpectedSomeValue:
            return "expected value";
        case Code::InvalidEscape:
            return "invalid escape";
        case Code::InvalidNumber:
            return "invalid number";
        case Code::NumberOutOfRange:
            return "number out of range";
        case Code::InvalidUnicodeCodePoint:
            return "invalid unicode code point";
        case Code::ControlCharacterWhileParsingString:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case Code::KeyMustBeAString:
            return "key must be a string";
        case Code::LoneLeadingSurrogateInHexEscape:
            return "lone leading surrogate in hex escape";
        case Code::TrailingComma:
            return "trailing comma";
        case Code::TrailingCharacters:
            return "trailing characters";
        case Code::UnexpectedEndOfHexEscape:
            return "unexpected end of hex escape";
        case Code::RecursionLimitExceeded:
            return "recursion limit exceeded";
        case Code::DuplicateField:
            break;
    }
    return {};
}

// For a number text whose value does not fit a double either way: whether it
// is too large (rather than too close to zero).
bool overflows(const char* p, const char* end) {
    // magnitude becomes the power of ten of the leading nonzero digit: 123.4 gives 2, while 0.005
    // skips two zeros and gives -3.
    if (*p == '-') ++p;
    long magnitude = 0;
    if (*p != '0') {
        const char* q = p;
        while (q < end && is_digit(*q)) ++q;
        magnitude = (q - p) - 1;
        p = q;
    } else {
        ++p;
        if (p < end && *p == '.') {
            ++p;
            long zeros = 0;
            while (p < end && *p == '0') ++p, ++zeros;
            if (p == end || !is_digit(*p)) return false;  // the value is zero
            magnitude = -(zeros + 1);
        }
    }
    while (p < end && *p != 'e' && *p != 'E') ++p;
    if (p == end) return magnitude > 0;
    ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    long exponent = 0;
    for (; p < end; ++p) exponent = std::min(exponent * 10 + (*p - '0'), 1000000000L);
    // The value is already known to lie outside the double range, so the sign of its decimal
    // exponent is enough. 12e400 gives 1 + 400, too large; 0.001e-400 gives -3 - 400, too close to
    // zero.
    return magnitude + (negative ? -exponent : exponent) > 0;
}

}  // namespace detail

namespace {

using detail::Code;

using Member = std::pair<std::string, ordered_json>;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// Objects with more members than this look keys up by hash.
constexpr std::size_t kLinearKeys = 16;

// Track chooses whether spans are recorded. With it false doc_ may be null, because its uses sit
// behind if constexpr or in a method called only from there.
template <bool Track>
class Parser : public detail::Lexer {
public:
    Parser(std::string_view text, ReadOptions options, detail::DocumentData* doc)
        : Lexer(text), options_(options), doc_(doc) {}

    bool parse_document(ordered_json& out) {
        if (!parse_value(out)) return false;
        skip_ws();
        if (p_ != end_) return fail_peek(Code::TrailingCharacters);
        return true;
    }

    // Meaningful only after a parse method returned false. A duplicate's text must name the key,
    // so it is built here from duplicate_key_.
    ReadError error() const {
        std::string text = code() == Code::DuplicateField
                               ? fmt::format("duplicate field `{}`", duplicate_key_)
                               : std::string(detail::code_text(code()));
        return ReadError(std::move(text),
                         detail::position_at(std::string_view(begin_, end_ - begin_), error_index()));
    }

private:
    bool parse_value(ordered_json& out) {
        skip_ws();
        if (p_ == end_) return fail_peek(Code::EofWhileParsingValue);
        std::size_t span = 0;
        if constexpr (Track) {
            // The span is pushed before any nested one, so a parent precedes its descendants. Its
            // index is kept to complete it later, after nested values have added their own.
            span = doc_->spans.size();
            doc_->spans.push_back({offset(), 0, 0});
        }
        bool ok;
        switch (*p_) {
            case '{':
                ok = parse_object(out, span);
                break;
            case '[':
                ok = parse_array(out);
                break;
            case '"': {
                // parse_string expects the opening quote to be taken already, whereas
                // parse_literal and lex_number start on their first byte.
                ++p_;
                std::string s;
                ok = parse_string(s);
                if (ok) out = std::move(s);
                break;
            }
            case 't':
                ok = parse_literal("true");
                if (ok) out = true;
                break;
            case 'f':
                ok = parse_literal("false");
                if (ok) out = false;
                break;
            case 'n':
                // out is not assigned here, so it must come in as null, as a freshly made
                // ordered_json does.
                ok = parse_literal("null");
                break;
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                ok = parse_number(out);
                break;
            default:
                return fail_peek(Code::ExpectedSomeValue);
        }
        if (!ok) return false;
        if constexpr (Track) {
            auto& s = doc_->spans[span];
            s.end = offset();
            // Everything appended since this span belongs to it: [1,[2]] gives 3 descendants for
            // the outer array and 1 for the inner.
            s.descendants = doc_->spans.size() - span - 1;
        }
        return true;
    }

    // The stored type follows how the number was written: 5 becomes unsigned, -5 signed, and 5.0,
    // -0 or an integer beyond 64 bits a float.
    bool parse_number(ordered_json& out) {
        detail::Number n;
        if (!lex_number(n)) return false;
        switch (n.kind) {
            case detail::Number::Kind::Unsigned:
                out = n.u;
                break;
            case detail::Number::Kind::Signed:
                out = n.i;
                break;
            case detail::Number::Kind::Float:
                out = n.f;
                break;
        }
        return true;
    }

    // Called with p_ on the opening bracket. A nesting of kMaxDepth passes and one deeper fails.
    // Only a container that closes lowers depth_ again; a failure ends the whole parse, so nothing
    // needs undoing.
    bool enter() {
        if (++depth_ >= kMaxDepth + 1) return fail_peek(Code::RecursionLimitExceeded);
        ++p_;
        return true;
    }

    bool parse_array(ordered_json& out) {
        if (!enter()) return false;
        // Elements from base up belong to this array. In [1,[2,3]] the inner array starts at base
        // 1, moves 2 and 3 out and cuts the stack back to 1 before the outer array appends it.
        std::size_t base = elements_.size();
        skip_ws();
        if (p_ == end_) return fail_peek(Code::EofWhileParsingList);
        if (*p_ != ']') {
            for (;;) {
                ordered_json value;
                if (!parse_value(value)) return false;
                elements_.push_back(std::move(value));
                skip_ws();
                if (p_ == end_) return fail_peek(Code::EofWhileParsingList);
                if (*p_ == ',') {
                    ++p_;
                    skip_ws();
                    if (p_ == end_) return fail_peek(Code::EofWhileParsingValue);
                    if (*p_ == ']') return fail_peek(Code::TrailingComma);
                    continue;
                }
                if (*p_ == ']') break;
                return fail_peek(Code::ExpectedListCommaOrEnd);
            }
        }
        ++p_;
        out = ordered_json::array();
        auto& array = out.get_ref<ordered_json::array_t&>();
        array.assign(std::make_move_iterator(elements_.begin() + static_cast<std::ptrdiff_t>(base)),
                     std::make_move_iterator(elements_.end()));
        elements_.resize(base);
        --depth_;
        return true;
    }

    // Index (from base) of the member named key, or kNone.
    std::size_t find_key(std::size_t base, const std::string& key, std::unordered_set<std::size_t>& hashes) {
        std::size_t count = members_.size() - base;
        // Up to kLinearKeys members, keys are compared one by one. Beyond that the hash set is
        // filled once from the members so far and each new key adds its own hash, so a hash not
        // seen before proves the key new.
        if (count > kLinearKeys) {
            if (hashes.empty())
                for (std::size_t i = base; i < members_.size(); ++i)
                    hashes.insert(std::hash<std::string>{}(members_[i].first));
            if (hashes.insert(std::hash<std::string>{}(key)).second) return kNone;
        }
        // A repeated hash may be a collision between different keys, so the names still decide.
        for (std::size_t i = base; i < members_.size(); ++i)
            if (members_[i].first == key) return i - base;
        return kNone;
    }

    bool parse_object(ordered_json& out, std::size_t span) {
        if (!enter()) return false;
        // As with elements_ in parse_array, nested objects put their members above this object's
        // and remove them before returning, so members from base on are its own.
        std::size_t base = members_.size();
        std::unordered_set<std::size_t> hashes;
        skip_ws();
        if (p_ == end_) return fail_peek(Code::EofWhileParsingObject);
        if (*p_ != '}') {
            for (;;) {
                if (*p_ != '"') return fail_peek(Code::KeyMustBeAString);
                ++p_;
                std::string key;
                if (!parse_string(key)) return false;
                std::size_t after_key = offset();
                std::size_t earlier = find_key(base, key, hashes);
                // Refused before the value is read, so a duplicate is reported ahead of any fault
                // in its value.
                if (earlier != kNone && options_.duplicates == Duplicates::Refuse) {
                    duplicate_key_ = std::move(key);
                    return fail_at(Code::DuplicateField, after_key);
                }
                skip_ws();
                if (p_ == end_) return fail_peek(Code::EofWhileParsingObject);
                if (*p_ != ':') return fail_peek(Code::ExpectedColon);
                ++p_;
                std::size_t value_first = 0;
                if constexpr (Track) value_first = doc_->spans.size();
                ordered_json value;
                if (!parse_value(value)) return false;
                if (earlier == kNone) {
                    members_.emplace_back(std::move(key), std::move(value));
                } else {
                    // The last value wins but keeps the first one's place: {"a":1,"b":2,"a":3}
                    // becomes {"a":3,"b":2}.
                    members_[base + earlier].second = std::move(value);
                    if constexpr (Track)
                        keep_last_span(span, earlier, value_first, std::move(key), after_key);
                }
                skip_ws();
                if (p_ == end_) return fail_peek(Code::EofWhileParsingObject);
                if (*p_ == ',') {
                    ++p_;
                    skip_ws();
                    if (p_ == end_) return fail_peek(Code::EofWhileParsingValue);
                    if (*p_ == '}') return fail_peek(Code::TrailingComma);
                    continue;
                }
                if (*p_ == '}') break;
                return fail_peek(Code::ExpectedObjectCommaOrEnd);
            }
        }
        ++p_;
        out = ordered_json::object();
        auto& object = out.get_ref<ordered_json::object_t&>();
        object.reserve(members_.size() - base);
        // Appending through the underlying container skips the key search in ordered_map's own
        // emplace. find_key has already kept the keys unique, and that search would make large
        // objects take quadratic time.
        for (std::size_t i = base; i < members_.size(); ++i)
            object.ordered_json::object_t::Container::emplace_back(std::move(members_[i].first),
                                                                   std::move(members_[i].second));
        members_.resize(base);
        --depth_;
        return true;
    }

    // The value just read (its spans from new_first on) replaced member
    // `index` of the object at `span`: its spans take the earlier value's place.
    void keep_last_span(std::size_t span, std::size_t index, std::size_t new_first, std::string key,
                        std::size_t after_key) {
        auto& spans = doc_->spans;
        // Children's spans follow their parent's in member order, so stepping over index whole
        // subtrees lands on the earlier value.
        std::size_t old_first = span + 1;
        for (std::size_t i = 0; i < index; ++i) old_first += 1 + spans[old_first].descendants;
        std::size_t old_count = 1 + spans[old_first].descendants;
        std::size_t new_count = spans.size() - new_first;
        auto at = [&](std::size_t i) { return spans.begin() + static_cast<std::ptrdiff_t>(i); };
        // The rotation brings the new spans to old_first with the old ones right behind, and the
        // erase drops those. For {"a":1,"b":2,"a":3} the spans of 1, 2, 3 become 3, 1, 2 and then
        // 3, 2.
        std::rotate(at(old_first), at(new_first), spans.end());
        spans.erase(at(old_first + new_count), at(old_first + new_count + old_count));
        doc_->repeated.push_back({spans[span].begin, std::move(key), after_key});
    }

    ReadOptions options_;
    detail::DocumentData* doc_;
    int depth_ = 0;
    std::vector<Member> members_;
    std::vector<ordered_json> elements_;
    std::string duplicate_key_;
};

}  // namespace

ReadResult<ordered_json> read(std::string_view text, ReadOptions options) {
    Parser<false> parser(text, options, nullptr);
    ordered_json value;
    if (!parser.parse_document(value)) return std::unexpected(parser.error());
    return value;
}

ReadResult<Document> read_document(std::string_view text, ReadOptions options) {
    auto data = std::make_shared<detail::DocumentData>();
    // The parser runs on this copy, so the lexer's pointers and the recorded offsets refer to text
    // kept with the document, not to the caller's buffer.
    data->text = std::string(text);
    Parser<true> parser(data->text, options, data.get());
    if (!parser.parse_document(data->root)) return std::unexpected(parser.error());
    return Document(std::move(data));
}

}  // namespace trelvin::json
