// Files anywhere on the machine, in the real window on a private X server:
// the dialog opened by its key, a file named by a pasted path read, edited,
// saved and shown in the file manager, a relative path refused, and a video given its address on the
// asset protocol.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/file_manager.hpp"
#include "support/workspace_page.hpp"
#include "testing/run_child.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using trelvin::testing::read_until;

class LocalFilesPage : public trelvin::testing::WorkspacePage {
protected:
    LocalFilesPage() : WorkspacePage({.window_manager = true, .session_bus = true}) {}

    bool reads(const std::string& selector, const std::string& part) {
        return read_until([&] { return text_of(selector); },
                          [&](const std::string& t) { return t.find(part) != std::string::npos; }, 500)
                   .find(part) != std::string::npos;
    }

    void open_dialog() {
        eval(
            "document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'o', ctrlKey: true, bubbles: "
            "true})); return null;");
        ASSERT_TRUE(shows(".local-file .local-path-input"));
    }

    void open_path(const std::string& path) {
        type_into(".local-path-input", path);
        click(".local-open");
    }
};

std::string contents(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(LocalFilesPage, AFileByItsPathIsReadAndSavedAndAVideoIsAdmitted) {
    const fs::path notes = home_.root() / "elsewhere" / "notes.txt";
    fs::create_directories(notes.parent_path());
    std::ofstream(notes) << "first line\n";
    const fs::path clip = home_.root() / "videos" / "clip.webm";
    fs::create_directories(clip.parent_path());
    fs::copy_file(trelvin::testing::source_path("testing/fixtures/desktop/clip.webm"), clip);
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    start_app();
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_NO_FATAL_FAILURE(open_dialog());
    // A pasted path keeps its spaces; the file is read all the same.
    open_path("  " + notes.string() + " ");
    ASSERT_TRUE(holds("document.querySelector('.local-text')?.value === 'first line\\n'"))
        << text_of(".local-file .error");
    EXPECT_TRUE(holds("document.querySelector('.local-save').disabled"));
    type_into(".local-text", "first line\nsecond line\n");
    click(".local-save");
    ASSERT_TRUE(reads(".local-file .note", "Saved."));
    EXPECT_EQ(contents(notes), "first line\nsecond line\n");
    shot("local-1-saved");

    // Shown in the file manager, selected.
    trelvin::testing::FakeFileManager file_manager(bus_->address());
    click(".local-reveal");
    ASSERT_TRUE(
        read_until([&] { return file_manager.calls().size(); }, [](std::size_t n) { return n > 0; }, 250) > 0)
        << text_of(".local-file .error");
    EXPECT_EQ(file_manager.calls()[0].first,
              std::vector<std::string>{"file://" + fs::canonical(notes).string()});

    // Only a full path names a file outside the workspace.
    open_path("notes.txt");
    EXPECT_TRUE(reads(".local-file .error", "notes.txt is not a full path."));

    open_path(clip.string());
    ASSERT_TRUE(shows(".local-video")) << text_of(".local-file .error");
    const std::string src = eval("return document.querySelector('.local-video').src;").get<std::string>();
    const std::string canonical = fs::canonical(clip).string();
    EXPECT_TRUE(src.ends_with(canonical)) << src;
    shot("local-2-video");

    eval("document.querySelector('.local-close').click(); return null;");
    EXPECT_TRUE(holds("document.querySelector('.local-file') === null"));
}

}  // namespace
