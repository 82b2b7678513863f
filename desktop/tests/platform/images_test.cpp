// The image plugin without a display: sizes read from headers before any
// decoding, the limits, and images as resources of one window.
#include "platform/images.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ipc/resources.hpp"
#include "support/image_fixtures.hpp"
#include "support/plugin_calls.hpp"

namespace trelvin::desktop {
namespace {

using json::ordered_json;
using testing::kJpeg16x8;
using testing::kPng2x2;

ordered_json byte_list(std::string_view bytes) {
    ordered_json out = ordered_json::array();
    // The loop variable is unsigned so that a byte such as 0xff becomes the number 255. A plain
    // char may be signed and would give -1, outside the 0 to 255 that the plugin accepts.
    for (unsigned char c : bytes) out.push_back(c);
    return out;
}

TEST(ImageHeaders, TellTheSizeBeforeAnythingIsDecoded) {
    EXPECT_EQ(image_size_of(kPng2x2).value(), (ImageSize{2, 2}));
    EXPECT_EQ(image_size_of(kJpeg16x8).value(), (ImageSize{16, 8}));

    // A JPEG that claims a huge frame: its size is known from the header alone.
    std::string huge(kJpeg16x8);
    // The frame header is the marker (2 bytes), a length (2), a precision (1), then height and
    // width with the high byte first. Offsets 5 and 7 are therefore the two high bytes; the low
    // bytes 0x08 and 0x10 stay from the 16 x 8 original. The offset also serves below to cut the
    // fixture just before its frame.
    const auto sof = huge.find("\xff\xc0");
    huge[sof + 5] = '\x7f';  // height 0x7f08
    huge[sof + 7] = '\x7f';  // width 0x7f10
    EXPECT_EQ(image_size_of(huge).value(), (ImageSize{0x7f10, 0x7f08}));
    EXPECT_FALSE(check_image_size(0x7f10, 0x7f08));

    struct Case {
        std::string bytes;
        const char* refusal;
    };
    // Twenty bytes of a PNG are the signature (8), the chunk length and type (8) and the width
    // (4), so the height is missing. The scan marker's string needs its explicit length because it
    // holds a zero byte.
    const Case cases[] = {
        {"GIF89a....", "The image is neither PNG nor JPEG."},
        {std::string(kPng2x2.substr(0, 20)), "The image's header does not tell its size."},
        // Tables only, no frame header before the scan.
        {std::string(kJpeg16x8.substr(0, sof)) + std::string("\xff\xda\x00\x08", 4),
         "The image's header does not tell its size."},
        // A segment whose length runs past the end.
        {"\xff\xd8\xff\xe0\xff\xff", "The image's header does not tell its size."},
    };
    for (const auto& c : cases) {
        auto size = image_size_of(c.bytes);
        ASSERT_FALSE(size) << c.refusal;
        EXPECT_EQ(size.error(), c.refusal);
    }
}

TEST(ImageLimits, AreCheckedBeforePixelsAreKept) {
    // Two separate limits meet here. 1024 x 1024 and 8192 x 128 are both exactly 1048576 pixels
    // and pass; 8193 x 1 has few pixels but too long a side, and 1025 x 1024 has short sides but
    // 1024 pixels too many.
    EXPECT_TRUE(check_image_size(1024, 1024));
    EXPECT_TRUE(check_image_size(8192, 128));
    EXPECT_FALSE(check_image_size(8193, 1));
    EXPECT_FALSE(check_image_size(1025, 1024));
    EXPECT_EQ(check_image_size(0, 5).error(), "An image has at least one pixel.");
    EXPECT_EQ(Image::from_rgba(std::string(15, 'x'), 2, 2).error(),
              "An RGBA image of 2 x 2 pixels has 16 bytes, not 15.");
}

class ImageResources : public ::testing::Test {
protected:
    CommandResult call(const std::string& window, const std::string& command, const ordered_json& args) {
        return calls_.call(window, "image|" + command, args);
    }
    // GoogleTest makes a new fixture for each test, so resource numbers start again at 1 and the
    // messages below can name them.
    testing::PluginCalls calls_{{{"image", image_command_table()}}};
};

TEST_F(ImageResources, AnImageIsMadeReadAndSizedOnlyByItsWindow) {
    const std::string pixels(testing::kPng2x2Rgba);
    auto rid = call("main", "new", {{"rgba", byte_list(pixels)}, {"width", 2}, {"height", 2}});
    ASSERT_TRUE(rid) << rid.error();
    EXPECT_EQ(call("main", "rgba", {{"rid", *rid}}), byte_list(pixels));
    EXPECT_EQ(call("main", "size", {{"rid", *rid}}), (ordered_json{{"width", 2}, {"height", 2}}));
    EXPECT_EQ(call("office", "rgba", {{"rid", *rid}}).error(), "This window has no resource 1.");

    // A resource of another type in the same window's table. The number is found, so the refusal
    // has to come from the type check.
    struct Resource2 final : Resource {};
    const auto other = resource_table(calls_.app())->add("main", std::make_shared<Resource2>());
    EXPECT_EQ(call("main", "size", {{"rid", *other}}).error(), "Resource 2 is not an image.");
}

TEST_F(ImageResources, BytesOutOfRangeOrOfTheWrongLengthAreRefused) {
    // Four numbers are the right length for one pixel, which leaves 256 as the only thing wrong.
    auto bad = call("main", "new", {{"rgba", {1, 2, 256, 4}}, {"width", 1}, {"height", 1}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "invalid args `rgba` for command `new`: invalid value: sequence, expected a sequence of "
              "numbers from 0 "
              "to 255");
    EXPECT_EQ(call("main", "new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}).error(),
              "An RGBA image of 1 x 1 pixels has 4 bytes, not 3.");
    EXPECT_FALSE(call("main", "new", {{"rgba", "AAAA"}, {"width", 1}, {"height", 1}}));
}

}  // namespace
}  // namespace trelvin::desktop
