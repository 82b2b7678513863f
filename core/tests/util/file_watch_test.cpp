// The watch that spares a look at one file: what it reports as a change to
// that file, what it ignores, and where it stops trusting itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"
#include "util/file_watch.hpp"

namespace {

namespace fs = std::filesystem;
using trelvin::testing::spit;
using trelvin::util::FileChangeWatch;

struct Case {
    const char* what;
    std::function<void(const fs::path& file)> act;
    bool changed;
    bool still_trusted;
};

TEST(FileChangeWatch, ReportsWhatTouchesTheFileAndOnlyThat) {
    const Case cases[] = {
        {"nothing", [](const fs::path&) {}, false, true},
        {"written in place", [](const fs::path& f) { std::ofstream(f, std::ios::app) << "x = 2\n"; }, true, true},
        {"replaced by a rename",
         [](const fs::path& f) {
             spit(f.string() + ".new", "y = 1\n");
             fs::rename(f.string() + ".new", f);
         },
         true, true},
        {"removed", [](const fs::path& f) { fs::remove(f); }, true, true},
        {"its mode changed", [](const fs::path& f) { ::chmod(f.c_str(), 0600); }, true, true},
        {"another file beside it", [](const fs::path& f) { spit(f.parent_path() / "tabs.json", "[]"); }, false,
         true},
        // Changed from elsewhere, a linked file's target sends no event here.
        {"a link renamed over it",
         [](const fs::path& f) {
             spit(f.parent_path() / "target.toml", "z = 1\n");
             fs::create_symlink(f.parent_path() / "target.toml", f.string() + ".link");
             fs::rename(f.string() + ".link", f);
         },
         true, false},
        {"written through a second name",
         [](const fs::path& f) {
             fs::create_hard_link(f, f.parent_path().parent_path() / "also.toml");
             std::ofstream(f.parent_path().parent_path() / "also.toml", std::ios::app) << "x = 3\n";
         },
         true, true},
        {"its folder moved",
         [](const fs::path& f) { fs::rename(f.parent_path(), f.parent_path().string() + "-moved"); }, true,
         false},
        // Bounded: a queue longer than the watch reads at once is not trusted.
        {"a flood of other files",
         [](const fs::path& f) {
             for (int i = 0; i < 3000; ++i) spit(f.parent_path() / ("n" + std::to_string(i)), "");
         },
         true, false},
    };
    for (const Case& c : cases) {
        trelvin::testing::TempDir dir;
        const fs::path folder = dir.path() / "config";
        fs::create_directories(folder);
        const fs::path file = folder / "config.toml";
        spit(file, "x = 1\n");
        FileChangeWatch watch(file);
        ASSERT_TRUE(watch.trusted()) << c.what;
        EXPECT_FALSE(watch.maybe_changed()) << c.what;
        c.act(file);
        EXPECT_EQ(watch.maybe_changed(), c.changed) << c.what;
        EXPECT_EQ(watch.trusted(), c.still_trusted) << c.what;
        // Once told, a change is not told again; an untrusted watch always tells.
        EXPECT_EQ(watch.maybe_changed(), !c.still_trusted) << c.what;
        fs::remove_all(folder.string() + "-moved");
    }
}

TEST(FileChangeWatch, AFileItCannotWatchAlwaysMayHaveChanged) {
    trelvin::testing::TempDir dir;
    spit(dir.path() / "real.toml", "x = 1\n");
    fs::create_symlink(dir.path() / "real.toml", dir.path() / "linked.toml");
    const fs::path untrusted[] = {dir.path() / "linked.toml", dir.path() / "no-folder" / "config.toml",
                                  "/proc/self/status"};
    for (const fs::path& file : untrusted) {
        FileChangeWatch watch(file);
        EXPECT_FALSE(watch.trusted()) << file;
        EXPECT_TRUE(watch.maybe_changed()) << file;
        EXPECT_TRUE(watch.maybe_changed()) << file;
    }
    // A file not made yet is watched: its making is a change.
    FileChangeWatch later(dir.path() / "later.toml");
    ASSERT_TRUE(later.trusted());
    EXPECT_FALSE(later.maybe_changed());
    spit(dir.path() / "later.toml", "x = 1\n");
    EXPECT_TRUE(later.maybe_changed());
}

}  // namespace
