// Files outside the workspace: typed paths made canonical, the person's
// windows only, the editor's size bound, atomic saves that keep the mode,
// what is revealed instead of opened, and videos found for the web view.
#include "files/local_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files_fixture.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"

namespace trelvin::app::files {
namespace {

namespace fs = std::filesystem;
using testing::shown;
using testing::slurp;
using testing::spit;

class LocalFiles : public testing::FolderTabTest {
protected:
    void SetUp() override {
        fs::create_directories(root_);
        spit(root_ / "notes.txt", "hello");
    }
    // Gives the path or "error: " and the message as one string, so a table can hold both
    // outcomes.
    std::string resolved(const std::string& path) {
        auto r = resolve_full_path(path);
        return r ? r->string() : "error: " + r.error();
    }
    // Expected paths go through canonical because the temporary folder may itself lie behind a
    // link. It throws for a missing file, so use it on existing ones.
    std::string real(const fs::path& p) { return fs::canonical(p).string(); }
};

TEST_F(LocalFiles, TypedPathsBecomeCanonicalFullPaths) {
    spit(home_.root() / "h.txt", "x");
    const std::string notes = real(root_ / "notes.txt");
    const struct {
        std::string path, want;
    } cases[] = {
        {"  " + notes + "\n", notes},
        {"file://" + notes, notes},
        {"file://" + root_.string() + "/a%20b.txt",
         "error: file://" + root_.string() + "/a%20b.txt: No such file or directory (os error 2)"},
        {root_.string() + "/./../w/notes.txt", notes},
        {"notes.txt", "error: notes.txt is not a full path."},
        {"", "error:  is not a full path."},
        {"file://", "error: file:// is not a full path."},
    };
    for (const auto& c : cases) EXPECT_EQ(resolved(c.path), c.want) << c.path;

    {
        // Kept to this block so that HOME is back to its former value before the next case removes
        // it.
        testing::ScopedEnv home("HOME", home_.root().string());
        EXPECT_EQ(resolved("~/h.txt"), real(home_.root() / "h.txt"));
        // A rest that is itself absolute replaces the home folder.
        EXPECT_EQ(resolved("~/" + notes), notes);
    }
    // Without HOME the "~" cannot be replaced, and what is left does not count as a full path.
    testing::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(resolved("~/h.txt"), "error: ~/h.txt is not a full path.");
}

TEST_F(LocalFiles, EveryCommandActsOnlyForThePersonsWindows) {
    // The relative "notes.txt" below is looked up in the tab's workspace, so a tab must be open
    // first.
    open_tab();
    const std::string notes = (root_ / "notes.txt").string();
    fs::create_directories(root_ / "clips");
    spit(root_ / "clips" / "a.mp4", "v");
    for (const std::string label : {"main", "quick", "office", "web", "pet", ""}) {
        // Three windows count as a person's. Videos are narrower still: the last check in the loop
        // allows "main" alone, so "quick" and "office" may read and save but get no video.
        const bool person = label == "main" || label == "quick" || label == "office";
        const std::string refused = "error: Only a person can do that.";
        EXPECT_EQ(shown(read_local_file(label, notes)), person ? "hello" : refused) << label;
        // Writes back the same text, so the next label's read still finds "hello".
        EXPECT_EQ(shown(write_local_file(label, notes, "hello")), person ? "null" : refused) << label;
        auto opened = run(open_local_target(*manager_, label, notes));
        EXPECT_EQ(opened.has_value(), person) << label;
        auto relative = run(open_local_target(*manager_, label, "notes.txt"));
        EXPECT_EQ(relative.has_value(), person) << label;
        // A full path needs no session, so a refusal here comes from the label.
        auto video = run(media_source_path(*manager_, label, (root_ / "clips/a.mp4").string(), std::nullopt));
        EXPECT_EQ(video.has_value(), label == "main") << label;
        if (!video) {
            EXPECT_EQ(video.error(), "Only a person can do that.");
        }
    }
}

TEST_F(LocalFiles, TheEditorReadsUpToTenMebibytesAndNeverWaitsOnAFifo) {
    // Exactly 10,485,760 bytes are accepted and one more is refused. The refusal still says 10.0
    // MB because the size is rounded to one decimal.
    spit(root_ / "exact.txt", std::string(10 << 20, 'x'));
    spit(root_ / "big.txt", std::string((10 << 20) + 1, 'x'));
    // Nobody writes to this fifo, so a plain blocking open would hang the test instead of failing
    // it.
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    fs::create_directories(root_ / "dir");
    const std::string big = (root_ / "big.txt").string();
    EXPECT_EQ(shown(read_local_file("main", (root_ / "exact.txt").string())).size(), 10u << 20);
    EXPECT_EQ(shown(read_local_file("main", big)),
              "error: " + big + " is 10.0 MB; the editor stops at 10 MB.");
    // The leading space is ignored when finding the file but kept in the message, which repeats
    // the path as sent.
    EXPECT_EQ(shown(read_local_file("main", " " + big)),
              "error:  " + big + " is 10.0 MB; the editor stops at 10 MB.");
    EXPECT_EQ(shown(read_local_file("main", (root_ / "fifo").string())),
              "error: " + (root_ / "fifo").string() + " is not a file.");
    EXPECT_EQ(shown(read_local_file("main", (root_ / "dir").string())),
              "error: " + (root_ / "dir").string() + " is not a file.");
}

TEST_F(LocalFiles, ASaveReplacesTheFileItResolvesToAndKeepsItsMode) {
    const fs::path data = home_.root() / "data";
    fs::create_directories(data);
    spit(data / "f.txt", "old");
    ::chmod((data / "f.txt").c_str(), 0664);
    // The link and its target are in different folders. A save that replaced the name it was given
    // would turn the link into a plain file and leave the target at "old"; the checks below catch
    // both.
    fs::create_symlink(data / "f.txt", root_ / "link.txt");
    EXPECT_EQ(shown(write_local_file("main", (root_ / "link.txt").string(), "new")), "null");
    EXPECT_EQ(slurp(data / "f.txt"), "new");
    EXPECT_TRUE(fs::is_symlink(root_ / "link.txt"));
    struct stat st {};
    ASSERT_EQ(::stat((data / "f.txt").c_str(), &st), 0);
    // A replacement file gets fresh permissions unless they are carried over; under the common
    // umask of 022 the group's write bit would be lost.
    EXPECT_EQ(st.st_mode & 07777, 0664u);

    const std::string missing = (root_ / "missing.txt").string();
    // A save changes an existing file and does not create one, because the path must resolve
    // first.
    EXPECT_EQ(shown(write_local_file("main", missing, "x")),
              "error: " + missing + ": No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(LocalFiles, RiskyFilesAreRevealedNotOpened) {
    // Either the extension or an execute bit is enough: "run.SH" is risky at 0644 whatever its
    // case, and "notes.txt" is risky at 0744 although its extension is harmless.
    const struct {
        std::string name;
        mode_t mode;
        bool risky;
    } cases[] = {
        {"run.SH", 0644, true},    {"notes.txt", 0744, true},     {"report.pdf", 0644, false},
        {"app.jnlp", 0644, true},  {"tool.AppImage", 0644, true}, {"pkg.deb", 0644, true},
        {"page.html", 0644, true}, {"photo.png", 0600, false},
    };
    // Web pages, documents with macros, scripts and launchers count as well, in upper case too.
    for (const std::string_view ext :
         {"xht", "shtml", "mhtml", "xml", "xsl", "docm", "xlsm", "pptm", "cjs", "PHP", "lua", "pyw", "hta",
          "kdesktop", "directory", "service", "LNK"}) {
        const fs::path p = root_ / ("k." + std::string(ext));
        spit(p, "x");
        EXPECT_TRUE(risky_to_open(fs::canonical(p))) << ext;
    }
    for (const auto& c : cases) {
        const fs::path p = root_ / ("r-" + c.name);
        spit(p, "x");
        ::chmod(p.c_str(), c.mode);
        EXPECT_EQ(risky_to_open(fs::canonical(p)), c.risky) << c.name;
    }
    // The name alone: ".sh" has no extension.
    spit(root_ / ".sh", "x");
    EXPECT_FALSE(risky_to_open(fs::canonical(root_ / ".sh")));
    // What cannot be examined, or is no plain file, counts as risky, so callers fall back to
    // revealing it.
    EXPECT_TRUE(risky_to_open(root_ / "gone.txt"));
    EXPECT_TRUE(risky_to_open(fs::canonical(root_)));
}

TEST_F(LocalFiles, OpeningTakesFullPathsAsFilesAndOthersInTheWorkspace) {
    open_tab();
    fs::create_directories(root_ / "docs");
    // A folder named relative to the workspace is accepted, but with reveal set.
    auto folder = run(open_local_target(*manager_, "main", "docs"));
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder->path, fs::canonical(root_ / "docs"));
    EXPECT_TRUE(folder->reveal);
    // An empty target stands for the workspace folder itself.
    auto whole = run(open_local_target(*manager_, "main", ""));
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->path, fs::canonical(root_));
    const std::string docs = (root_ / "docs").string();
    // The same folder that was accepted as "docs" is refused as a full path, since full paths are
    // taken for files.
    EXPECT_EQ(run(open_local_target(*manager_, "main", docs)).error(), docs + " is not a file.");
    spit(root_ / "report.pdf", "x");
    auto pdf = run(open_local_target(*manager_, "main", "report.pdf"));
    ASSERT_TRUE(pdf);
    // A harmless extension without an execute bit is opened directly.
    EXPECT_FALSE(pdf->reveal);
}

TEST_F(LocalFiles, VideosComeFromAFullPathOrInsideTheTabsFolder) {
    open_tab();
    spit(root_ / "clip.mp4", "v");
    spit(root_ / "a.mkv", "v");
    spit(home_.root() / "other.mp4", "v");
    spit(root_ / "target.txt", "v");
    // Named like a video but leading to a text file: the resolved target's extension decides, so
    // it is refused.
    fs::create_symlink("target.txt", root_ / "fake.mp4");
    // The name lies inside the tab's folder and the target outside. The folder check has to run on
    // the resolved path to notice.
    fs::create_symlink(home_.root() / "other.mp4", root_ / "out.mp4");
    const std::string id = run(app::sessions::active_session(*manager_))->id;
    // Asks as the "main" window, so the results below depend on the path and session alone.
    auto media = [&](const std::string& path, std::optional<std::string> session) {
        auto r = run(media_source_path(*manager_, "main", path, std::move(session)));
        return r ? r->string() : "error: " + r.error();
    };
    EXPECT_EQ(media("clip.mp4", id), fs::canonical(root_ / "clip.mp4").string());
    EXPECT_EQ(media("../other.mp4", id), "error: ../other.mp4 is outside this tab's folder.");
    EXPECT_EQ(media("out.mp4", id), "error: out.mp4 is outside this tab's folder.");
    EXPECT_EQ(media("clip.mp4", std::nullopt), "error: clip.mp4: no tab to find it in.");
    EXPECT_EQ(media("clip.mp4", "nobody"), "error: No session is available.");
    EXPECT_EQ(media("a.mkv", id), "error: a.mkv is not a video.");
    EXPECT_EQ(media("fake.mp4", id), "error: fake.mp4 is not a video.");
    // The file that was refused as "../other.mp4" is found by its full path, which is not tied to
    // a tab's folder.
    EXPECT_EQ(media((home_.root() / "other.mp4").string(), std::nullopt),
              fs::canonical(home_.root() / "other.mp4").string());

    // A path whose folder was swapped for a link after the check.
    const fs::path checked = fs::canonical(root_ / "clip.mp4");
    // An empty answer means that the path still resolves to itself.
    EXPECT_FALSE(changed_since(checked).has_value());
    // The old folder moves away and a link takes its name. The text of the checked path stays
    // valid and a clip.mp4 exists there, so testing for existence would not reveal the swap;
    // resolving the path again does.
    fs::rename(root_, home_.root() / "moved");
    fs::create_directories(home_.root() / "elsewhere");
    spit(home_.root() / "elsewhere" / "clip.mp4", "v");
    fs::create_directory_symlink(home_.root() / "elsewhere", root_);
    auto changed = changed_since(checked);
    ASSERT_TRUE(changed.has_value());
    // The outer value says that the path changed, the inner one holds where it leads now.
    ASSERT_TRUE(changed->has_value());
    EXPECT_EQ(**changed, fs::canonical(home_.root() / "elsewhere" / "clip.mp4"));
}

}  // namespace
}  // namespace trelvin::app::files
