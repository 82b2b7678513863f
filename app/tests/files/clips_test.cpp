// Clips saved to the download folder under their own names, numbered when
// taken; refused names and the clipboard destination write nothing; picked
// files are read up to 20 MiB and the others left out.
#include "files/clipboard.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files_fixture.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::app::files {
namespace {

namespace fs = std::filesystem;
using testing::shown;
using testing::slurp;
using testing::spit;

// Each test saves clips into a download folder inside its own temporary directory and compares the
// outcome as text, either the saved path or "error: " and a message. The folder is not created up
// front, so a test can tell a refused save, which leaves it absent, from one that wrote. The path
// is built from the temporary directory, which must therefore stay declared before it.
class Clips : public ::testing::Test {
protected:
    std::string save(std::optional<std::string> name, std::optional<std::string> to = std::nullopt,
                     std::string body = "clip") {
        ClipRequest clip{std::move(body), false, std::move(name), std::move(to)};
        return shown(export_clip(clip, downloads_));
    }
    testing::TempDir temp_;
    fs::path downloads_ = temp_.path() / "Downloads";
};

TEST_F(Clips, ATakenNameIsNumberedAtItsLastDot) {
    EXPECT_EQ(save("clip.mp4", std::nullopt, "one"), (downloads_ / "clip.mp4").string());
    EXPECT_EQ(save("clip.mp4", std::nullopt, "two"), (downloads_ / "clip (2).mp4").string());
    // The destination is matched by exact case: "Clipboard" saves a file like any other, while
    // "clipboard" does not.
    EXPECT_EQ(save("clip.mp4", "Clipboard", "three"), (downloads_ / "clip (3).mp4").string());
    // The second save went beside the first instead of replacing it.
    EXPECT_EQ(slurp(downloads_ / "clip (2).mp4"), "two");
    EXPECT_EQ(save("a.b.webm"), (downloads_ / "a.b.webm").string());
    // Only the last dot splits the name, so the number goes after "a.b", not after "a".
    EXPECT_EQ(save("a.b.webm"), (downloads_ / "a.b (2).webm").string());
    EXPECT_EQ(save("x.mp4"), (downloads_ / "x.mp4").string());
}

// The extension's case counts, and spaces, quotes, tabs and a name of 121 characters are refused.
// Quotes and tabs are escaped in the message, while a non-ASCII name is reported as empty, just
// like a missing one.
TEST_F(Clips, RefusedNamesAndTheClipboardWriteNothing) {
    const struct {
        std::optional<std::string> name;
        std::string want;
    } cases[] = {
        {".mp4x.mp4", R"(not a clip's file name: ".mp4x.mp4")"},
        {"clip.MP4", R"(not a clip's file name: "clip.MP4")"},
        {"my clip.mp4", R"(not a clip's file name: "my clip.mp4")"},
        {"clip.mov", R"(not a clip's file name: "clip.mov")"},
        {std::string(117, 'a') + ".mp4", "not a clip's file name: \"" + std::string(117, 'a') + ".mp4\""},
        {"a\"b.mp4", R"(not a clip's file name: "a\"b.mp4")"},
        {"a\tb.mp4", R"(not a clip's file name: "a\tb.mp4")"},
        {"cl\xc3\xa9.mp4", R"(not a clip's file name: "")"},
        {std::nullopt, R"(not a clip's file name: "")"},
    };
    for (const auto& c : cases) EXPECT_EQ(save(c.name), "error: " + c.want) << c.want;
    EXPECT_EQ(save("clip.mp4", "clipboard"), "error: Copying a video needs macOS; save it instead.");
    // Refusal comes before the folder is made, so even an empty one would show a change in that
    // order.
    EXPECT_FALSE(fs::exists(downloads_));
    // Points temporary files into the test's own directory, where a folder left by the clipboard
    // path would be seen.
    testing::ScopedEnv tmp("TMPDIR", temp_.path().string());
    EXPECT_EQ(save("clip.mp4", "clipboard"), "error: Copying a video needs macOS; save it instead.");
    EXPECT_FALSE(fs::exists(temp_.path() / "trelvin-clips"));
    // The name is valid here; the set flag alone gets the request refused.
    EXPECT_EQ(shown(export_clip({"{}", true, "clip.mp4", std::nullopt}, downloads_)),
              "error: expected the clip's bytes");
    // A download folder that could not be found is reported in fixed words, and its own error
    // "none" is dropped.
    EXPECT_EQ(
        shown(export_clip({"x", false, "clip.mp4", std::nullopt}, std::unexpected(std::string("none")))),
        "error: unknown path");
}

TEST_F(Clips, AllNineHundredAndNinetyNineNamesTaken) {
    fs::create_directories(downloads_);
    spit(downloads_ / "c.mp4", "");
    // With the plain name, numbers 2 to 999 make 999 taken names; the save then gives up instead
    // of trying 1000.
    for (int n = 2; n <= 999; ++n) spit(downloads_ / ("c (" + std::to_string(n) + ").mp4"), "");
    EXPECT_EQ(save("c.mp4"), "error: " + downloads_.string() + ": too many clips named c.mp4");
}

TEST(PickedFiles, UpToTwentyMebibytesAndOnlyRegularFiles) {
    testing::TempDir dir;
    spit(dir.path() / "exact.bin", std::string(20 << 20, 'e'));
    // One byte over the limit of 20,971,520, which is itself still accepted.
    spit(dir.path() / "big.bin", std::string((20 << 20) + 1, 'b'));
    spit(dir.path() / "a b.txt", "hi");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    // Records keep the order of the picks. The oversized file, fifo, missing file and relative
    // path are skipped without failing the rest.
    const auto records = read_picked_files(
        {(dir.path() / "a b.txt").string(), (dir.path() / "big.bin").string(), (dir.path() / "fifo").string(),
         (dir.path() / "gone").string(), "relative.txt", (dir.path() / "exact.bin").string()});
    // The dump is cut to 200 characters because a full one could hold some 28 million.
    ASSERT_EQ(records.size(), 2u) << records.dump().substr(0, 200);
    EXPECT_EQ(records[0].dump(), R"({"name":"a b.txt","data":"aGk="})");
    EXPECT_EQ(records[1]["name"], "exact.bin");
    // Base64 turns 3 bytes into 4 characters: 20,971,520 is 6,990,506 groups with 2 bytes over,
    // and those take one more padded group, giving 27,962,028.
    EXPECT_EQ(records[1]["data"].get<std::string>().size(), (20u << 20) / 3 * 4 + 4);
}

}  // namespace
}  // namespace trelvin::app::files
