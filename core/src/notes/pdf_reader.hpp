#pragma once
// The text of a PDF file through poppler, run in this process: only the
// document converter calls it, so that poppler failing on a hostile file
// ends that process alone.
#include <filesystem>
#include <string>
#include <string_view>

namespace trelvin::notes {

// All pages in order, every run of white space made one space; empty when
// the file cannot be read, opened (a password other than the empty one) or
// its text extracted.
std::string pdf_text_here(const std::filesystem::path& path);

// The same for a PDF held in memory.
std::string pdf_text_of(std::string_view bytes);

}  // namespace trelvin::notes
