// QR code images: the size of each symbol, the SVG's own form, and the
// link read back by a real QR reader.
#include "remote/qr.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "testing/run_child.hpp"
#include "testing/temp_dir.hpp"
#include "util/base64.hpp"

namespace trelvin::app::remote {
namespace {

// The checks here do not stop the test: after a failed decode the result is an empty string, and
// the caller's own checks fail on that.
std::string svg_of(const std::string& url) {
    EXPECT_TRUE(url.starts_with(kSvgDataUrlPrefix));
    auto svg = util::base64_decode(std::string_view(url).substr(kSvgDataUrlPrefix.size()));
    EXPECT_TRUE(svg) << svg.error();
    return svg ? *svg : std::string();
}

TEST(QrImage, EachSymbolSizeGivesItsModuleSizeAndImageWidth) {
    struct Case {
        const char* what;
        std::string text;
        int width;
    };
    // A symbol of version v has 17 + 4v modules a side, and the quiet zone adds 4 on each side.
    // Version 6 gives 41 + 8 = 49, times 4 px = 196; version 1 gives 21 + 8 = 29, times 7 = 203;
    // version 40 gives 177 + 8 = 185, times 2 = 370.
    const Case cases[] = {
        {"100 letters: version 6, 49 modules of 4 px", std::string(100, 'q'), 196},
        {"one character: version 1, 29 modules of 7 px", "x", 203},
        {"the empty text: version 1 too", "", 203},
        {"version 40: 185 modules of 2 px", std::string(2300, 'q'), 370},
    };
    for (const auto& c : cases) {
        auto url = qr_data_url(c.text);
        ASSERT_TRUE(url) << c.what;
        const std::string svg = svg_of(*url);
        const std::string w = std::to_string(c.width);
        // Fixes everything up to the first path command: a square image, a white background of
        // full size, then the dark modules in one path.
        EXPECT_TRUE(svg.starts_with(
            R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" +
            w + R"(" height=")" + w + R"(" viewBox="0 0 )" + w + " " + w +
            R"(" shape-rendering="crispEdges"><rect x="0" y="0" width=")" + w + R"(" height=")" + w +
            R"(" fill="#ffffff"/><path fill="#000000" d="M)"))
            << c.what << ": " << svg.substr(0, 300);
        EXPECT_TRUE(svg.ends_with(R"("/></svg>)")) << c.what;
        EXPECT_EQ(svg.find('\n'), std::string::npos) << c.what;
    }
}

TEST(QrImage, TheFirstDarkModuleIsTheFinderCornerDrawnAsOneSquare) {
    // Version 1, u = 7: the top-left finder starts at column 0, row 0, so
    // after the quiet zone at 28, 28; its neighbour follows unmerged.
    const std::string svg = svg_of(*qr_data_url("x"));
    // The quiet zone is 4 modules of 7 px, hence 28, and the neighbour begins at 28 + 7 = 35. Each
    // piece goes right, down, back to its left edge and up to its start.
    EXPECT_NE(svg.find(R"(d="M28 28h7v7H28V28M35 28h7v7H35V28)"), std::string::npos) << svg.substr(0, 400);
}

TEST(QrImage, TextsNoVersionHoldsGiveNone) {
    // The largest symbol holds at most 2953 bytes or 7089 digits, so both texts are too long even
    // at the lowest error correction.
    EXPECT_EQ(qr_data_url(std::string(3000, 'q')), std::nullopt);
    EXPECT_EQ(qr_data_url(std::string(100'000, '7')), std::nullopt);
}

TEST(QrImage, APairingLinkReadsBackThroughARealReader) {
    const std::filesystem::path rsvg = "/usr/bin/rsvg-convert";
    const std::filesystem::path zbar = "/usr/bin/zbarimg";
    if (!std::filesystem::exists(rsvg) || !std::filesystem::exists(zbar))
        GTEST_SKIP()
            << "needs rsvg-convert (librsvg2-bin) and zbarimg (zbar-tools); scripts/setup installs them";
    // The two halves of 32 hex digits make a token of 64, the length of a real one, so the symbol
    // is as dense as in use.
    const std::string link =
        "http://192.168.1.20:4771/?t=" + std::string("0f1e2d3c4b5a69788796a5b4c3d2e1f0") +
        "00112233445566778899aabbccddeeff";
    testing::TempDir dir;
    {
        // The inner block closes the stream, so the file is completely written before the
        // converter opens it.
        std::ofstream out(dir.path() / "qr.svg");
        out << svg_of(*qr_data_url(link));
    }
    auto png =
        testing::run_child(rsvg, {"-o", (dir.path() / "qr.png").string(), (dir.path() / "qr.svg").string()});
    ASSERT_TRUE(png);
    ASSERT_EQ(png->exit_code, 0) << png->err;
    // With --raw the reader prints the text alone, without the symbol type before it, and ends it
    // with a line feed.
    auto read = testing::run_child(zbar, {"--raw", "-q", (dir.path() / "qr.png").string()});
    ASSERT_TRUE(read);
    ASSERT_EQ(read->exit_code, 0) << read->err;
    EXPECT_EQ(read->out, link + "\n");
}

}  // namespace
}  // namespace trelvin::app::remote
