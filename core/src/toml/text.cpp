/*
 * Writes texts, keys and lists of texts as TOML. toml_string first gathers what the text contains,
 * then tries the string forms from plainest to most escaped, and the list writer sends its items
 * through it. Keys are either bare or in the basic one-line form.
 */
#include "toml/text.hpp"

#include <fmt/format.h>

namespace trelvin::toml {

namespace {

// The runs are the longest stretches of adjacent quotes of one sort; three in a row would end a
// multi-line string of that sort. A tab does not count as control, but a carriage return does.
struct Traits {
    bool line_feed = false;
    bool control = false;
    bool backslash = false;
    bool double_quote = false;
    bool apostrophe = false;
    std::size_t quote_run = 0;
    std::size_t apostrophe_run = 0;
};

Traits traits_of(std::string_view text) {
    Traits t;
    std::size_t quotes = 0;
    std::size_t apostrophes = 0;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        quotes = c == '"' ? quotes + 1 : 0;
        apostrophes = c == '\'' ? apostrophes + 1 : 0;
        t.quote_run = std::max(t.quote_run, quotes);
        t.apostrophe_run = std::max(t.apostrophe_run, apostrophes);
        if (c == '\n')
            t.line_feed = true;
        else if ((c < 0x20 && c != '\t') || c == 0x7f)
            t.control = true;
        else if (c == '\\')
            t.backslash = true;
    }
    t.double_quote = t.quote_run > 0;
    t.apostrophe = t.apostrophe_run > 0;
    return t;
}

// Escapes shared by both basic forms; a line feed and double quotes are the
// caller's.
void append_basic_char(std::string& out, unsigned char c) {
    switch (c) {
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\u{:04X}", c);
            else
                out += static_cast<char>(c);
    }
}

std::string basic(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            append_basic_char(out, c);
    }
    out += '"';
    return out;
}

std::string multi_line_basic(std::string_view text, bool line_feed) {
    // TOML drops a line feed directly after the opening quotes, so the one added here is not part
    // of the value, and a text that itself begins with a line feed keeps it.
    std::string out = line_feed ? "\"\"\"\n" : "\"\"\"";
    std::size_t quotes = 0;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"') {
            // Three in a row would close the string: escape every third.
            if (++quotes == 3) {
                // The count restarts after an escaped quote, so at most two bare quotes ever stand
                // together, also before the closing three, which TOML allows. Five quotes come out
                // as two bare, one escaped, two bare.
                out += "\\\"";
                quotes = 0;
            } else {
                out += '"';
            }
            continue;
        }
        quotes = 0;
        if (c == '\n')
            out += '\n';
        else
            append_basic_char(out, c);
    }
    out += "\"\"\"";
    return out;
}

}  // namespace

// The order of the tests is the order of preference. The text say "hi" becomes a literal, it's
// "hi" a multi-line basic string, and C:\it's a multi-line literal, since its backslash would need
// an escape in a basic one. Control characters rule out all but the escaped forms.
std::string toml_string(std::string_view text) {
    Traits t = traits_of(text);
    if (!t.double_quote && !t.backslash && !t.line_feed && !t.control) return basic(text);
    if (!t.apostrophe && !t.line_feed && !t.control) return fmt::format("'{}'", text);
    if (!t.control && !t.backslash && t.quote_run < 3) return multi_line_basic(text, t.line_feed);
    if (!t.control && t.apostrophe_run < 3) return fmt::format("'''{}{}'''", t.line_feed ? "\n" : "", text);
    return t.line_feed ? multi_line_basic(text, true) : basic(text);
}

// An empty key must be quoted in TOML, and a byte outside ASCII fails the ranges and leads to
// quotes too.
std::string toml_key(std::string_view key) {
    bool bare = !key.empty();
    for (char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
        if (!ok) bare = false;
    }
    return bare ? std::string(key) : basic(key);
}

std::string toml_string_list(std::span<const std::string> items, Layout layout) {
    std::string out = "[";
    if (layout == Layout::MultiLine && items.size() >= 2) {
        for (const auto& item : items) {
            out += "\n    ";
            out += toml_string(item);
            out += ',';
        }
        out += '\n';
    } else {
        // The one-line layout puts no breaks between items, but an item holding a line feed may
        // still span lines through its own string form.
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out += ", ";
            out += toml_string(items[i]);
        }
    }
    out += ']';
    return out;
}

}  // namespace trelvin::toml
