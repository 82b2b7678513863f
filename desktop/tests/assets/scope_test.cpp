/*
 * Checks which paths an AssetScope resolves, with real files and symbolic links below the test's
 * home directory. Each test starts from an empty scope, changes it through allow_file and in one
 * case forbid_file, and then expects resolve to give a canonical path or nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "assets/scope.hpp"
#include "testing/test_home.hpp"

namespace {

namespace fs = std::filesystem;
using trelvin::desktop::AssetScope;

class AssetScopeTest : public trelvin::testing::HomeTest {
protected:
    // Creates missing parent directories and writes the name as content. The returned path is not
    // made canonical, so expectations pass it through fs::canonical.
    fs::path file(const std::string& name) {
        const fs::path p = home_.root() / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << name;
        return p;
    }
};

TEST_F(AssetScopeTest, ServesOnlyFilesThatWereAdded) {
    AssetScope scope;
    const auto song = file("media/song.mp3");
    const auto other = file("media/other.mp3");
    EXPECT_FALSE(scope.resolve(song)) << "the scope starts empty";

    ASSERT_TRUE(scope.allow_file(song));
    EXPECT_EQ(scope.resolve(song), fs::canonical(song));
    EXPECT_EQ(scope.resolve(home_.root() / "media" / ".." / "media" / "song.mp3"), fs::canonical(song));
    // Allowing one file opens neither its neighbour nor the directory around it.
    EXPECT_FALSE(scope.resolve(other));
    EXPECT_FALSE(scope.resolve(home_.root() / "media"));
    EXPECT_FALSE(scope.resolve("media/song.mp3")) << "relative paths name nothing";
}

TEST_F(AssetScopeTest, LinksAreJudgedByWhatTheyPointAt) {
    AssetScope scope;
    const auto allowed = file("a/allowed.png");
    const auto secret = file("b/secret.txt");
    ASSERT_TRUE(scope.allow_file(allowed));
    // The first link lies beside an allowed file but leads to one that is not; the second is the
    // reverse. Only the target decides.
    fs::create_symlink(secret, home_.root() / "a" / "looks-allowed.png");
    fs::create_symlink(allowed, home_.root() / "elsewhere.png");
    EXPECT_FALSE(scope.resolve(home_.root() / "a" / "looks-allowed.png"));
    EXPECT_EQ(scope.resolve(home_.root() / "elsewhere.png"), fs::canonical(allowed));
    // Only existing files can be added: a missing path and a directory are both refused.
    EXPECT_FALSE(scope.allow_file(home_.root() / "missing.png"));
    EXPECT_FALSE(scope.allow_file(home_.root() / "a"));
}

TEST_F(AssetScopeTest, AForbiddenPathOutranksItsAllowance) {
    AssetScope scope;
    const auto clip = file("v/clip.mp4");
    const auto target = file("v/target.mp4");
    fs::create_symlink(target, home_.root() / "v" / "link.mp4");
    ASSERT_TRUE(scope.allow_file(clip));
    ASSERT_TRUE(scope.allow_file(target));
    scope.forbid_file(fs::canonical(clip));
    // Forbidding through the link blocks the link's path, while the target stays available under
    // its own.
    scope.forbid_file(home_.root() / "v" / "link.mp4");
    EXPECT_FALSE(scope.resolve(clip));
    EXPECT_FALSE(scope.resolve(home_.root() / "v" / "link.mp4"));
    EXPECT_EQ(scope.resolve(target), fs::canonical(target));
    ASSERT_TRUE(scope.allow_file(clip));
    EXPECT_FALSE(scope.resolve(clip)) << "allowing again does not lift the forbid";
}

}  // namespace
