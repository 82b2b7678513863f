#pragma once
// The kinds of file a notes vault holds, told by extension, and the cut that
// keeps a note's text within bounds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trelvin::notes {

enum class DocKind : std::uint8_t { Text, Pdf, Image, Document, Spreadsheet };

// The most bytes of text kept for a Text or Spreadsheet document.
inline constexpr std::size_t kMaxTextBytes = 400000;
// Rows read from each sheet of a workbook, from the first of its used area.
inline constexpr std::size_t kMaxSheetRows = 2000;

// The kind for an extension (without its "."), ASCII letters in any case;
// none for anything else, the empty extension included.
std::optional<DocKind> doc_kind(std::string_view extension);

// The text after the last "." of a path, or the whole path without one.
std::string_view extension_of(std::string_view path);

// The text before its last "." when what follows is an extension doc_kind
// knows, else the whole text: "Plan.md" is "Plan", "Release 2.0 notes" stays.
std::string file_name_title(std::string_view text);

// `text` cut to at most kMaxTextBytes on a character boundary.
void cut_to_max_text(std::string& text);

}  // namespace trelvin::notes
