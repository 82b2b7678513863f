/*
 * Turns a response body into UTF-8 text, going by the charset its Content-Type names. ICU converts
 * other charsets; with none named, with UTF-8 or with an unknown name, the bytes are read as UTF-8
 * with losses allowed, so there is no error result.
 */
#include <unicode/unistr.h>

#include "http/response.hpp"
#include "util/ascii.hpp"
#include "util/text.hpp"

namespace trelvin::http {

namespace {

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The charset parameter of a Content-Type value.
std::optional<std::string> charset_of(std::string_view content_type) {
    // What stands before the first semicolon is the media type and is skipped.
    auto semicolon = content_type.find(';');
    while (semicolon != std::string_view::npos) {
        content_type.remove_prefix(semicolon + 1);
        // Found before the `continue` lines below, which rely on it to move on or to end the loop.
        semicolon = content_type.find(';');
        std::string_view parameter = trim_ows(content_type.substr(0, semicolon));
        auto equals = parameter.find('=');
        if (equals == std::string_view::npos) continue;
        if (!util::ascii_iequal(trim_ows(parameter.substr(0, equals)), "charset")) continue;
        std::string_view value = trim_ows(parameter.substr(equals + 1));
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace

std::string body_text(std::string_view bytes, const Headers& headers) {
    auto content_type = headers.get("content-type");
    auto charset = content_type ? charset_of(*content_type) : std::nullopt;
    if (!charset || util::ascii_iequal(*charset, "utf-8") || util::ascii_iequal(*charset, "utf8"))
        return util::from_utf8_lossy(bytes);
    icu::UnicodeString text(bytes.data(), static_cast<std::int32_t>(bytes.size()), charset->c_str());
    if (text.isBogus()) return util::from_utf8_lossy(bytes);  // a charset nobody knows
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace trelvin::http
