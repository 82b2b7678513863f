// The vault walk of 20,000 notes with no known hashes beside `rg -c ''` over
// the same files (goal: at most 1.5 times rg), and the text of a 200-page
// PDF through the converter, its start included, beside Debian's `pdftotext`
// (goal: at most 1.3 times). Warm cache; the inputs are made once in
// $TMPDIR/trelvin-notes-bench and kept.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "notes/document_text.hpp"
#include "notes/vault_walk.hpp"
#include "process/output.hpp"
#include "support/notes_vault.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using bench::have;
using bench::run;

using bench::folder;
using bench::vault;

// A file left by an earlier run is taken by its name alone, so a change to the code that builds it
// takes effect only once that file is deleted.
const fs::path& pdf() {
    static const fs::path file = [] {
        const fs::path path = folder() / "200-pages.pdf";
        if (fs::exists(path)) return path;
        fs::create_directories(folder());
        const int pages = 200;
        std::vector<std::string> objects;
        std::string kids;
        // Objects are numbered by their place in the list: 1 the catalog, 2 the page tree, 3 the
        // font. Page i is then 4 + 2i and its content 5 + 2i, so the last page, i = 199, is 402
        // with content 403. Pushing them in another order would break these references.
        for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
        objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
        objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
        objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        for (int i = 0; i < pages; ++i) {
            objects.push_back(
                fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font "
                            "<< /F1 3 0 R >> >> /Contents {} 0 R >>",
                            5 + 2 * i));
            // The ' operator moves down one line of 12 points and then shows its string. Starting
            // from 740, the 50 lines run from 728 to 140 and stay on the page.
            std::string stream = "BT /F1 10 Tf 12 TL 72 740 Td\n";
            for (int line = 0; line < 50; ++line)
                stream += fmt::format("(Page {} line {}: the quick brown fox jumps over the lazy dog) '\n", i,
                                      line);
            stream += "ET";
            objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", stream.size(), stream));
        }
        std::string out = "%PDF-1.4\n";
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            // Taken before the object is appended, as the table needs the byte at which "N 0 obj"
            // begins.
            offsets.push_back(out.size());
            out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
        }
        const std::size_t xref = out.size();
        // Entry 0 is the head of the free list, so the count is one more than the objects: 404 for
        // 403. Each entry has to be exactly 20 bytes long, which is why a space stands before the
        // line break.
        out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
        for (auto off : offsets) out += fmt::format("{:010} 00000 n \n", off);
        out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1,
                           xref);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is handed out. Binary mode keeps the offsets true.
        std::ofstream(path, std::ios::binary) << out;
        return path;
    }();
    return file;
}

void BM_WalkVault(benchmark::State& state) {
    const fs::path& v = vault();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto notes = notes::walk_vault(v, {});
        // Set back in each pass, so the counter shows the bytes of one walk and not a sum that
        // grows with the iterations. A note without a body counts as 0.
        bytes = 0;
        for (const auto& n : notes) bytes += n.body ? n.body->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_RgCount(benchmark::State& state) {
    // Without the program the benchmark is reported as skipped, and the others still run.
    if (!have("rg")) return state.SkipWithError("rg is not installed");
    const fs::path& v = vault();
    for (auto _ : state) benchmark::DoNotOptimize(run("rg", {"-c", "", v.string()}));
}

void BM_PdfText(benchmark::State& state) {
    const fs::path& file = pdf();
    std::size_t size = 0;
    for (auto _ : state) {
        size = notes::pdf_text(file).size();
        benchmark::DoNotOptimize(size);
    }
    // The last size outlives the loop for this test: a converter that fails at once would
    // otherwise show up as a very fast one.
    if (size == 0) state.SkipWithError("the converter gave no text");
}

void BM_Pdftotext(benchmark::State& state) {
    if (!have("pdftotext")) return state.SkipWithError("pdftotext is not installed (poppler-utils)");
    const fs::path& file = pdf();
    // The "-" sends the text to standard output, so no file is written beside the PDF.
    for (auto _ : state) benchmark::DoNotOptimize(run("pdftotext", {file.string(), "-"}));
}

}  // namespace

BENCHMARK(BM_WalkVault)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pdftotext)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
