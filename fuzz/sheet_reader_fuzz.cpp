// The workbook readers (.xlsx and .ods: the zip reader, the XML parts, the
// repeated rows and columns) on arbitrary bytes: no crash, no hang, and the
// text is bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "notes/sheet_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (auto format : {trelvin::notes::SheetFormat::Xlsx, trelvin::notes::SheetFormat::Ods}) {
        const auto text = trelvin::notes::workbook_text(bytes, format);
        // The text stops at the cap, past it by at most one row and heading.
        if (text.size() >
            2 * trelvin::notes::kMaxSheetTextBytes + 2 * trelvin::notes::kMaxSheetNameBytes + 16)
            std::abort();
    }
    return 0;
}
