/*
 * Writes files through write_file_atomically in a temporary folder, then checks the disk for the
 * bytes, the permission bits and the exact list of names. A leftover temporary would show as an
 * extra name, so the success and failed-rename tests compare whole listings. The refusal tests
 * look at the error text and at what was there before the call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "phone/atomic_file.hpp"
#include "testing/temp_dir.hpp"
#include "util/fs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using trelvin::app::phone::write_file_atomically;

// Sorted because directory_iterator gives entries in no fixed order. It does not descend into
// subfolders.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The mask drops the file type bits and keeps the permissions. A failed stat gives 0, which cannot
// match the expected 0600.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(PhoneAtomicFile, WritesTheWholeFileOwnerOnly) {
    trelvin::testing::TempDir dir;
    const struct {
        const char* name;
        fs::path target;
        std::string bytes;
    } cases[] = {
        {"missing folders", dir.path() / "a/b/c.json", "{\"devices\":[]}"},
        {"replaces", dir.path() / "a/b/c.json", "[1]"},
        {"empty bytes", dir.path() / "empty.json", ""},
        {"over an 0644 file", dir.path() / "open.json", "x"},
    };
    // Has to exist before the loop: the last case shows that a replaced file ends as 0600 and does
    // not keep its old 0644.
    ASSERT_TRUE(util::write_atomic_with_mode(dir.path() / "open.json", "old", 0644));
    // Order matters, since the second case overwrites the file that the first one created.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_file_atomically(c.target, c.bytes));
        EXPECT_EQ(util::read_file(c.target).value(), c.bytes);
        EXPECT_EQ(mode_of(c.target), 0600u);
    }
    EXPECT_TRUE(fs::is_directory(dir.path() / "a"));
    EXPECT_EQ(names_in(dir.path() / "a/b"), std::vector<std::string>{"c.json"});
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "empty.json", "open.json"}));
}

TEST(PhoneAtomicFile, APathWithoutAFolderIsRefused) {
    for (const char* path : {"", "/", "//"}) {
        const auto r = write_file_atomically(path, "x");
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error(), "No folder for the file.") << path;
    }
}

TEST(PhoneAtomicFile, ABareNameLandsInTheWorkingFolder) {
    trelvin::testing::TempDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const auto r = write_file_atomically("relay-browsers.json", "[]");
    // The working folder belongs to the whole process, so it is restored before an assertion can
    // leave the test early.
    fs::current_path(before);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(util::read_file(dir.path() / "relay-browsers.json").value(), "[]");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"relay-browsers.json"});
}

TEST(PhoneAtomicFile, AFailedRenameLeavesTheTargetAndNoTemporary) {
    trelvin::testing::TempDir dir;
    // A folder that is not empty cannot be renamed over.
    const fs::path target = dir.path() / "phone-devices.json";
    fs::create_directories(target);
    ASSERT_TRUE(util::write_atomic_with_mode(target / "inside", "kept", 0600));
    const auto r = write_file_atomically(target, "new");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(util::read_file(target / "inside").value(), "kept");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"phone-devices.json"});
}

TEST(PhoneAtomicFile, AFolderThatCannotBeMadeIsTheSystemsText) {
    trelvin::testing::TempDir dir;
    ASSERT_TRUE(util::write_atomic_with_mode(dir.path() / "file", "x", 0600));
    // "file" is a regular file, so the system refuses to make "file/sub" beneath it.
    const auto r = write_file_atomically(dir.path() / "file/sub/c.json", "x");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
    EXPECT_EQ(util::read_file(dir.path() / "file").value(), "x");
}

}  // namespace
