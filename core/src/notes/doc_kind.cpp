/*
 * Answers what kind of document a file is by comparing its extension with one fixed table. The
 * title helper asks the same lookup whether the end of a name is an extension, so a new table
 * entry also changes which titles lose their ending.
 */
#include "notes/doc_kind.hpp"

#include <array>
#include <utility>

#include "util/chars.hpp"

namespace trelvin::notes {

namespace {

constexpr std::array<std::pair<std::string_view, DocKind>, 19> kExtensions{{
    {"md", DocKind::Text},         {"txt", DocKind::Text},        {"csv", DocKind::Text},
    {"pdf", DocKind::Pdf},         {"png", DocKind::Image},       {"jpg", DocKind::Image},
    {"jpeg", DocKind::Image},      {"gif", DocKind::Image},       {"bmp", DocKind::Image},
    {"webp", DocKind::Image},      {"heic", DocKind::Image},      {"tiff", DocKind::Image},
    {"doc", DocKind::Document},    {"docx", DocKind::Document},   {"rtf", DocKind::Document},
    {"odt", DocKind::Document},    {"xls", DocKind::Spreadsheet}, {"xlsx", DocKind::Spreadsheet},
    {"ods", DocKind::Spreadsheet},
}};

}  // namespace

std::optional<DocKind> doc_kind(std::string_view extension) {
    // The longest names in the table have four letters, so a longer extension cannot match; the
    // check also keeps the copy below within `lower`.
    if (extension.empty() || extension.size() > 4) return std::nullopt;
    char lower[4];
    for (std::size_t i = 0; i < extension.size(); ++i) {
        const char c = extension[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view key(lower, extension.size());
    for (const auto& [name, kind] : kExtensions)
        if (name == key) return kind;
    return std::nullopt;
}

std::string_view extension_of(std::string_view path) {
    const auto dot = path.rfind('.');
    return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

void cut_to_max_text(std::string& text) {
    if (text.size() > kMaxTextBytes) text.resize(util::floor_char_boundary(text, kMaxTextBytes));
}

std::string file_name_title(std::string_view text) {
    const auto dot = text.rfind('.');
    // "v1.2" stays whole because "2" is not in the table, while ".md" gives an empty title.
    if (dot != std::string_view::npos && doc_kind(text.substr(dot + 1)))
        return std::string(text.substr(0, dot));
    return std::string(text);
}

}  // namespace trelvin::notes
