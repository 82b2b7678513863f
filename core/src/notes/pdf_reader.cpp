/*
 * Extracts a PDF's text with poppler and evens out its white space. pdf_text_here reads the file
 * and hands the bytes to pdf_text_of; every failure ends in an empty string.
 */
#include "notes/pdf_reader.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <climits>
#include <memory>

#include "util/fs.hpp"
#include "util/text.hpp"

namespace trelvin::notes {

namespace {

// A PDF is read whole; past this it is not one a vault's index can use.
constexpr std::size_t kMaxPdfBytes = std::size_t{256} << 20;

void quiet(const std::string&, void*) {}

}  // namespace

std::string pdf_text_of(std::string_view bytes) {
    // poppler takes the length as an int, so a larger buffer must be refused before the cast.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return {};
    // poppler's complaints about damaged files are not ours to print.
    poppler::set_debug_error_function(quiet, nullptr);
    // poppler does not copy raw data, so bytes must stay valid as long as doc lives.
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!doc || doc->is_locked()) return {};
    std::string raw;
    const int pages = doc->pages();
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        // One page that cannot be loaded drops the text of the whole document.
        if (!page) return {};
        const poppler::byte_array utf8 = page->text().to_utf8();
        raw.append(utf8.data(), utf8.size());
        // Keeps a page's last word apart from the next page's first.
        raw += '\n';
    }
    std::string out;
    for (const std::string& word : util::split_whitespace(raw)) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

std::string pdf_text_here(const std::filesystem::path& path) {
    auto bytes = util::read_regular_file(path, kMaxPdfBytes, util::FinalLink::Follow);
    if (!bytes) return {};
    return pdf_text_of(*bytes);
}

}  // namespace trelvin::notes
