/*
 * Turns a spreadsheet file into text. spreadsheet_text_here settles the format and passes
 * workbooks other than XLS to workbook_text as bytes; XLS files go by path through read_xls, which
 * uses FreeXL and hands each sheet to a sink.
 */
#include <freexl.h>
#include <sys/stat.h>

#include "notes/sheet_text.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace trelvin::notes {

namespace {

// A workbook file is read whole up to this size; a larger one is not opened.
constexpr std::size_t kMaxWorkbookBytes = std::size_t{256} << 20;

// Closes the workbook on every way out of read_xls.
struct XlsHandle {
    const void* handle = nullptr;
    ~XlsHandle() {
        if (handle != nullptr) freexl_close(handle);
    }
};

}  // namespace

// False means that the workbook could not be opened or counted, and the sink has then not been
// called. A sheet that fails later is skipped and the result stays true.
bool read_xls(const std::filesystem::path& path, const SheetSink& sink) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    XlsHandle xls;
    if (freexl_open(path.c_str(), &xls.handle) != FREEXL_OK) return false;
    unsigned int count = 0;
    if (freexl_get_info(xls.handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) return false;
    // FreeXL takes the index as an unsigned short; the second test keeps the cast from wrapping
    // back to sheet 0.
    for (unsigned int i = 0; i < count && i <= 0xFFFF; ++i) {
        const auto index = static_cast<unsigned short>(i);
        const char* name = nullptr;
        if (freexl_get_worksheet_name(xls.handle, index, &name) != FREEXL_OK) continue;
        if (freexl_select_active_worksheet(xls.handle, index) != FREEXL_OK) continue;
        unsigned int rows = 0;
        unsigned short cols = 0;
        if (freexl_worksheet_dimensions(xls.handle, &rows, &cols) != FREEXL_OK) continue;
        Sheet sheet(util::from_utf8_lossy(name != nullptr ? name : ""));
        for (unsigned int r = 0; r < rows && sheet.wants(r); ++r) {
            for (unsigned int c = 0; c < cols; ++c) {
                FreeXL_CellValue cell{};
                // An unreadable cell is left out and the rest of the row goes on.
                if (freexl_get_cell_value(xls.handle, r, static_cast<unsigned short>(c), &cell) != FREEXL_OK)
                    continue;
                std::optional<std::string> text;
                switch (cell.type) {
                    case FREEXL_CELL_INT:
                        text = std::to_string(cell.value.int_value);
                        break;
                    case FREEXL_CELL_DOUBLE:
                        text = number_text(cell.value.double_value);
                        break;
                    // FreeXL delivers dates and times as text, so they share the string case.
                    case FREEXL_CELL_TEXT:
                    case FREEXL_CELL_SST_TEXT:
                    case FREEXL_CELL_DATE:
                    case FREEXL_CELL_DATETIME:
                    case FREEXL_CELL_TIME:
                        if (cell.value.text_value != nullptr)
                            text = util::from_utf8_lossy(cell.value.text_value);
                        break;
                    default:
                        break;
                }
                if (text) sheet.put(r, c, std::move(*text));
            }
        }
        sink(sheet);
    }
    return true;
}

std::string spreadsheet_text_here(const std::filesystem::path& path) {
    std::string bytes;
    std::optional<SheetFormat> format = sheet_format(path, {});
    // A format not yet known also passes this test: the path alone did not settle it, so the
    // contents are read and examined.
    if (format != SheetFormat::Xls) {
        auto read = util::read_regular_file(path, kMaxWorkbookBytes, util::FinalLink::Follow);
        if (!read) return {};
        bytes = std::move(*read);
        if (!format) format = sheet_format(path, bytes);
    }
    if (!format) return {};
    // An XLS file recognised by its contents is opened again by path, and the bytes read above go
    // unused.
    if (*format != SheetFormat::Xls) return workbook_text(bytes, *format);
    std::string out;
    const bool ok = read_xls(path, [&](const Sheet& sheet) {
        // The size is tested before a sheet is rendered, so the text may pass the limit by that
        // sheet's output; later sheets add nothing.
        if (out.size() <= kMaxSheetTextBytes) sheet.render(out);
    });
    return ok ? out : std::string();
}

}  // namespace trelvin::notes
