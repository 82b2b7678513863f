// Images as data URLs: chat images by full path with their canonical name,
// shared images inside a tab's folder by the name as sent, workspace images
// for the viewer, and the 25 MiB bound checked on the open file.
#include "files/images.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "paths/paths.hpp"
#include "sessions/manager.hpp"
#include "support/files_fixture.hpp"
#include "testing/slurp.hpp"

namespace trelvin::app::files {
namespace {

namespace fs = std::filesystem;
using testing::shown;
using testing::spit;

// SetUp writes a one-byte image but opens no tab, because chat images are read by full path
// without one. Tests that need the tab's folder call open_tab themselves, some of them only after
// checking what happens before it.
class Images : public testing::FolderTabTest {
protected:
    void SetUp() override {
        fs::create_directories(root_);
        spit(root_ / "one.png", "x");
    }
    // Needs an open tab, since it reads the active session without checking that there is one.
    std::string id() { return run(sessions::active_session(*manager_))->id; }
};

TEST_F(Images, AOneBytePngIsAFourCharacterDataUrl) {
    const std::string path = (root_ / "one.png").string();
    // The file's single byte x becomes two base64 characters and two of padding, "eA==". An empty
    // image leaves nothing after the comma.
    EXPECT_EQ(shown(read_chat_image("main", path)), "data:image/png;base64,eA==");
    EXPECT_EQ(image_data_url("image/gif", ""), "data:image/gif;base64,");
    // The first argument says who is asking, and that alone decides here: the same file is given
    // to main and web.
    EXPECT_EQ(shown(read_chat_image("pet", path)), "error: Only a person can do that.");
    EXPECT_EQ(shown(read_chat_image("web", path)), "data:image/png;base64,eA==");
}

TEST_F(Images, ChatImagesAreNamedByTheirCanonicalPath) {
    spit(root_ / "notes.txt", "x");
    // The name ends in .png but leads to a text file. The type is taken from the resolved path, so
    // the link is refused, while the error still shows the path that was asked for.
    fs::create_symlink("notes.txt", root_ / "shot.png");
    const std::string notes = (root_ / "notes.txt").string(), shot = (root_ / "shot.png").string();
    EXPECT_EQ(shown(read_chat_image("main", notes)), "error: " + notes + " is not an image.");
    EXPECT_EQ(shown(read_chat_image("main", shot)), "error: " + shot + " is not an image.");
    EXPECT_EQ(shown(read_chat_image("main", "one.png")), "error: one.png is not a full path.");
}

TEST_F(Images, TwentyFiveMebibytesAreReadAndOneByteMoreIsNot) {
    spit(root_ / "exact.png", std::string(25 << 20, 'p'));
    spit(root_ / "big.png", std::string((25 << 20) + 1, 'p'));
    const std::string exact = (root_ / "exact.png").string(), big = (root_ / "big.png").string();
    // The prefix "data:image/png;base64," has 22 characters. The 26214400 bytes make 8738133 full
    // groups of three, at 4 characters each, and one byte left over that takes 4 more: 34952558 in
    // all.
    EXPECT_EQ(shown(read_chat_image("main", exact)).size(), 22u + (25u << 20) / 3 * 4 + 4);
    EXPECT_EQ(shown(read_chat_image("main", big)), "error: " + big + " is too big to show here.");
    open_tab();
    // The limit is the same for the viewer and for sharing, but each caller words its own refusal.
    // One byte too many still prints as 25.0 MB.
    EXPECT_EQ(shown(run(read_workspace_image(*manager_, "big.png"))),
              "error: big.png is 25.0 MB; the viewer stops at 25 MB.");
    EXPECT_EQ(shown(run(share_read_image(*manager_, "web", id(), "big.png"))),
              "error: big.png is too big to share.");
    EXPECT_EQ(shown(run(read_workspace_image(*manager_, "exact.png"))).substr(0, 22),
              "data:image/png;base64,");
}

// The extension passes the name check, so the pipe is caught only at the file itself. A reader
// that waited for a writer would hang the test here.
TEST_F(Images, AFifoNamedLikeAnImageNeverHoldsTheCall) {
    ASSERT_EQ(::mkfifo((root_ / "pipe.png").c_str(), 0600), 0);
    const std::string pipe = (root_ / "pipe.png").string();
    EXPECT_EQ(shown(read_chat_image("main", pipe)), "error: " + pipe + ": Invalid argument (os error 22)");
    open_tab();
    EXPECT_EQ(shown(run(read_workspace_image(*manager_, "pipe.png"))),
              "error: pipe.png: Invalid argument (os error 22)");
}

TEST_F(Images, SharedAndWorkspaceImagesComeFromInsideTheFolder) {
    spit(root_ / "target.bin", "y");
    fs::create_symlink("target.bin", root_ / "shot.png");
    spit(home_.root() / "x.png", "z");
    // No tab is open yet, and the answer is still about the name, so the extension is checked
    // before the folder. The next call has a good name and gets as far as the missing folder.
    EXPECT_EQ(shown(run(read_workspace_image(*manager_, "notes.txt"))),
              "error: notes.txt is not an image this can show.");
    EXPECT_EQ(shown(run(read_workspace_image(*manager_, "one.png"))), "error: No workspace folder is open.");
    open_tab();
    // Here the name as sent decides the type, unlike for chat images: shot.png is served as PNG
    // although it leads to target.bin. "eQ==" is that target's byte y.
    EXPECT_EQ(shown(run(share_read_image(*manager_, "web", id(), "shot.png"))), "data:image/png;base64,eQ==");
    EXPECT_EQ(shown(run(share_read_image(*manager_, "main", id(), "../x.png"))),
              "error: config error: path escapes the working directory: ../x.png");
    EXPECT_EQ(shown(run(share_read_image(*manager_, "main", "nobody", "one.png"))),
              "error: No session is available.");
    EXPECT_EQ(shown(run(share_read_image(*manager_, "pet", id(), "one.png"))),
              "error: Only a person can do that.");
    spit(root_ / "UP.PNG", "x");
    EXPECT_EQ(shown(run(read_workspace_image(*manager_, "UP.PNG"))), "data:image/png;base64,eA==");
}

TEST_F(Images, ChatImagesOpenFromTheTabsFolderOrTheConfigurationFolder) {
    spit(root_ / "drawing.svg", "<svg/>");
    spit(home_.root() / "tmp.png", "x");
    fs::create_directories(paths::config_dir());
    spit(paths::config_dir() / "kept.png", "x");
    const std::string outside = (home_.root() / "tmp.png").string();
    // No tab is open at this point, so it is the configuration folder alone that allows this
    // image.
    auto kept = run(open_chat_image_target(*manager_, "main", (paths::config_dir() / "kept.png").string()));
    ASSERT_TRUE(kept) << kept.error();
    open_tab();
    auto png = run(open_chat_image_target(*manager_, "main", (root_ / "one.png").string()));
    ASSERT_TRUE(png) << png.error();
    EXPECT_FALSE(png->reveal);
    auto svg = run(open_chat_image_target(*manager_, "main", (root_ / "drawing.svg").string()));
    ASSERT_TRUE(svg);
    // The SVG is let through like the PNG but comes back marked to be revealed, while the PNG is
    // not.
    EXPECT_TRUE(svg->reveal);
    EXPECT_EQ(run(open_chat_image_target(*manager_, "main", outside)).error(),
              outside + " is outside this tab's folder, so it does not open from the chat.");
    // Showing where a file lies is not bound to the tab's folder, so the path refused just above
    // passes here. The check on who is asking still applies.
    EXPECT_TRUE(reveal_chat_image_target("main", outside));
    EXPECT_EQ(reveal_chat_image_target("pet", outside).error(), "Only a person can do that.");
}

}  // namespace
}  // namespace trelvin::app::files
