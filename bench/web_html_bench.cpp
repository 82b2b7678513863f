// html_to_text on a 10 MB page of ordinary markup (paragraphs, links,
// tables, entities, inline scripts and styles, indentation). Goal: under
// 200 ms per page.
#include <benchmark/benchmark.h>

#include <string>

#include "tools/web/html.hpp"

namespace {

// Appends whole blocks until the size is reached, so the page ends less than one block, plus the
// closing tags, above `bytes`.
std::string page(std::size_t bytes) {
    // The script holds a "<p>" and a "<" that are code, not markup. The non-breaking space appears
    // both as an entity and as the raw bytes C2 A0, and the run of spaces needs collapsing.
    const std::string block =
        "<div class=\"post\">\n    <h2><a href=\"/a/1\">A title &amp; more</a></h2>\n"
        "    <p>Some   text with <b>bold</b>, <i>italics</i> and&nbsp;an entity &quot;quoted&quot;.</p>\n"
        "    <script type=\"text/javascript\">var x = '<p>' + 1 < 2;</script>\n"
        "    <table><tr><td>cell</td><th>head</th></tr></table>\n"
        "    <style>.post { margin: 0 }</style>\n"
        "    <ul>\n      <li>caf\xC3\xA9</li>\n      <li>na\xC3\xAFve\xC2\xA0text</li>\n    </ul>\n</div>\n";
    std::string html = "<!DOCTYPE html><html><head><title>Bench</title></head><body>\n";
    while (html.size() < bytes) html += block;
    return html + "</body></html>\n";
}

void BM_HtmlToText10MB(benchmark::State& state) {
    // Built once outside the loop, so only the conversion is timed.
    const std::string html = page(10 * 1024 * 1024);
    for (auto _ : state) benchmark::DoNotOptimize(trelvin::tools::html_to_text(html));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_HtmlToText10MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
