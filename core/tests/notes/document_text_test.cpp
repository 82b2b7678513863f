// Document kinds, the text cut, PDF text and workbook text through the real
// converter process, with workbooks written by Debian's python writers and
// PDF files written by hand (encrypted copies by qpdf).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "notes/doc_kind.hpp"
#include "notes/document_text.hpp"
#include "notes/sheet_text.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace trelvin;
namespace tt = trelvin::testing;
using notes::DocKind;

namespace {

// A PDF of one page per text, each shown with Helvetica at an indent.
std::string make_pdf(const std::vector<std::string>& pages) {
    // Object numbers are positions in this vector plus one: 1 is the catalog, 2 the page tree, 3
    // the font, then a page and its content stream for each text. The references below are
    // computed from that order, so an object pushed before the loop or inside it would shift them.
    std::vector<std::string> objects;
    const std::size_t n = pages.size();
    std::string kids;
    // Page i is object 4 + 2 * i, so two pages give "4 0 R 6 0 R ".
    for (std::size_t i = 0; i < n; ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, n));
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < n; ++i) {
        // The stream pushed right after this page is its /Contents: page 1 is object 6 and names
        // object 7.
        objects.push_back(fmt::format(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
            "/Contents {} 0 R >>",
            5 + 2 * i));
        // The text goes into a PDF literal string unescaped, so callers must pass no backslash or
        // unpaired parenthesis.
        const std::string stream = fmt::format("BT /F1 24 Tf 144 700 Td ({}) Tj ET", pages[i]);
        // /Length counts the stream's own bytes, without the line breaks that set it off from the
        // keywords.
        objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", stream.size(), stream));
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so the offset points at the first digit of its "N 0
        // obj" line.
        offsets.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const std::size_t xref = pdf.size();
    // Entry 0 is the head of the free list, so the table has one entry more than there are
    // objects. A cross-reference entry is exactly 20 bytes long, which is why each one keeps a
    // space before its line break.
    pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    // Ten padded digits keep the entries at their fixed width: offset 9 becomes 0000000009.
    for (auto off : offsets) pdf += fmt::format("{:010} 00000 n \n", off);
    // /Size also counts entry 0, and startxref gives the byte where the "xref" keyword begins,
    // which is how a reader finds the table from the end of the file.
    pdf +=
        fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
    return pdf;
}

// The gtest ASSERT macros return from the function they stand in, so this helper has to be void. A
// failure is recorded and ends the helper, while the calling test runs on.
void run_ok(const fs::path& program, const std::vector<std::string>& args) {
    auto r = tt::run_child(program, args);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->exit_code, 0) << program << ": " << r->err;
}

// The layout goes through a file: a long one would pass the limit of one
// argument.
void make_workbook(const std::string& format, const fs::path& out, const std::string& spec) {
    // The suffix is appended, not swapped in: case0.xlsx gets case0.xlsx.json and case0.ods gets
    // case0.ods.json, so formats sharing a folder keep separate layouts.
    const fs::path spec_file = out.string() + ".json";
    tt::spit(spec_file, spec);
    run_ok("/usr/bin/python3", {tt::source_path("testing/fixtures/notes/make_workbook.py").string(), format,
                                out.string(), spec_file.string()});
}

}  // namespace

TEST(DocKind, ByExtensionAsciiCaseOnly) {
    // Extensions come without their dot. The list pins exact names, not families: "tiff" is an
    // image but "tif" has no kind, and "xls" is a spreadsheet but "xlsm" is not.
    const std::vector<std::pair<std::string, std::optional<DocKind>>> cases = {
        {"MD", DocKind::Text},
        {"Md", DocKind::Text},
        {"md", DocKind::Text},
        {"txt", DocKind::Text},
        {"CSV", DocKind::Text},
        {"PDF", DocKind::Pdf},
        {"JPEG", DocKind::Image},
        {"tiff", DocKind::Image},
        {"DOCX", DocKind::Document},
        {"odt", DocKind::Document},
        {"ODS", DocKind::Spreadsheet},
        {"xls", DocKind::Spreadsheet},
        {"markdown", std::nullopt},
        {"tif", std::nullopt},
        {"xlsm", std::nullopt},
        {"", std::nullopt},
        {"htm", std::nullopt},
        {"pptx", std::nullopt},
        // Only ASCII letters fold: a dotless capital I is not an "i".
        {"txT", DocKind::Text},
        {"\xC4\xB0mg", std::nullopt},
    };
    for (const auto& [ext, kind] : cases) EXPECT_EQ(notes::doc_kind(ext), kind) << ext;
}

TEST(DocumentText, TextFilesWholeCutOrEmpty) {
    tt::TempDir dir;
    // The letter é in UTF-8, whose two bytes must stay together or go together.
    const std::string two_byte = "\xC3\xA9";
    struct Case {
        std::string name;
        std::string bytes;
        std::size_t expected_size;
    };
    // The first case sits exactly on the limit and keeps all its bytes. The second is one byte
    // over it and loses two, because half a character may not remain. In latin1.txt the byte E9 is
    // followed by a space, which is not valid UTF-8, and the whole text becomes empty rather than
    // ending at the bad byte.
    const std::vector<Case> cases = {
        {"exact.md", std::string(notes::kMaxTextBytes, 'a'), notes::kMaxTextBytes},
        // Byte 400000 is the second byte of "é": the cut steps back one.
        {"cut.md", std::string(notes::kMaxTextBytes - 1, 'a') + two_byte, notes::kMaxTextBytes - 1},
        {"latin1.txt", "caf\xE9 cr\xE8me", 0},
        {"empty.md", "", 0},
    };
    for (const auto& c : cases) {
        tt::spit(dir.path() / c.name, c.bytes);
        const std::string text = notes::document_text(dir.path() / c.name, DocKind::Text);
        EXPECT_EQ(text.size(), c.expected_size) << c.name;
        // The expected text is always a prefix of the file's bytes, so one comparison covers
        // whole, cut and empty results; a size of 0 compares with the empty prefix.
        EXPECT_EQ(text, c.bytes.substr(0, c.expected_size)) << c.name;
    }
    // An image has no text to give, whether or not the file exists. The paths that are never
    // written show that a file that cannot be read also yields empty text instead of an error.
    tt::spit(dir.path() / "diagram.png", "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(notes::document_text(dir.path() / "diagram.png", DocKind::Image), "");
    EXPECT_EQ(notes::document_text(dir.path() / "missing.png", DocKind::Image), "");
    EXPECT_EQ(notes::document_text(dir.path() / "missing.md", DocKind::Text), "");
    EXPECT_EQ(notes::document_text(dir.path() / "report.docx", DocKind::Document), "");
}

TEST(DocumentText, PdfTextPlainEncryptedAndDamaged) {
    tt::TempDir dir;
    const fs::path plain = dir.path() / "plain.pdf";
    // The second page's text starts with spaces and both pages are indented, yet the expected text
    // is "Hello world": pages are joined and runs of white space shrink to a single space.
    tt::spit(plain, make_pdf({"Hello", "   world"}));
    run_ok("/usr/bin/qpdf",
           {"--encrypt", "", "owner", "256", "--", plain.string(), (dir.path() / "open.pdf").string()});
    // document_text takes no password, so a file that cannot be opened without one can only give
    // empty text. Encryption alone is no obstacle, as open.pdf shows.
    run_ok("/usr/bin/qpdf", {"--encrypt", "secret", "owner", "256", "--", plain.string(),
                             (dir.path() / "locked.pdf").string()});
    const std::string whole = tt::slurp(plain);
    tt::spit(dir.path() / "damaged.pdf",
             whole.substr(0, 60) + "\x00\xff garbage" + whole.substr(whole.size() / 2, 40));
    tt::spit(dir.path() / "not-a.pdf", "just some words");

    // Failures all look alike to the caller: a locked file, a file that is no PDF and a path that
    // was never written each give an empty string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain.pdf", "Hello world"}, {"open.pdf", "Hello world"}, {"locked.pdf", ""},
        {"damaged.pdf", ""},          {"not-a.pdf", ""},           {"missing.pdf", ""},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(notes::document_text(dir.path() / name, DocKind::Pdf), expected) << name;
}

// One sheet layout, written by each format's writer.
struct SheetCase {
    // Printed next to the format when a case fails, since the file name only carries a number.
    const char* what;
    // A JSON list of sheets, each with a name and cells given as [row, column, value]. Rows and
    // columns count from zero, so [4,2,"c5"] is the cell C5.
    std::string spec;
    // One text for all the formats: what a reader does differently for xlsx, ods or xls must not
    // show in the result.
    std::string expected;
};

// Fills one column, index 2, with a text per row. The labels count from r0 whatever first_row is:
// rows_spec(10, 2) puts "r0" in row 10 and "r1" in row 11, so rows_text can serve for any starting
// row.
std::string rows_spec(int first_row, int count) {
    std::string cells;
    for (int i = 0; i < count; ++i) cells += fmt::format("{}[{},2,\"r{}\"]", i ? "," : "", first_row + i, i);
    // The doubled braces are fmt's escape for a literal brace; the single pair takes the cells.
    return fmt::format(R"([{{"name":"Long","cells":[{}]}}])", cells);
}

// The text expected for the first `count` rows of rows_spec: rows_text(2) is "## Long", "r0", "r1"
// and a blank line.
std::string rows_text(int count) {
    std::string out = "## Long\n";
    for (int i = 0; i < count; ++i) out += fmt::format("r{}\n", i);
    return out + "\n";
}

// The two long cases pin the limit of 2000 rows and where its count begins. In the last one the
// data fills rows 10 to 2010, which is 2001 rows; counting from the top of the sheet would keep
// only 1990 of them, while counting from the first used row keeps 2000.
TEST(DocumentText, WorkbooksInEachFormat) {
    // A sheet becomes a heading, a line for each row that has something to show, and a closing
    // blank line; an empty sheet keeps its heading. Cells are joined with " | " after empty and
    // blank ones are dropped, so a value's position in the line does not tell its column. Spaces
    // around real text stay, and a separator inside a cell is not escaped. Numbers appear without
    // an exponent or a needless fraction: 3.0 is "3" and 1e20 is written out in full.
    const std::vector<SheetCase> cases = {
        {"two sheets, one empty",
         R"([{"name":"Budget","cells":[[0,0,"Item"],[0,1,"Cost"]]},{"name":"Notes","cells":[]}])",
         "## Budget\nItem | Cost\n\n## Notes\n\n"},
        {"used area from C5", R"([{"name":"S","cells":[[4,2,"c5"],[5,3,"d6"],[7,2,"c8"]]}])",
         "## S\nc5\nd6\nc8\n\n"},
        {"empty and blank cells dropped",
         R"([{"name":"S","cells":[[0,0,1],[0,2,"   "],[0,3,2.5],[1,1,"  "]]}])", "## S\n1 | 2.5\n\n"},
        {"numbers",
         R"([{"name":"N","cells":[[0,0,3.0],[0,1,0.25],[0,2,-7],[0,3,1e20],[0,4,0.1],[0,5,-0.5]]}])",
         "## N\n3 | 0.25 | -7 | 100000000000000000000 | 0.1 | -0.5\n\n"},
        {"text untouched", R"([{"name":"T","cells":[[0,0,"a | b"],[0,1," keep "],[1,0,"é"]]}])",
         "## T\na | b |  keep \né\n\n"},
        {"3000 rows keep 2000", rows_spec(0, 3000), rows_text(2000)},
        {"rows counted from the used area", rows_spec(10, 2001), rows_text(2000)},
    };
    tt::TempDir dir;
    for (const std::string format : {"xlsx", "ods", "xls"}) {
        // The count restarts for each format; the extension keeps the files apart.
        int n = 0;
        for (const auto& c : cases) {
            const fs::path file = dir.path() / fmt::format("case{}.{}", n++, format);
            make_workbook(format, file, c.spec);
            EXPECT_EQ(notes::document_text(file, DocKind::Spreadsheet), c.expected)
                << format << ": " << c.what;
        }
    }
}

// What openpyxl cannot write: shared strings with rich-text runs, inline
// strings, cached formula values, errors, booleans and ISO dates.
TEST(DocumentText, XlsxCellKindsWrittenByHand) {
    tt::TempDir dir;
    // Formulas are not evaluated: a stored result is shown, and NOW(), which has none, is dropped
    // like an empty cell. The runs "ri" and "ch " join into one string without the phonetic text.
    // "Gone" points at a part that is not in the archive and disappears with its heading, while
    // "Empty" exists and keeps its own. One target is relative to the xl folder and another starts
    // at the package root, so both ways of resolving are covered.
    const std::string script = R"(
import sys, zipfile
ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
parts = {
 '[Content_Types].xml': '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
 'xl/workbook.xml': f'<workbook {ns}><sheets><sheet name="Kinds" sheetId="1" r:id="rId7"/><sheet name="Gone" sheetId="2" r:id="rId8"/><sheet name="Empty" sheetId="3" r:id="rId9"/></sheets></workbook>',
 'xl/_rels/workbook.xml.rels': '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId7" Target="worksheets/a.xml"/><Relationship Id="rId8" Target="worksheets/missing.xml"/><Relationship Id="rId9" Target="/xl/worksheets/b.xml"/></Relationships>',
 'xl/sharedStrings.xml': f'<sst {ns}><si><t>plain</t></si><si><r><t>ri</t></r><r><rPr><b/></rPr><t xml:space="preserve">ch </t></r><rPh><t>ignored</t></rPh></si><si><t xml:space="preserve">   </t></si></sst>',
 'xl/worksheets/a.xml': f'<worksheet {ns}><sheetData>'
   '<row r="2"><c r="B2" t="s"><v>0</v></c><c r="C2" t="s"><v>1</v></c><c r="D2" t="s"><v>2</v></c><c r="E2" t="inlineStr"><is><t>inline</t></is></c></row>'
   '<row r="3"><c r="B3" t="str"><f>A1&amp;"x"</f><v>cached</v></c><c r="C3"><f>1/4</f><v>0.25</v></c><c r="D3" t="e"><f>1/0</f><v>#DIV/0!</v></c><c r="E3" t="b"><v>1</v></c><c r="F3" t="b"><v>0</v></c></row>'
   '<row r="4"><c r="B4" t="d"><v>2024-03-05T10:00:00</v></c><c r="C4" s="1"><v>45356.5</v></c><c r="D4"><f>NOW()</f></c></row>'
   '</sheetData></worksheet>',
 'xl/worksheets/b.xml': f'<worksheet {ns}><sheetData/></worksheet>',
}
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name, text in parts.items(): z.writestr(name, text)
)";
    const fs::path file = dir.path() / "kinds.xlsx";
    // With -c the script's first own argument is sys.argv[1], here the path of the archive to
    // write.
    run_ok("/usr/bin/python3", {"-c", script, file.string()});
    // The two spaces after "rich" are the one that ends the shared string and the one that begins
    // the separator.
    EXPECT_EQ(
        notes::document_text(file, DocKind::Spreadsheet),
        "## Kinds\nplain | rich  | inline\ncached | 0.25 | #DIV/0! | true | false\n2024-03-05T10:00:00 | "
        "45356.5\n\n## Empty\n\n");
}

TEST(DocumentText, BrokenAndOversizedWorkbooks) {
    tt::TempDir dir;
    for (const std::string format : {"xlsx", "ods", "xls"}) {
        const fs::path whole = dir.path() / ("whole." + format);
        make_workbook(format, whole, R"([{"name":"S","cells":[[0,0,"a"]]}])");
        const std::string bytes = tt::slurp(whole);
        // xlsx and ods are zip archives, whose directory stands at the end, so the first half of
        // the bytes has lost it.
        tt::spit(dir.path() / ("truncated." + format), bytes.substr(0, bytes.size() / 2));
        tt::spit(dir.path() / ("words." + format), "not a workbook");
        EXPECT_EQ(notes::document_text(dir.path() / ("truncated." + format), DocKind::Spreadsheet), "")
            << format;
        EXPECT_EQ(notes::document_text(dir.path() / ("words." + format), DocKind::Spreadsheet), "") << format;
        EXPECT_EQ(notes::document_text(dir.path() / ("missing." + format), DocKind::Spreadsheet), "")
            << format;
    }
    // Content tells the format when the name does not.
    fs::copy_file(dir.path() / "whole.xlsx", dir.path() / "renamed.bin");
    // Called directly because document_text needs a kind from its caller, whereas this function
    // gets nothing but the path.
    EXPECT_EQ(notes::spreadsheet_text(dir.path() / "renamed.bin"), "## S\na\n\n");

    // 2000 rows of 300 two-byte characters pass the cut, which lands on a
    // character boundary.
    const fs::path big = dir.path() / "big.ods";
    // The sheet stays at the 2000 rows that are kept, so only the byte limit can shorten it. A row
    // is 600 bytes and a line break, which makes about 1.2 million bytes in all, three times the
    // limit.
    make_workbook("ods", big, fmt::format(R"([{{"name":"Big","cells":[{}]}}])", [] {
                      std::string cells;
                      for (int i = 0; i < 2000; ++i) {
                          std::string text;
                          for (int k = 0; k < 300; ++k) text += "é";
                          cells += fmt::format("{}[{},0,\"{}\"]", i ? "," : "", i, text);
                      }
                      return cells;
                  }()));
    const std::string full = notes::spreadsheet_text(big);
    // spreadsheet_text returns the text uncut and document_text shortens it. Without this check a
    // sheet that had become too small would let the comparison below pass without any cut.
    ASSERT_GT(full.size(), notes::kMaxTextBytes);
    const std::string cut = notes::document_text(big, DocKind::Spreadsheet);
    // No step back is needed here: the heading takes 7 bytes and 665 rows take 399665, which
    // leaves 328 bytes, or 164 whole characters, of the next row.
    EXPECT_EQ(cut.size(), notes::kMaxTextBytes);
    EXPECT_EQ(cut, full.substr(0, cut.size()));
}

// A million empty rows and a row repeated a million times cost nothing past
// the used area: the text is that of the rows written.
TEST(DocumentText, OdsRepeatsAreNotExpanded) {
    tt::TempDir dir;
    // The cell "far" sits behind 1000 empty columns, which leave no trace in its line. The
    // repeated row is wrapped in a row group, so rows must be found inside groups as well. The
    // last row, with a, b and c, lies past the row limit and must not appear.
    const std::string script = R"(
import sys, zipfile
t = 'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"'
content = (f'<office:document-content {t}><office:body><office:spreadsheet><table:table table:name="R">'
  '<table:table-row table:number-rows-repeated="1000000"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>'
  '<table:table-row><table:table-cell table:number-columns-repeated="1000"/><table:table-cell office:value-type="string"><text:p>far</text:p></table:table-cell></table:table-row>'
  '<table:table-row-group><table:table-row table:number-rows-repeated="1000000"><table:table-cell office:value-type="float" office:value="7" table:number-columns-repeated="3"/></table:table-row></table:table-row-group>'
  '<table:table-row><table:table-cell office:value-type="string"><text:p>a<text:s text:c="2"/>b</text:p><text:p>c</text:p></table:table-cell></table:table-row>'
  '</table:table></office:spreadsheet></office:body></office:document-content>')
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('mimetype', 'application/vnd.oasis.opendocument.spreadsheet')
    z.writestr('content.xml', content)
)";
    const fs::path file = dir.path() / "repeats.ods";
    run_ok("/usr/bin/python3", {"-c", script, file.string()});
    // The row "far" starts the used area; the repeated row of 7s fills the
    // rest of its 2000 rows.
    std::string expected = "## R\nfar\n";
    // "far" is the first of the 2000 rows kept, which leaves 1999 for the 7s.
    for (int i = 0; i < 1999; ++i) expected += "7 | 7 | 7\n";
    expected += "\n";
    const std::string text = notes::spreadsheet_text(file);
    EXPECT_EQ(text.size(), expected.size());
    // Compared as a bool so that a failure prints 200 characters instead of two texts of 20000
    // bytes.
    EXPECT_TRUE(text == expected) << text.substr(0, 200);
}

TEST(DocumentText, ConverterFaultsGiveEmptyText) {
    tt::TempDir dir;
    const fs::path pdf = dir.path() / "a.pdf";
    tt::spit(pdf, make_pdf({"Hello"}));
    const fs::path sheet = dir.path() / "a.xlsx";
    make_workbook("xlsx", sheet, R"([{"name":"S","cells":[[0,0,"a"]]}])");

    notes::ConverterLimits limits;
    limits.time = std::chrono::milliseconds(1500);
    // 512 shifted left by 20 is 512 MiB, given in bytes.
    limits.address_space_bytes = std::size_t{512} << 20;
    // The same limits convert a well-formed file: the faults below are what
    // empties the text.
    EXPECT_EQ(notes::pdf_text(pdf, limits), "Hello");
    EXPECT_EQ(notes::spreadsheet_text(sheet, limits), "## S\na\n\n");
    // A sanitized converter has no address-space cap to run into.
#ifdef TRELVIN_SANITIZE
    const std::vector<std::string> faults = {"crash", "loop"};
#else
    const std::vector<std::string> faults = {"crash", "loop", "hog"};
#endif
    for (const std::string& fault : faults) {
        // The limits carry the name of the fault to the converter. Both entry points are tried
        // with each fault, and the caller gets empty text, not an exception or a crash of its own.
        limits.fault = fault;
        EXPECT_EQ(notes::pdf_text(pdf, limits), "") << fault;
        EXPECT_EQ(notes::spreadsheet_text(sheet, limits), "") << fault;
    }
    // The fault is cleared so that the missing program is the only thing left that can empty the
    // text.
    limits.fault.clear();
    limits.program = dir.path() / "no-such-converter";
    EXPECT_EQ(notes::pdf_text(pdf, limits), "");
}
