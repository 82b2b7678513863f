/*
 * Builds the transcript by visiting the content blocks of each message in order, with one Line per
 * message that appends to a shared string.
 */
#include "session/transcript.hpp"

#include "json/writer.hpp"
#include "util/text.hpp"

namespace trelvin::session {
namespace {

// The first `limit` characters and "…" when the text is longer.
std::string shorten(std::string_view text, std::size_t limit) {
    // A text of exactly `limit` characters stays whole; 2001 characters under a limit of 2000
    // become 2000 plus the ellipsis, 2001 in all.
    if (util::char_count(text) <= limit) return std::string(text);
    return util::take_chars(text, limit) + "\u2026";
}

std::string compact(const json::ordered_json& value) {
    if (auto text = json::write_compact(value)) return std::move(*text);
    // Reached when the compact writer gives no text. The replace handler turns invalid UTF-8 into
    // U+FFFD, where the default one would throw.
    return value.dump(-1, ' ', false, json::ordered_json::error_handler_t::replace);
}

// Holds `out` by reference, so it must not outlive that string. std::visit needs an overload for
// each kind of block, so a new kind needs one here.
struct Line {
    std::string_view label;
    std::string& out;

    void operator()(const provider::Text& t) {
        out += label;
        out += ": ";
        out += shorten(util::trim(t.text), 2000);
        out += '\n';
    }
    void operator()(const provider::ToolUse& u) {
        out += label;
        out += " \u2192 ";
        out += u.name;
        out += '(';
        out += shorten(util::trim(compact(u.input)), 200);
        out += ")\n";
    }
    void operator()(const provider::ToolResult& r) {
        out += "  result";
        if (r.is_error) out += " error";
        out += ": ";
        out += shorten(util::trim(provider::tool_result_text(r.content)), 300);
        out += '\n';
    }
    void operator()(const provider::Image&) {
        out += label;
        out += ": [attached an image]\n";
    }
};

}  // namespace

std::string transcript_text(std::span<const provider::Message> messages) {
    std::string out;
    for (const provider::Message& m : messages) {
        Line line{m.role == provider::Role::User ? "User" : "Assistant", out};
        for (const provider::ContentBlock& block : m.content) std::visit(line, block);
    }
    return out;
}

}  // namespace trelvin::session
