#include "sessions/state_file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>

#include "json/reader.hpp"
#include "util/fs.hpp"

namespace trelvin::app::sessions {

namespace {

void set_aside_with_warning(const std::filesystem::path& path, const std::string& why) {
    auto aside = util::set_aside(path);
    std::string line = aside ? fmt::format("warning: {} could not be read ({}); kept as {}\n", path.string(),
                                           why, aside->string())
                             : fmt::format("warning: {} could not be read ({}) nor set aside ({})\n",
                                           path.string(), why, aside.error().message());
    std::fputs(line.c_str(), stderr);
}

// The file's text; none when it is missing or was set aside.
std::optional<std::string> read_text(const std::filesystem::path& path) {
    auto text = util::read_regular_file(path, kMaxStateFileBytes);
    if (text) return std::move(*text);
    if (text.error().kind() != CoreError::Kind::Io || text.error().io_error().errnum != ENOENT)
        set_aside_with_warning(path, text.error().message());
    return std::nullopt;
}

std::optional<json::Document> read_document_of(
    const std::filesystem::path& path, std::string_view text,
    const std::function<json::ReadResult<void>(const json::Node&)>& read) {
    auto doc = json::read_document(text, {json::Duplicates::KeepLast});
    if (!doc) {
        set_aside_with_warning(path, doc.error().message());
        return std::nullopt;
    }
    if (auto ok = read(doc->root()); !ok) {
        set_aside_with_warning(path, ok.error().message());
        return std::nullopt;
    }
    return std::move(*doc);
}

}  // namespace

std::optional<json::Document> read_state_file(
    const std::filesystem::path& path, const std::function<json::ReadResult<void>(const json::Node&)>& read) {
    auto text = read_text(path);
    if (!text) return std::nullopt;
    return read_document_of(path, *text, read);
}

void read_state_file_streamed(const std::filesystem::path& path,
                              const std::function<bool(std::string_view)>& stream,
                              const std::function<json::ReadResult<void>(const json::Node&)>& read) {
    auto text = read_text(path);
    if (!text || stream(*text)) return;
    (void)read_document_of(path, *text, read);
}

}  // namespace trelvin::app::sessions
