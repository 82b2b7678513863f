// The checkpoint store against real git: what a checkpoint holds, what it
// leaves untouched, and when it is dropped again.
#include "archive/checkpoints.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/checkpoint_fixture.hpp"
#include "testing/slurp.hpp"

namespace trelvin::app::archive {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;

// Takes checkpoints of real repositories and compares the stored commit, the record in the store
// and the repository before and after. A checkpoint is a commit under refs/trelvin/checkpoints/
// with a record of the same id. A later count_changes fills in the changed files, or drops record
// and ref when nothing changed. The tests also count the events sent and look for index files left
// behind, since both show side effects that the result of a call does not.
class Checkpoints : public testing::CheckpointTest {};

TEST_F(Checkpoints, IdsAreSharedByAllTabsAndTheLabelIsCutWhileTheMessageIsWhole) {
    const fs::path repo = git_.init("r");
    // 119 letters and one two-byte letter make 120 characters in 121 bytes. A cut at 120 bytes
    // would split that letter, so the label has to be measured in characters.
    std::string prompt(119, 'a');
    prompt += "\u00e9 and more";  // the 120th character is two bytes
    auto first = checkpoint(repo, prompt, "s1");
    auto second = checkpoint(repo, "other tab", "s2");
    // The numbers run on across sessions: s1 gets cp_1 and s2 gets cp_2, though they share one
    // repository.
    ASSERT_EQ(first, "cp_1");
    ASSERT_EQ(second, "cp_2");

    auto list = listed();
    ASSERT_EQ(list.size(), 2u);
    // The newest checkpoint comes first.
    EXPECT_EQ(list[0].id, "cp_2");
    EXPECT_EQ(list[1].label, std::string(119, 'a') + "\u00e9");
    EXPECT_EQ(list[1].session, "s1");
    // No value means the changes were not counted yet, which differs from a count of zero.
    EXPECT_EQ(list[1].changed, std::nullopt);
    EXPECT_TRUE(ref_exists(repo, "cp_1"));
    EXPECT_EQ(git_.git(repo, {"log", "-1", "--format=%B", "refs/trelvin/checkpoints/cp_1"}),
              "trelvin checkpoint: " + prompt);
    // Even with an identity of the person's own in the environment.
    EXPECT_EQ(git_.git(repo, {"log", "-1", "--format=%an <%ae> %cn", "refs/trelvin/checkpoints/cp_1"}),
              "Trelvin <checkpoints@trelvin.invalid> Trelvin");
    // The checkpoint commit has the current HEAD as its parent.
    EXPECT_EQ(git_.git(repo, {"rev-parse", "refs/trelvin/checkpoints/cp_1^"}),
              git_.git(repo, {"rev-parse", "HEAD"}));
    EXPECT_EQ(checkpoint_events(), 2u);
}

// One argument is capped at 128 KiB; the message must not travel as one.
TEST_F(Checkpoints, APromptPastTheArgumentCapStillGetsACheckpointWithTheWholePrompt) {
    const fs::path repo = git_.init("r");
    std::string prompt;
    // Numbered lines make a lost or repeated piece show up in the comparison. The text is then cut
    // to exactly 200,000 bytes, well past the 131,072 of the cap.
    for (int i = 0; prompt.size() < 200'000; ++i) prompt += "line " + std::to_string(i) + " of the prompt\n";
    prompt.resize(200'000);
    // A fixed visible last character keeps the cut from ending on a line break, which would blur
    // the check for one closing line break.
    prompt.back() = '.';
    auto id = checkpoint(repo, prompt);
    ASSERT_TRUE(id);
    auto commit = git_.git_result(repo, {"cat-file", "commit", "refs/trelvin/checkpoints/" + *id});
    ASSERT_EQ(commit.exit_code, 0) << commit.err;
    // The message as "-m" wrote it: the text and one closing line break.
    const std::size_t body = commit.out.find("\n\n");
    // The first empty line of a raw commit ends its headers, so the message starts two bytes after
    // the position found.
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(commit.out.substr(body + 2), "trelvin checkpoint: " + prompt + "\n");
}

TEST_F(Checkpoints, TheRepositoryIsByteForByteTheSameAfterACheckpoint) {
    const fs::path repo = git_.init("r");
    spit(repo / "staged.txt", "staged\n");
    git_.git(repo, {"add", "staged.txt"});
    spit(repo / "loose.txt", "untracked\n");
    // The raw bytes are kept because even a refresh of the index that changes no staged content
    // would rewrite it.
    const std::string index = slurp(repo / ".git/index");
    const std::string head = git_.git(repo, {"rev-parse", "HEAD"});

    auto id = checkpoint(repo, "p");
    ASSERT_TRUE(id);
    EXPECT_EQ(slurp(repo / ".git/index"), index);
    EXPECT_EQ(git_.git(repo, {"rev-parse", "HEAD"}), head);
    // HEAD must still name the branch; the same commit with a detached HEAD would pass the check
    // above.
    EXPECT_EQ(git_.git(repo, {"symbolic-ref", "HEAD"}), "refs/heads/main");
    // Untracked files are in the checkpoint all the same.
    EXPECT_EQ(git_.git(repo, {"show", "refs/trelvin/checkpoints/cp_1:loose.txt"}), "untracked");
    EXPECT_EQ(stray_indexes(), 0u);
}

TEST_F(Checkpoints, NoFolderOrNoRepositoryMakesNoCheckpointAndSendsNothing) {
    EXPECT_EQ(run(create_checkpoint(store_, std::nullopt, "s1", "p", false)), std::nullopt);
    const fs::path plain = git_.root() / "plain";
    fs::create_directories(plain);
    // The folder exists but is no repository, which ends like having no folder at all: no record,
    // no event and no index file.
    EXPECT_EQ(checkpoint(plain, "p"), std::nullopt);
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(checkpoint_events(), 0u);
    EXPECT_EQ(stray_indexes(), 0u);
    // No sequence number was used up.
    EXPECT_EQ(checkpoint(git_.init("r"), "p"), "cp_1");
}

TEST_F(Checkpoints, ATurnThatChangedNothingOrOnlyIgnoredFilesIsForgottenWithItsRef) {
    const fs::path repo = git_.init("r");
    git_.commit(repo, ".gitignore", "*.log\n", "ignore logs");
    auto id = checkpoint(repo, "p");
    ASSERT_TRUE(id);
    spit(repo / "build.log", "noise\n");
    // Making the checkpoint already sent an event, so only the difference shows that forgetting it
    // sends exactly one more.
    const std::size_t before = checkpoint_events();
    count_changes(*id);
    EXPECT_TRUE(listed().empty());
    EXPECT_FALSE(ref_exists(repo, *id));
    EXPECT_EQ(checkpoint_events(), before + 1);
}

TEST_F(Checkpoints, ChangedFilesAreCountedRelativeToTheTopEvenFromASubfolder) {
    const fs::path repo = git_.init("r");
    git_.commit(repo, "sub/a.txt", "a\n", "a");
    git_.commit(repo, "old name.txt", "moved\n", "b");
    auto id = checkpoint(repo / "sub", "p");
    ASSERT_TRUE(id);
    spit(repo / "sub/a.txt", "changed\n");
    // Git quotes such names in its normal output, so the raw name in the record shows that they
    // were read unquoted.
    spit(repo / "n\u00e4me \u6587.txt", "new\n");
    // The rename adds two paths, so with one edited and one new file the count is 4.
    fs::rename(repo / "old name.txt", repo / "new name.txt");
    count_changes(*id);

    auto list = listed();
    ASSERT_EQ(list.size(), 1u);
    // Git's order; names raw, a rename as both of its paths.
    EXPECT_EQ(list[0].files, (std::vector<std::string>{"new name.txt", "n\u00e4me \u6587.txt", "old name.txt",
                                                       "sub/a.txt"}));
    EXPECT_EQ(list[0].changed, 4u);
}

// Sets the access time far back: under relatime a read would move it.
void age_access(const fs::path& file) {
    // The first entry sets the access time to one second after the epoch. UTIME_OMIT leaves the
    // modification time alone, so the file doesn't look edited because of this call.
    const struct timespec times[2] = {{1, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}
std::int64_t access_time(const fs::path& file) {
    struct stat st {};
    // A failed stat gives -1, which can't be taken for the expected 1.
    return ::stat(file.c_str(), &st) == 0 ? st.st_atim.tv_sec : -1;
}

TEST_F(Checkpoints, FilesOverTheBoundAreLeftOutUnreadAndTheRecordNamesThem) {
    // The bound itself still fits: the file of 1000 bytes is stored and those of 1001 are left
    // out.
    store_.max_file_bytes = 1000;
    const fs::path repo = git_.init("r");
    git_.commit(repo, ".gitignore", "*.log\n", "ignore logs");
    git_.commit(repo, "grown.bin", "small\n", "tracked, grows past the bound");
    git_.commit(repo, "big committed.bin", std::string(2000, 'c'), "tracked, over the bound");
    fs::resize_file(repo / "grown.bin", 1001);
    fs::create_directories(repo / "sub");
    spit(repo / "sub/at bound.bin", std::string(1000, 'b'));
    // A leading colon, star, brackets and question mark have a meaning in git's path patterns, so
    // this name only works if it is passed on literally.
    spit(repo / "sub/:odd *[name]?.bin", "");
    fs::resize_file(repo / "sub/:odd *[name]?.bin", 4ull << 30);  // sparse
    spit(repo / "sub/x.bin", std::string(1001, 'x'));
    // The link is stored as a link, since its own content is just the short name of its target.
    // That the target is over the bound doesn't matter.
    fs::create_symlink("x.bin", repo / "sub/link");
    // An ignored file is neither stored nor named as left out, whatever its size.
    spit(repo / "noise.log", std::string(5000, 'n'));
    // An ASSERT inside the helper returns only from the helper, so this wrapper is what stops the
    // test.
    for (const char* f : {"grown.bin", "big committed.bin", "sub/:odd *[name]?.bin", "sub/x.bin"})
        ASSERT_NO_FATAL_FAILURE(age_access(repo / f));
    const std::string index = slurp(repo / ".git/index");

    // From a subfolder, as a tab working there makes it.
    auto id = checkpoint(repo / "sub", "p");
    ASSERT_TRUE(id);
    auto list = listed();
    ASSERT_EQ(list.size(), 1u);
    // Paths are relative to the top although the checkpoint was made from sub.
    EXPECT_EQ(list[0].left_out, (std::vector<std::string>{"big committed.bin", "grown.bin",
                                                          "sub/:odd *[name]?.bin", "sub/x.bin"}));
    EXPECT_EQ(checkpoint_json(list[0])["left_out"], json::ordered_json(list[0].left_out));
    // grown.bin is missing altogether: its small committed version is not kept in place of the
    // grown one.
    EXPECT_EQ(git_.git(repo, {"ls-tree", "-r", "--name-only", "refs/trelvin/checkpoints/cp_1"}),
              ".gitignore\nREADME\nsub/at bound.bin\nsub/link");
    for (const char* f : {"grown.bin", "big committed.bin", "sub/:odd *[name]?.bin", "sub/x.bin"})
        EXPECT_EQ(access_time(repo / f), 1) << f;
    EXPECT_EQ(slurp(repo / ".git/index"), index);
    EXPECT_EQ(stray_indexes(), 0u);

    // The turn's own count leaves them out alike: nothing changed.
    count_changes(*id);
    EXPECT_TRUE(listed().empty());
}

TEST_F(Checkpoints, ARepositoryWithoutCommitsStillGetsACheckpoint) {
    const fs::path repo = git_.root() / "empty";
    fs::create_directories(repo);
    git_.git(repo, {"init", "-q"});
    spit(repo / "f.txt", "x\n");
    auto id = checkpoint(repo, "p");
    ASSERT_TRUE(id);
    // There is no commit to build on, so the checkpoint has no parent and asking for one fails.
    EXPECT_NE(git_.git_result(repo, {"rev-parse", "--verify", "--quiet", "refs/trelvin/checkpoints/cp_1^"})
                  .exit_code,
              0);
}

TEST_F(Checkpoints, ForgettingAnUnknownIdOnlySendsTheEvent) {
    run(forget_checkpoints(store_, "cp_9"));
    EXPECT_EQ(checkpoint_events(), 1u);
}

TEST_F(Checkpoints, AFilterDriverNamedInTheRepositoryNeverRuns) {
    const fs::path repo = git_.init("r");
    const fs::path marker = git_.root() / "ran";
    // The filter would leave the marker and pass the content on unchanged, so only the marker can
    // show that it ran.
    git_.git(repo, {"config", "filter.evil.clean", "touch '" + marker.string() + "'; cat"});
    // With a required filter, git fails the add when the filter doesn't succeed. Keeping it from
    // running must therefore not cost the checkpoint.
    git_.git(repo, {"config", "filter.evil.required", "true"});
    spit(repo / ".gitattributes", "* filter=evil\n");
    spit(repo / "f.txt", "content\n");
    auto id = checkpoint(repo, "p");
    ASSERT_TRUE(id);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(git_.git(repo, {"show", "refs/trelvin/checkpoints/cp_1:f.txt"}), "content");
}

}  // namespace
}  // namespace trelvin::app::archive
