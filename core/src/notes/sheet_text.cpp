/*
 * Turns an .xlsx or .ods workbook held in memory into plain text, one headed block per sheet. The
 * zip is first unpacked into a map of its XML parts; the reader for the format then walks the XML,
 * puts cell texts into a Sheet and hands each filled Sheet to a sink. A Sheet anchors a window of
 * rows at the lowest row it was given and limits its own text, so the readers ask it whether a row
 * is still wanted before they read the cells. Element names are compared without namespace
 * prefixes. A bad cell or sheet is skipped, while a missing or broken main part fails the whole
 * workbook.
 */
#include "notes/sheet_text.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "util/text.hpp"

namespace trelvin::notes {

namespace {

// Groups of rows nest in OpenDocument; deeper nesting is not a real sheet.
constexpr int kMaxXmlDepth = 32;
// A run of spaces written as <text:s text:c="n"/>.
constexpr std::uint32_t kMaxSpaceRun = 1024;
// What a whole zip may give up, all entries together.
constexpr std::size_t kMaxZipTotalBytes = std::size_t{512} << 20;

// The element name without its namespace prefix: producers differ in
// whether they write "x:row" or "row".
std::string_view local(const pugi::xml_node& node) {
    // The view points into the document's own storage, so it must not outlive the document.
    std::string_view name = node.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The first attribute whose unprefixed name matches. With no match the result is a null handle
// whose value() is "", so callers can chain .value() without a test.
pugi::xml_attribute attr(const pugi::xml_node& node, std::string_view wanted) {
    for (auto a : node.attributes()) {
        std::string_view name = a.name();
        const auto colon = name.find(':');
        if ((colon == std::string_view::npos ? name : name.substr(colon + 1)) == wanted) return a;
    }
    return {};
}

// Direct children only, first match wins. A null `node` has no children and gives a null node
// back, which lets lookups be nested and tested once at the end.
pugi::xml_node child(const pugi::xml_node& node, std::string_view wanted) {
    for (auto c : node.children())
        if (c.type() == pugi::node_element && local(c) == wanted) return c;
    return {};
}

// The whole text must be decimal digits: "12" gives 12, while "", "-1", "12 " and a value too
// large for 64 bits give none. Callers trim first where white space is acceptable.
std::optional<std::uint64_t> parse_count(std::string_view text) {
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<double> parse_number(std::string_view text) {
    text = util::trim(text);
    // from_chars takes a leading minus but not a plus, so the plus is dropped here.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // A partial match is refused: "1,5" stops at the comma and gives none, and the callers then
    // keep the cell's text as written.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// The entries of a zip held in memory that the readers look at (XML and
// relationship parts), each within kMaxZipEntryBytes; none when it is not a
// zip.
struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Entries are keyed by their full path in the zip. `bytes` is read in place, so it has to stay
// alive for the duration of the call; the returned strings are copies.
std::optional<std::unordered_map<std::string, std::string>> zip_parts(std::string_view bytes) {
    std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
    if (!a) return std::nullopt;
    // The central directory decides, as for any zip reader that seeks: a
    // file cut short is refused rather than read up to the cut.
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return std::nullopt;
    std::unordered_map<std::string, std::string> parts;
    std::size_t total = 0;
    bool any = false;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            // A failure at the very first header means nothing here can be read as a zip. After at
            // least one entry, the parts gathered so far are kept instead.
            if (!any) return std::nullopt;
            break;
        }
        any = true;
        const char* raw = archive_entry_pathname(entry);
        if (raw == nullptr) continue;
        std::string name = raw;
        const bool wanted = name.ends_with(".xml") || name.ends_with(".rels") || name == "mimetype";
        // The first entry of a given name wins; a later duplicate is not even unpacked.
        if (!wanted || parts.contains(name)) continue;
        std::string data;
        bool ok = true;
        char buf[1 << 16];
        for (;;) {
            const la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
            if (n == 0) break;
            // Both limits are checked before the block is appended, against the bytes really
            // unpacked and not a size the entry declares, so a small entry that inflates hugely is
            // stopped at the limit.
            if (n < 0 || data.size() + static_cast<std::size_t>(n) > kMaxZipEntryBytes ||
                total + data.size() + static_cast<std::size_t>(n) > kMaxZipTotalBytes) {
                ok = false;
                break;
            }
            data.append(buf, static_cast<std::size_t>(n));
        }
        // An entry that failed or grew too large is left out whole, never stored in part. It adds
        // nothing to `total`, and the next header call moves past its unread data.
        if (!ok) continue;
        total += data.size();
        parts.emplace(std::move(name), std::move(data));
    }
    if (!any) return std::nullopt;
    return parts;
}

// load_buffer works on a copy, so `text` may go away before `doc`. Any status but ok counts as
// failure, even where part of the tree was built.
bool parse_xml(pugi::xml_document& doc, const std::string& text, unsigned options) {
    return doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8).status == pugi::status_ok;
}

// ---- Office Open XML

// The text of a shared string or inline string: its own <t> and the <t> of
// its rich-text runs, phonetic hints left out.
std::string rich_text(const pugi::xml_node& node) {
    // Joins the pieces without a separator: a run "Hel" followed by a run "lo" gives "Hello".
    // Other children, such as phonetic runs, match neither name and are passed over.
    std::string out;
    for (auto c : node.children()) {
        if (c.type() != pugi::node_element) continue;
        const auto name = local(c);
        if (name == "t") {
            out += c.text().get();
        } else if (name == "r") {
            if (auto t = child(c, "t")) out += t.text().get();
        }
    }
    return out;
}

// "C5" as a zero-based column and row.
std::optional<std::pair<std::uint32_t, std::uint64_t>> cell_ref(std::string_view ref) {
    std::uint32_t col = 0;
    std::size_t i = 0;
    // At most four letters are taken, which keeps `col` far from overflow. A fifth letter is left
    // for the row number and makes parse_count refuse the reference.
    while (i < ref.size() && i < 4) {
        char c = ref[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') break;
        // Base 26 with digits 1 to 26 and no zero. "AB12" gives 1 * 26 + 2 = 28, returned as
        // column 27 and row 11.
        col = col * 26 + static_cast<std::uint32_t>(c - 'A' + 1);
        ++i;
    }
    // Letters alone or digits alone are no cell reference.
    if (i == 0 || i == ref.size()) return std::nullopt;
    const auto row = parse_count(ref.substr(i));
    if (!row || *row == 0) return std::nullopt;
    return std::pair{col - 1, *row - 1};
}

// Turns a relationship target into a key for the zip_parts map. "worksheets/sheet1.xml" gives
// "xl/worksheets/sheet1.xml", "/xl/a.xml" gives "xl/a.xml", and "../a.xml" gives "a.xml" because
// the base is a single folder deep.
std::string part_path(std::string_view target) {
    if (target.starts_with('/')) return std::string(target.substr(1));
    std::string path = "xl/";
    while (target.starts_with("../")) {
        target.remove_prefix(3);
        path.clear();
    }
    path += target;
    return path;
}

bool read_worksheet(const std::string& xml, const std::vector<std::string>& shared, Sheet& sheet) {
    pugi::xml_document doc;
    // The white-space option keeps a text that is the sole child of its element, so <t> </t>
    // between two rich-text runs still yields its space.
    if (!parse_xml(doc, xml, pugi::parse_default | pugi::parse_ws_pcdata_single)) return false;
    auto data = child(doc.document_element(), "sheetData");
    if (!data) return false;
    // Row and cell references are optional, so a running position stands in for them: an element
    // without a usable "r" comes right after the one before it.
    std::uint64_t next_row = 0;
    for (auto row : data.children()) {
        if (row.type() != pugi::node_element || local(row) != "row") continue;
        std::uint64_t r = next_row;
        if (auto ra = attr(row, "r")) {
            if (auto n = parse_count(ra.value()); n && *n > 0) r = *n - 1;
        }
        // Advanced before the wants() test, so that a skipped row still counts for the rows after
        // it.
        next_row = r + 1;
        if (!sheet.wants(r)) continue;
        std::uint32_t next_col = 0;
        for (auto c : row.children()) {
            if (c.type() != pugi::node_element || local(c) != "c") continue;
            std::uint32_t col = next_col;
            std::uint64_t cr = r;
            if (auto ref = attr(c, "r")) {
                // A cell's own reference overrides the position in both directions, even when its
                // row differs from that of the enclosing <row>.
                if (auto p = cell_ref(ref.value())) std::tie(col, cr) = *p;
            }
            next_col = col + 1;
            const std::string_view type = attr(c, "t").value();
            // Stays empty when the cell has no usable value; such a cell is not put and so does
            // not start the used area.
            std::optional<std::string> text;
            if (type == "inlineStr") {
                if (auto is = child(c, "is")) text = rich_text(is);
            } else if (auto v = child(c, "v")) {
                const std::string_view value = v.text().get();
                if (type == "s") {
                    // The value is an index into the shared strings. One that is malformed or out
                    // of range leaves the cell out.
                    if (auto i = parse_count(util::trim(value)); i && *i < shared.size()) text = shared[*i];
                } else if (type == "b") {
                    text = util::trim(value) == "1" ? "true" : "false";
                } else if (type == "e" || type == "str" || type == "d") {
                    text = std::string(value);
                } else if (!value.empty()) {
                    // Plain numbers are written anew through number_text, so "1.5E3" becomes
                    // "1500". Text that is not a number is kept as it stands.
                    auto n = parse_number(value);
                    text = n ? number_text(*n) : std::string(value);
                }
            }
            if (text) sheet.put(cr, col, std::move(*text));
        }
    }
    return true;
}

// ---- OpenDocument

void paragraph_text(const pugi::xml_node& node, std::string& out, int depth) {
    // Text nested deeper than the limit is dropped, which bounds the recursion on the stack.
    if (depth > kMaxXmlDepth) return;
    for (auto c : node.children()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            out += c.value();
            continue;
        }
        if (c.type() != pugi::node_element) continue;
        const auto name = local(c);
        if (name == "s") {
            std::uint64_t n = 1;
            if (auto count = attr(c, "c")) n = parse_count(count.value()).value_or(1);
            // A missing or unreadable count means one space. The cap keeps a tiny attribute from
            // asking for an enormous string.
            out.append(std::min<std::uint64_t>(n, kMaxSpaceRun), ' ');
        } else if (name == "tab") {
            out += '\t';
        } else if (name == "line-break") {
            out += '\n';
        } else if (name == "annotation" || name == "note") {
            // Comments are not the cell's value.
        } else {
            // Spans, links and other wrappers add nothing themselves; their text is gathered in
            // document order.
            paragraph_text(c, out, depth + 1);
        }
    }
}

// None means a cell without a value, which must not start the sheet's used area. An empty string
// is different: the cell has a type but no text. Typed values come from their attributes, not from
// the displayed paragraphs, so they don't depend on the cell's formatting.
std::optional<std::string> ods_cell_text(const pugi::xml_node& cell) {
    const std::string_view type = attr(cell, "value-type").value();
    if (type.empty()) return std::nullopt;
    if (type == "float" || type == "percentage" || type == "currency") {
        const std::string_view value = attr(cell, "value").value();
        auto n = parse_number(value);
        return n ? number_text(*n) : std::string(value);
    }
    if (type == "date") return std::string(attr(cell, "date-value").value());
    if (type == "time") return std::string(attr(cell, "time-value").value());
    if (type == "boolean") {
        const std::string_view v = attr(cell, "boolean-value").value();
        return std::string(v == "true" || v == "1" ? "true" : "false");
    }
    // When present, this attribute takes precedence over the paragraphs.
    if (auto sv = attr(cell, "string-value")) return std::string(sv.value());
    std::string out;
    bool first = true;
    for (auto c : cell.children()) {
        if (c.type() != pugi::node_element || local(c) != "p") continue;
        if (!first) out += '\n';
        first = false;
        paragraph_text(c, out, 0);
    }
    return out;
}

// `row` is the zero-based index of the next row and is shared by reference through the recursion,
// so rows inside nested groups continue the same count.
void ods_rows(const pugi::xml_node& node, Sheet& sheet, std::uint64_t& row, int depth) {
    if (depth > kMaxXmlDepth) return;
    for (auto r : node.children()) {
        if (r.type() != pugi::node_element) continue;
        const auto name = local(r);
        if (name == "table-row-group" || name == "table-header-rows" || name == "table-rows") {
            ods_rows(r, sheet, row, depth + 1);
            continue;
        }
        if (name != "table-row") continue;
        std::uint64_t repeat = 1;
        if (auto a = attr(r, "number-rows-repeated"))
            repeat = std::max<std::uint64_t>(1, parse_count(a.value()).value_or(1));
        if (sheet.wants(row)) {
            // Cells of the row once, then copied down for each repetition
            // that can still be written; empty repeated rows cost nothing.
            std::vector<std::pair<std::uint32_t, std::string>> cells;
            // `col` and `span` are 64-bit because a repeat count can be far larger than a column
            // number; `col` is held at kMaxSheetColumns.
            std::uint64_t col = 0;
            for (auto c : r.children()) {
                if (c.type() != pugi::node_element) continue;
                const auto cname = local(c);
                if (cname != "table-cell" && cname != "covered-table-cell") continue;
                std::uint64_t span = 1;
                if (auto a = attr(c, "number-columns-repeated"))
                    span = std::max<std::uint64_t>(1, parse_count(a.value()).value_or(1));
                // Repeated cells are expanded: at column 2 with a repeat of 3 the text goes to
                // columns 2, 3 and 4, and `col` becomes 5. A cell without a value only moves
                // `col`, so long empty filler creates no entries.
                if (col < kMaxSheetColumns) {
                    if (auto text = ods_cell_text(c)) {
                        const std::uint64_t end = std::min<std::uint64_t>(col + span, kMaxSheetColumns);
                        for (std::uint64_t k = col; k < end; ++k)
                            cells.emplace_back(static_cast<std::uint32_t>(k), *text);
                    }
                }
                col = std::min<std::uint64_t>(col + span, kMaxSheetColumns);
            }
            for (std::uint64_t k = 0; k < repeat && !cells.empty(); ++k) {
                // The first put anchors the window, so this test ends the loop after at most its
                // length in rows, however large the repeat count is.
                if (!sheet.wants(row + k)) break;
                for (const auto& [c, text] : cells) sheet.put(row + k, c, text);
            }
        }
        // Done for unwanted and empty rows too, since later rows take their number from it.
        row += repeat;
    }
}

}  // namespace

Sheet::Sheet(std::string name) : name_(std::move(name)) {
    // The cut is moved to a character boundary so that no UTF-8 sequence is split.
    if (name_.size() > kMaxSheetNameBytes) name_.resize(util::floor_char_boundary(name_, kMaxSheetNameBytes));
}

void Sheet::put(std::uint64_t row, std::uint32_t col, std::string text) {
    // Runs before the tests below, so even a blank text anchors the window. A lower row arriving
    // later moves the window down: after rows 2500 and 100 it covers 100 to 2099, and row 2500
    // stays stored but is not rendered.
    if (!first_ || row < *first_) first_ = row;
    if (row >= *first_ + kMaxRows) return;
    if (util::trim(text).empty()) return;
    // A text that doesn't fit is dropped, but a shorter one put later may still fit.
    if (bytes_ + text.size() > kMaxSheetTextBytes) return;
    // The extra 4 charges each cell beyond its text, so a great many tiny cells use up the limit
    // too.
    bytes_ += text.size() + 4;
    rows_[row].emplace_back(col, std::move(text));
}

void Sheet::render(std::string& out) const {
    out += "## ";
    out += name_;
    out += '\n';
    if (first_) {
        const auto end = rows_.lower_bound(*first_ + kMaxRows);
        // The size tested is that of the whole of `out`, including sheets rendered before. The
        // test falls between rows, so a started row is finished even when it passes the limit.
        for (auto it = rows_.lower_bound(*first_); it != end && out.size() <= kMaxSheetTextBytes; ++it) {
            auto cells = it->second;
            // Cells can arrive in any column order. The sort is stable, so two cells put at the
            // same column both appear, in the order they were put. Columns without text leave no
            // gap or mark.
            std::stable_sort(cells.begin(), cells.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (std::size_t i = 0; i < cells.size(); ++i) {
                if (i > 0) out += " | ";
                out += cells[i].second;
            }
            out += '\n';
        }
    }
    out += '\n';
}

std::string number_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Also catches negative zero, which would otherwise come out as "-0".
    if (value == 0) return "0";
    // Fixed notation can be long: the largest double has 309 digits, and the smallest, 5e-324,
    // needs 326 characters.
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

bool read_xlsx(std::string_view zip_bytes, const SheetSink& sink) {
    auto parts = zip_parts(zip_bytes);
    if (!parts) return false;
    auto wb = parts->find("xl/workbook.xml");
    if (wb == parts->end()) return false;
    pugi::xml_document workbook;
    if (!parse_xml(workbook, wb->second, pugi::parse_default)) return false;
    auto sheets = child(workbook.document_element(), "sheets");
    if (!sheets) return false;

    // Relationship id to zip path. Without a readable relationship part the map stays empty and no
    // sheet is found, yet the workbook still counts as opened.
    std::unordered_map<std::string, std::string> targets;
    if (auto rels = parts->find("xl/_rels/workbook.xml.rels"); rels != parts->end()) {
        pugi::xml_document doc;
        if (parse_xml(doc, rels->second, pugi::parse_default))
            for (auto rel : doc.document_element().children())
                if (rel.type() == pugi::node_element && local(rel) == "Relationship")
                    targets.emplace(attr(rel, "Id").value(), part_path(attr(rel, "Target").value()));
    }
    // Cells refer to these by position, so every <si> is pushed, even one with empty text; leaving
    // one out would shift all later indexes.
    std::vector<std::string> shared;
    if (auto sst = parts->find("xl/sharedStrings.xml"); sst != parts->end()) {
        pugi::xml_document doc;
        if (parse_xml(doc, sst->second, pugi::parse_default | pugi::parse_ws_pcdata_single))
            for (auto si : doc.document_element().children())
                if (si.type() == pugi::node_element && local(si) == "si") shared.push_back(rich_text(si));
    }

    for (auto s : sheets.children()) {
        if (s.type() != pugi::node_element || local(s) != "sheet") continue;
        // The relationship id is "r:id"; a bare "id" would be the sheet's
        // own number in some writers, so the prefixed form is looked for first.
        std::string_view rid = s.attribute("r:id").value();
        if (rid.empty()) rid = attr(s, "id").value();
        auto target = targets.find(std::string(rid));
        // A sheet whose relationship or part can't be found is passed over, and the others are
        // still read.
        if (target == targets.end()) continue;
        auto xml = parts->find(target->second);
        if (xml == parts->end()) continue;
        Sheet sheet(attr(s, "name").value());
        if (read_worksheet(xml->second, shared, sheet)) sink(sheet);
    }
    return true;
}

bool read_ods(std::string_view zip_bytes, const SheetSink& sink) {
    auto parts = zip_parts(zip_bytes);
    if (!parts) return false;
    auto content = parts->find("content.xml");
    if (content == parts->end()) return false;
    pugi::xml_document doc;
    // Here every white-space-only text node is kept, because a lone space between two spans of a
    // paragraph belongs to the text.
    if (!parse_xml(doc, content->second, pugi::parse_default | pugi::parse_ws_pcdata)) return false;
    auto spreadsheet = child(child(doc.document_element(), "body"), "spreadsheet");
    if (!spreadsheet) return false;
    for (auto t : spreadsheet.children()) {
        if (t.type() != pugi::node_element || local(t) != "table") continue;
        Sheet sheet(attr(t, "name").value());
        std::uint64_t row = 0;
        ods_rows(t, sheet, row, 0);
        // Sent even when no cell was found, so an empty table still gets its heading.
        sink(sheet);
    }
    return true;
}

// A known extension decides without a look at the bytes. Only then do the leading bytes count, and
// for a zip the relevant parts are unpacked to see which main part is there.
std::optional<SheetFormat> sheet_format(const std::filesystem::path& path, std::string_view bytes) {
    std::string ext = path.extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext == ".xlsx") return SheetFormat::Xlsx;
    if (ext == ".ods") return SheetFormat::Ods;
    if (ext == ".xls") return SheetFormat::Xls;
    if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return SheetFormat::Xls;
    if (bytes.starts_with("PK\x03\x04")) {
        auto parts = zip_parts(bytes);
        if (!parts) return std::nullopt;
        if (parts->contains("xl/workbook.xml")) return SheetFormat::Xlsx;
        if (parts->contains("content.xml")) return SheetFormat::Ods;
    }
    return std::nullopt;
}

std::string workbook_text(std::string_view bytes, SheetFormat format) {
    std::string out;
    const SheetSink sink = [&](const Sheet& sheet) {
        // Once the limit is passed, later sheets are still read but no longer rendered.
        if (out.size() <= kMaxSheetTextBytes) sheet.render(out);
    };
    bool ok = false;
    if (format == SheetFormat::Xlsx) ok = read_xlsx(bytes, sink);
    if (format == SheetFormat::Ods) ok = read_ods(bytes, sink);
    // Neither reader runs for SheetFormat::Xls, so `ok` stays false and the result is empty.
    return ok ? out : std::string();
}

}  // namespace trelvin::notes
