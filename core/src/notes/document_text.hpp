#pragma once
// The plain text of a vault file by its kind. PDF files and workbooks are
// converted by a child process of ours (trelvin-doc-text, beside the running
// executable) under a time limit and an address-space limit: a crash, a
// runaway loop or an allocation without end in a reader, on one hostile
// file, costs that file's text and nothing else.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "notes/doc_kind.hpp"

namespace trelvin::notes {

inline constexpr std::string_view kConverterName = "trelvin-doc-text";

struct ConverterLimits {
    std::chrono::milliseconds time{30000};
    std::size_t address_space_bytes = std::size_t{2} << 30;
    // Test builds only: the converter misbehaves this way ("crash", "loop",
    // "hog") instead of converting.
    std::string fault{};
    // Empty: kConverterName in the folder of the running executable.
    std::filesystem::path program{};
};

// Text notes are read up to this size; a larger one counts as unreadable.
inline constexpr std::size_t kMaxTextFileBytes = std::size_t{64} << 20;

// Never fails: a file that cannot be read or converted has the empty text.
// Text: the file as UTF-8 (empty when it is not), cut to kMaxTextBytes.
// Pdf: pdf_text. Image, Document: empty, without opening the file.
// Spreadsheet: spreadsheet_text, cut to kMaxTextBytes. Blocks: run it on the
// blocking pool.
std::string document_text(const std::filesystem::path& path, DocKind kind);

std::string pdf_text(const std::filesystem::path& path, const ConverterLimits& limits = {});
std::string spreadsheet_text(const std::filesystem::path& path, const ConverterLimits& limits = {});

}  // namespace trelvin::notes
