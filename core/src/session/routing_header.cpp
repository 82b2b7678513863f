#include "session/routing_header.hpp"

namespace trelvin::session {
namespace {

// "·" is U+00B7, two bytes in UTF-8.
constexpr std::string_view kAsked = "[Asked \u00b7 ";
constexpr std::string_view kMention = "[Mention \u00b7 ";
constexpr std::string_view kChannel = "[Channel #";

std::string_view after(std::string_view text, std::size_t from, std::string_view end_mark) {
    std::size_t at = text.find(end_mark, from);
    if (at == std::string_view::npos) return text;
    return text.substr(at + end_mark.size());
}

}  // namespace

std::string_view strip_routing_header(std::string_view text) {
    // An "Asked" header may span lines; it ends at the first "]" and blank line.
    if (text.starts_with(kAsked)) return after(text, kAsked.size(), "]\n\n");
    if (text.empty()) return text;

    std::string_view line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    bool header = line.size() >= 10 && (line.starts_with(kMention) || line.starts_with(kChannel)) &&
                  line.ends_with(']');
    if (!header) return text;
    return after(text, 0, "\n\n");
}

}  // namespace trelvin::session
