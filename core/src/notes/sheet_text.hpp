#pragma once
// The text of a workbook (.xlsx and .ods through the zip reader and pugixml,
// .xls through FreeXL), laid out sheet by sheet. These run inside the
// document converter process, never in the application: a reader that
// crashes or runs away on a hostile file ends only that process.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trelvin::notes {

// Zip entries are read up to this size each; a larger one is unreadable.
inline constexpr std::size_t kMaxZipEntryBytes = std::size_t{128} << 20;
// A workbook's text stops growing past this; it is cut far lower for notes.
inline constexpr std::size_t kMaxSheetTextBytes = std::size_t{16} << 20;
// Columns past this are never expanded from a repeated cell.
inline constexpr std::uint32_t kMaxSheetColumns = 16384;
inline constexpr std::size_t kMaxSheetNameBytes = 4096;

// One sheet's cells with text, within its first kMaxSheetRows used rows.
class Sheet {
public:
    // A name is kept to kMaxSheetNameBytes (a workbook's own limit is far
    // lower).
    explicit Sheet(std::string name);
    // A cell holding a value (which starts the used area) with its text;
    // white-space-only texts take part in the used area but are not kept.
    void put(std::uint64_t row, std::uint32_t col, std::string text);
    // Whether a value at `row` could still be written.
    bool wants(std::uint64_t row) const { return !first_ || row < *first_ + kMaxRows; }
    std::optional<std::uint64_t> first_row() const { return first_; }
    // The heading, one line per row with text, and the empty line.
    void render(std::string& out) const;

private:
    static constexpr std::uint64_t kMaxRows = 2000;
    std::string name_;
    std::optional<std::uint64_t> first_;
    std::size_t bytes_ = 0;
    std::map<std::uint64_t, std::vector<std::pair<std::uint32_t, std::string>>> rows_;
};

using SheetSink = std::function<void(const Sheet&)>;

enum class SheetFormat : std::uint8_t { Xlsx, Ods, Xls };

// A number as a cell shows it: the shortest decimal that reads back, never
// with an exponent, without a fraction when whole (3.0 gives 3).
std::string number_text(double value);

// Each readable sheet in workbook order to `sink`; false when the workbook
// cannot be opened at all.
bool read_xlsx(std::string_view zip_bytes, const SheetSink& sink);
bool read_ods(std::string_view zip_bytes, const SheetSink& sink);
bool read_xls(const std::filesystem::path& path, const SheetSink& sink);

// The format by the path's extension, else by the leading bytes (and, for a
// zip, by its entries); none when neither tells.
std::optional<SheetFormat> sheet_format(const std::filesystem::path& path, std::string_view bytes);

// The whole text of a workbook held in memory (xlsx or ods); empty when it
// cannot be opened.
std::string workbook_text(std::string_view bytes, SheetFormat format);

// The whole text of the workbook at `path`, read in this process; empty
// when it cannot be read or opened.
std::string spreadsheet_text_here(const std::filesystem::path& path);

}  // namespace trelvin::notes
