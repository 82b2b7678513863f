#pragma once
// Reading JSON text front to back without building a value, so that a
// store loaded whole at start reads its records straight into their types
// (stream_record in record.hpp). The grammar is the reader's own: one lexer
// and the same depth bound. A refusal only says false; a caller that must
// show it reads the text again with read_document, whose refusals name the
// fault and its place. Keys given twice in one object are the caller's to
// notice.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/lexer.hpp"

namespace trelvin::json {

class Cursor : detail::Lexer {
public:
    using Number = detail::Number;
    enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object, Fault };

    explicit Cursor(std::string_view text) : Lexer(text) {}

    // What the next value is, white space skipped; Fault at the end of the
    // text, at a byte no value starts with, or after a refusal.
    Kind peek();

    // Each takes the next value when it is of that kind, and refuses otherwise.
    bool null();
    bool boolean(bool& out);
    bool number(Number& out);
    bool string(std::string& out);
    // The text of a string, valid until the cursor moves on.
    bool string(std::string_view& out);

    bool begin_object();
    // The next member's key (valid until the cursor moves on), its colon
    // taken; false after the closing brace, or at a refusal (ok() tells).
    bool next_member(std::string_view& key);
    bool begin_array();
    // Whether another element follows; false after the closing bracket, or
    // at a refusal.
    bool next_element();
    // Takes any one value.
    bool skip();
    // Only white space is left.
    bool finish();

    // Refuses the text for a reason of the caller's (a wrong type, a key
    // met again); every later call refuses too.
    bool refuse() {
        ok_ = false;
        return false;
    }
    bool ok() const { return ok_; }

private:
    bool fault(detail::Code code) {
        fail_peek(code);
        return refuse();
    }
    bool enter();
    bool close();
    // Takes the comma before an item of the innermost array or object; false
    // (and the container closed) at `closing`.
    bool next_item(char closing, detail::Code eof, detail::Code expected);

    bool ok_ = true;
    // Nothing is read yet in the innermost open array or object.
    bool first_ = false;
    int depth_ = 0;
    std::string key_;
    std::string scratch_;
};

}  // namespace trelvin::json
