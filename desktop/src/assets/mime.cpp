/*
 * Names a MIME type from the key's extension, and falls back to signatures at the start of the
 * content when the extension is missing or not in the table. Content that matches no signature
 * becomes application/octet-stream, so there is an answer for empty input too.
 */
#include "assets/mime.hpp"

#include <array>
#include <utility>

#include "util/ascii.hpp"

namespace trelvin::desktop {
namespace {

// Extensions stand here in lower case and without the dot, because mime_type lowers the key's
// extension before comparing.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kByExtension{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"wasm", "application/wasm"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/vnd.microsoft.icon"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"txt", "text/plain; charset=utf-8"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mov", "video/quicktime"},
}};

std::string sniff(std::string_view content) {
    if (content.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (content.starts_with("\xff\xd8\xff")) return "image/jpeg";
    if (content.starts_with("GIF8")) return "image/gif";
    if (content.starts_with("%PDF-")) return "application/pdf";
    // The length is spelled out because the signature begins with a NUL: as a plain literal it
    // would end there, become an empty prefix and match all content.
    if (content.starts_with(std::string_view("\0asm", 4))) return "application/wasm";
    if (content.starts_with("wOF2")) return "font/woff2";
    if (content.starts_with("wOFF")) return "font/woff";
    // Markup may follow blanks, so these are skipped, but only within the first 64 bytes.
    std::string_view head = content.substr(0, 64);
    while (!head.empty() &&
           (head.front() == ' ' || head.front() == '\n' || head.front() == '\r' || head.front() == '\t'))
        head.remove_prefix(1);
    if (head.starts_with("<!doctype html") || head.starts_with("<!DOCTYPE html") || head.starts_with("<html"))
        return "text/html; charset=utf-8";
    if (head.starts_with("<svg") || head.starts_with("<?xml")) return "image/svg+xml";
    return "application/octet-stream";
}

}  // namespace

std::string mime_type(std::string_view key, std::string_view content) {
    // Only the last path segment is searched for a dot. In "/v1.2/readme" the folder's dot does
    // not count, so the content decides.
    const auto slash = key.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos) {
        const std::string ext = util::ascii_lower(name.substr(dot + 1));
        for (const auto& [e, type] : kByExtension)
            if (e == ext) return std::string(type);
    }
    return sniff(content);
}

}  // namespace trelvin::desktop
