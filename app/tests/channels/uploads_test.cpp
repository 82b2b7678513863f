// Channel files on disk: tokens, names, the staging limits, links, sealing
// with its roll-backs, serving chunks, and the start-up clean-up.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "channels/uploads.hpp"
#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"
#include "util/base64.hpp"

namespace {

using namespace trelvin::app::channels;
namespace fs = std::filesystem;

// A 64-bit type, so products such as 25 * kMiB (26,214,400) compare directly with file sizes.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Staged uploads live in two places that must agree: the hidden .up- files in the channel's folder
// and the sizes held by StagedUploads. Many tests therefore check both the disk and entries().
class ChannelUploads : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = std::make_shared<ChannelStore>(dir_.path() / "channels.json", ChannelData{});
        ASSERT_TRUE(store_->transact(Wake::No, [](ChannelData& d) -> ChangeResult<bool> {
            Channel c;
            c.id = "c1";
            c.name = "a";
            d.channels.push_back(c);
            return true;
        }));
    }
    const fs::path& files_dir() const { return store_->files_dir(); }
    fs::path folder() const { return files_dir() / "c1"; }
    // Gives the staged file's total size after the chunk, or the error text, as one string, so a
    // single comparison covers success and failure. A second chunk for a token is appended: "x"
    // and then "yz" give "3".
    std::string stage(const std::string& token, std::string_view bytes, const std::string& id = "c1") {
        auto r = uploads_.stage_chunk(files_dir(), id, token, bytes);
        return r ? std::to_string(*r) : r.error();
    }
    // A sparse staged file of `size` bytes, registered as the clean-up does.
    void staged_file(const std::string& token, std::uint64_t size) {
        // Resizing sets the length without writing the bytes, which keeps files of 25 MiB cheap.
        // The stream is a temporary and is closed before the resize. Opening it also empties an
        // existing file, so calling this again for a token replaces its size.
        fs::create_directories(folder());
        std::ofstream(folder() / (".up-" + token));
        fs::resize_file(folder() / (".up-" + token), size);
        uploads_.clean_up(files_dir(), fs::file_time_type::clock::now());
    }
    // Stores `paths` as the files of message 1.
    void attach(const std::vector<std::string>& paths) {
        // Files are served only when a message of the channel lists them, so a test must attach a
        // path before it can reach the later checks on the file itself.
        ASSERT_TRUE(store_->transact(Wake::No, [&](ChannelData& d) -> ChangeResult<bool> {
            d.channels[0].turns.push_back(trelvin::app::sessions::Turn{
                1, "you", "", 0, trelvin::app::sessions::TurnKind::Person, "", std::nullopt});
            d.channels[0].files[1] = paths;
            return true;
        }));
    }

    trelvin::testing::TempDir dir_;
    std::shared_ptr<ChannelStore> store_;
    StagedUploads uploads_;
};

TEST(ChannelUploadNames, TokensAndNames) {
    // The length limits are tried from outside here, with 7 and 65 characters, and from inside
    // below, with 8 and 64. Dash, space and accented letter are refused even at a fitting length.
    for (const std::string& token :
         std::vector<std::string>{"abcdefg", std::string(65, 'a'), "abcd-efgh", "abcdéfgh", "abcd efgh"})
        EXPECT_EQ(stage_upload_name("/f", token).error(), "Not an upload.") << token;
    EXPECT_EQ(stage_upload_name("/f", "abcd1234").value(), "/f/.up-abcd1234");
    EXPECT_TRUE(stage_upload_name("/f", std::string(64, 'Z')));

    const std::pair<std::string, std::string> names[] = {
        {"a/b\\c d.png", "c_d.png"},
        {"...hidden.txt", "hidden.txt"},
        {"Été 2025.JPG", "Été_2025.JPG"},
        {"__a__", "__a__"},
        {"q?.txt", "q_.txt"},
        {"///", "error: \"///\" is not a usable file name."},
        {"...", "error: \"...\" is not a usable file name."},
        {"???", "error: \"???\" is not a usable file name."},
        {"a/\"\\\n", "error: \"a/\\\"\\\\\\n\" is not a usable file name."},
    };
    for (const auto& [name, cleaned] : names) {
        auto r = clean_upload_name(name);
        EXPECT_EQ(r ? *r : "error: " + r.error(), cleaned) << name;
    }
    // 130 accented letters keep 120 characters, and at most 200 bytes.
    std::string accented;
    for (int i = 0; i < 130; ++i) accented += "é";
    // Each letter takes two bytes, so 120 of them would need 240. The byte limit is reached first
    // and leaves 100 whole letters.
    EXPECT_EQ(clean_upload_name(accented).value().size(), 200u);
    EXPECT_EQ(clean_upload_name(std::string(130, 'a')).value().size(), 120u);
}

TEST_F(ChannelUploads, FileCountLimit) {
    // The padded number makes each token eight characters long, the shortest length allowed.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(stage(fmt::format("tok{:05}", i), "x"), "1") << i;
    EXPECT_EQ(stage("tok99999", "x"), "Too many files waiting to be sent: send or remove some first.");
    EXPECT_FALSE(fs::exists(folder() / ".up-tok99999"));
    // The limit is on new files: a token already staged may still grow when the channel is full.
    EXPECT_EQ(stage("tok00007", "yz"), "3");
}

TEST_F(ChannelUploads, ByteLimits) {
    // One byte below the limit, so the next byte reaches exactly 25 MiB, which is allowed, and the
    // one after it goes over. Going over removes the whole upload, from the disk and from the
    // entries.
    staged_file("exactly25", 25 * kMiB - 1);
    EXPECT_EQ(stage("exactly25", "x"), std::to_string(25 * kMiB));
    EXPECT_EQ(stage("exactly25", "x"), "That file is too big for a channel message (25 MB).");
    EXPECT_FALSE(fs::exists(folder() / ".up-exactly25"));
    EXPECT_TRUE(uploads_.entries().empty());

    for (const std::string token : {"filler01", "filler02", "filler03", "filler04"})
        staged_file(token, 25 * kMiB);
    // Four files of 25 MiB reach the limit of 100 MiB for all staged bytes, so even one byte more
    // is refused. With one filler a byte shorter, the same chunk brings the total to exactly 100
    // MiB and fits.
    EXPECT_EQ(stage("another1", "x"), "Too many files waiting to be sent: send or remove some first.");
    staged_file("filler04", 25 * kMiB - 1);
    EXPECT_EQ(stage("another1", "x"), "1");
}

TEST_F(ChannelUploads, FilesAndFoldersAreOwnerOnly) {
    EXPECT_EQ(stage("abcd1234", "x"), "1");
    struct stat st {};
    ASSERT_EQ(::stat((folder() / ".up-abcd1234").c_str(), &st), 0);
    // The mask removes the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(files_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto sealed = seal_channel_uploads(uploads_, files_dir(), "c1", {{"a.png", "abcd1234"}});
    ASSERT_TRUE(sealed) << sealed.error();
    ASSERT_EQ(::stat(sealed->at(0).c_str(), &st), 0);
    // Sealing gives the file a new name, and the permissions must still be the owner's only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ChannelUploads, AFailedWriteLeavesNoPartOfTheChunk) {
    EXPECT_EQ(stage("abcd1234", "12345"), "5");
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // the write fails with an error that can be checked.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Five bytes are there already, so only three of the next five fit: the write stops in the
    // middle of the chunk.
    small.rlim_cur = 8;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The result is kept and the old limit restored before anything is checked, so that the test's
    // own output is not held to eight bytes.
    const std::string failed = stage("abcd1234", "67890");
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(failed, "File too large");
    // The part that was written has been cut off again. Otherwise the repeated chunk below would
    // follow "678" and the total would not be 10.
    EXPECT_EQ(fs::file_size(folder() / ".up-abcd1234"), 5u);
    EXPECT_EQ(stage("abcd1234", "67890"), "10");
}

TEST_F(ChannelUploads, LinksAreNeverFollowed) {
    // The files folder a link.
    fs::create_directories(dir_.path() / "elsewhere");
    fs::create_symlink(dir_.path() / "elsewhere", files_dir());
    EXPECT_EQ(stage("abcd1234", "x"), "The channel's files folder is not a plain folder.");
    // Removes the link itself, not the folder it points to, so the next call can create a plain
    // folder.
    fs::remove(files_dir());

    // A staged file replaced by a link.
    EXPECT_EQ(stage("abcd1234", "x"), "1");
    std::ofstream(dir_.path() / "target") << "t";
    fs::remove(folder() / ".up-abcd1234");
    fs::create_symlink(dir_.path() / "target", folder() / ".up-abcd1234");
    // The system's own text for ELOOP, the error for a link where none may be followed.
    EXPECT_EQ(stage("abcd1234", "x"), "Too many levels of symbolic links");
    EXPECT_EQ(seal_channel_uploads(uploads_, files_dir(), "c1", {{"a.png", "abcd1234"}}).error(),
              "An upload is missing: attach it again.");
    EXPECT_EQ(std::ifstream(dir_.path() / "target").get(), 't');

    // A link inside pointing out, and a file in a sub-folder.
    std::ofstream(dir_.path() / "outside.png") << "o";
    fs::create_symlink(dir_.path() / "outside.png", folder() / "in.png");
    fs::create_directories(folder() / "sub");
    std::ofstream(folder() / "sub" / "deep.png") << "d";
    // Both paths are listed by a message, so the refusals below come from where the files really
    // lie, not from an unknown path.
    attach({(folder() / "in.png").string(), (folder() / "sub" / "deep.png").string()});
    EXPECT_EQ(channel_file_chunk(*store_, "c1", (folder() / "in.png").string(), 0).error(),
              "Not a file of this channel.");
    EXPECT_EQ(channel_file_chunk(*store_, "c1", (folder() / "sub" / "deep.png").string(), 0).error(),
              "Not a file of this channel.");
}

// A FIFO under a staged name or a message's file name is refused at once:
// nothing waits for a peer that never opens its end.
TEST_F(ChannelUploads, FifosAreRefusedWithoutWaiting) {
    fs::create_directories(folder());
    ASSERT_EQ(::mkfifo((folder() / ".up-abcd1234").c_str(), 0600), 0);
    // Only the refusal matters, not its wording. Opening a FIFO normally waits for the other end,
    // so a mistake here would show as a test that never finishes.
    EXPECT_NE(stage("abcd1234", "x"), "1");
    const std::string fifo = (folder() / "f.png").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    attach({fifo});
    EXPECT_FALSE(channel_file_chunk(*store_, "c1", fifo, 0));
}

TEST_F(ChannelUploads, SealingAndItsRollBacks) {
    // 12800 KiB is 12.5 MiB, so the two files together are exactly 25 MiB, the most one message
    // may carry.
    staged_file("first001", 12800 * 1024);
    staged_file("second02", 12800 * 1024);
    auto sealed =
        seal_channel_uploads(uploads_, files_dir(), "c1", {{"a b.png", "first001"}, {"a b.png", "second02"}});
    ASSERT_TRUE(sealed) << sealed.error();
    ASSERT_EQ(sealed->size(), 2u);
    const std::string name = fs::path(sealed->at(0)).filename().string();
    // An 18-character prefix, a dash, the eight-character token, a dash and "a_b.png". The token
    // keeps the two files apart although both are called "a b.png".
    EXPECT_EQ(name.size(), 18 + 1 + 8 + 1 + 7);
    EXPECT_TRUE(name.ends_with("-first001-a_b.png")) << name;
    EXPECT_EQ(fs::file_size(sealed->at(1)), 12800 * 1024u);
    EXPECT_TRUE(uploads_.entries().empty());

    // One byte more in all: both go.
    staged_file("third003", 12800 * 1024 + 1);
    staged_file("fourth04", 12800 * 1024);
    EXPECT_EQ(
        seal_channel_uploads(uploads_, files_dir(), "c1", {{"x.png", "third003"}, {"y.png", "fourth04"}})
            .error(),
        "Those files are too big for a channel message (25 MB in all).");
    // No hidden file may remain, neither under a staged name nor under one used while sealing. The
    // files sealed above stay, as their names do not start with a dot.
    for (const auto& entry : fs::directory_iterator(folder()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();

    // A missing upload puts back what was moved.
    staged_file("fifth005", 3);
    EXPECT_EQ(
        seal_channel_uploads(uploads_, files_dir(), "c1", {{"x.png", "fifth005"}, {"y.png", "missing0"}})
            .error(),
        "An upload is missing: attach it again.");
    // fifth005 came first in the list and had been moved before missing0 was looked for, so the
    // person can send it again without a new upload.
    EXPECT_TRUE(fs::exists(folder() / ".up-fifth005"));
    EXPECT_EQ(seal_channel_uploads(uploads_, files_dir(), "c1", {{"...", "fifth005"}}).error(),
              "\"...\" is not a usable file name.");
    EXPECT_EQ(seal_channel_uploads(uploads_, files_dir(), "c1", {}).value(), std::vector<std::string>{});

    // A token that was never staged and one that is too short are passed over, and the valid one
    // is still removed.
    unstage_uploads(uploads_, files_dir(), "c1", {"fifth005", "never123", "bad"});
    EXPECT_FALSE(fs::exists(folder() / ".up-fifth005"));
    unstage_uploads(uploads_, files_dir(), "../x", {"fifth005"});
}

TEST_F(ChannelUploads, SealedFilesGoBackToBeStagedForAPostThatMustBeConfirmed) {
    ASSERT_EQ(stage("first001", "one"), "3");
    ASSERT_EQ(stage("second02", "second"), "6");
    const std::vector<Attachment> files = {{"a.txt", "first001"}, {"b.txt", "second02"}};
    auto sealed = seal_channel_uploads(uploads_, files_dir(), "c1", files);
    ASSERT_TRUE(sealed) << sealed.error();
    // The two lists are matched by position: the sealed path at an index goes back under the token
    // of the attachment at that index.
    restage_sealed_uploads(uploads_, files_dir(), "c1", files, *sealed);
    for (const std::string& path : *sealed) EXPECT_FALSE(fs::exists(path)) << path;
    const auto entries = uploads_.entries();
    ASSERT_EQ(entries.size(), 2u);
    // The size is registered again too, so the file counts towards the staging limits as before.
    EXPECT_EQ(entries.at(folder() / ".up-second02"), 6u);
    // The confirmed repeat seals them again, bytes unchanged.
    auto again = seal_channel_uploads(uploads_, files_dir(), "c1", files);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(trelvin::testing::slurp(again->at(1)), "second");

    // A staged file standing under the name already wins: the sealed one goes.
    ASSERT_EQ(stage("first001", "newer"), "5");
    restage_sealed_uploads(uploads_, files_dir(), "c1", files, *again);
    EXPECT_FALSE(fs::exists(again->at(0)));
    // The two files are handled separately: the clash on first001 does not stop second02 from
    // going back.
    EXPECT_EQ(trelvin::testing::slurp(folder() / ".up-first001"), "newer");
    EXPECT_EQ(trelvin::testing::slurp(folder() / ".up-second02"), "second");
}

TEST_F(ChannelUploads, ServesImagesInChunks) {
    fs::create_directories(folder());
    // Ten bytes more than a chunk, so the file needs a second, short one.
    std::string bytes(kFileChunkBytes + 10, '\0');
    // The pattern runs through all 256 byte values, zero included, so a chunk treated as text
    // would not come back equal.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    std::ofstream(folder() / "p.png", std::ios::binary) << bytes;
    std::ofstream(folder() / "n.txt") << "t";
    const std::string png = (folder() / "p.png").string();
    // gone.png is listed but never created, which separates a missing file from one the channel
    // does not know.
    attach({png, (folder() / "n.txt").string(), (folder() / "gone.png").string()});

    auto first = channel_file_chunk(*store_, "c1", png, 0).value();
    EXPECT_EQ(first["mime"], "image/png");
    EXPECT_EQ(first["size"], bytes.size());
    auto rest = channel_file_chunk(*store_, "c1", png, kFileChunkBytes).value();
    // Each chunk is encoded by itself, so they are decoded one by one and joined afterwards.
    EXPECT_EQ(trelvin::util::base64_decode(first["data"].get<std::string>()).value() +
                  trelvin::util::base64_decode(rest["data"].get<std::string>()).value(),
              bytes);
    // An offset past the end is not an error: it gives empty data.
    EXPECT_EQ(channel_file_chunk(*store_, "c1", png, 1u << 30).value()["data"], "");
    EXPECT_EQ(channel_file_chunk(*store_, "c1", (folder() / "n.txt").string(), 0).error(), "Not an image.");
    EXPECT_EQ(channel_file_chunk(*store_, "c1", (folder() / "gone.png").string(), 0).error(),
              "That file is gone.");
    EXPECT_EQ(channel_file_chunk(*store_, "c2", png, 0).error(), "Not a file of this channel.");
    EXPECT_EQ(channel_file_chunk(*store_, "c1", png + "x", 0).error(), "Not a file of this channel.");
}

TEST_F(ChannelUploads, StartUpCleanUp) {
    fs::create_directories(folder());
    fs::create_directories(files_dir() / "c2");
    // The same moment sets the ages and is passed to the clean-up, so the time the test takes does
    // not shift them.
    const auto now = fs::file_time_type::clock::now();
    auto file = [&](const fs::path& path, std::chrono::minutes age) {
        std::ofstream(path) << "abc";
        fs::last_write_time(path, now - age);
    };
    // The ages lie on both sides of the limit: 61 and 120 minutes are removed, 10 minutes is kept.
    // Age alone is not enough: a sealed file and a file outside the channel folders stay after
    // 600.
    file(folder() / ".up-oldoldold", std::chrono::minutes(120));
    file(folder() / ".up-youngone", std::chrono::minutes(10));
    file(files_dir() / "c2" / ".seal-oldoldold", std::chrono::minutes(61));
    file(files_dir() / "c2" / ".seal-youngone", std::chrono::minutes(10));
    file(folder() / "20250101-000000000-kept.png", std::chrono::minutes(600));
    file(files_dir() / ".up-top-level", std::chrono::minutes(600));
    // Registered before: dropped, and registered again from the disk.
    EXPECT_EQ(stage("elsewhere", "x", "c1"), "1");
    uploads_.clean_up(files_dir(), now);
    EXPECT_FALSE(fs::exists(folder() / ".up-oldoldold"));
    EXPECT_FALSE(fs::exists(files_dir() / "c2" / ".seal-oldoldold"));
    EXPECT_TRUE(fs::exists(files_dir() / "c2" / ".seal-youngone"));
    EXPECT_TRUE(fs::exists(folder() / "20250101-000000000-kept.png"));
    EXPECT_TRUE(fs::exists(files_dir() / ".up-top-level"));
    const auto entries = uploads_.entries();
    // The young .seal- file stays on disk but is not registered, since only .up- files count as
    // staged.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.at(folder() / ".up-youngone"), 3u);
    EXPECT_EQ(entries.at(folder() / ".up-elsewhere"), 1u);
}

}  // namespace
