/*
 * Runs the atomic writer, the two readers and the set-aside helper against real files below a
 * temporary home. Most cases write through write_atomic_with_mode, read back, and list the folder
 * with entries() to see that no temporary file is left. Two stress cases go further: threads race
 * on one target, and a separate writer process is killed at random moments. Both use
 * self-describing content, so a reader can tell a whole write from a torn one without knowing
 * which writer won.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/run_child.hpp"
#include "testing/test_home.hpp"
#include "util/fs.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using trelvin::CoreError;
using trelvin::testing::HomeTest;
using trelvin::util::read_file;
using trelvin::util::read_regular_file;
using trelvin::util::set_aside;
using trelvin::util::write_atomic_with_mode;

// Every entry below `dir` (recursively), as paths relative to it.
std::vector<std::string> entries(const fs::path& dir) {
    // Sorted because directory iteration has no fixed order, so callers can compare with a literal
    // list. A missing `dir` throws rather than giving an empty list.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// The umask belongs to the whole process, so a test that sets it must put it back for the code
// that runs afterwards. umask() returns the mask it replaces, which is how one call both sets and
// saves.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

using UtilFs = HomeTest;

TEST_F(UtilFs, CreatesMissingFoldersAndReplacesContent) {
    const fs::path target = home_.root() / "a" / "b" / "c" / "state.json";
    ASSERT_TRUE(write_atomic_with_mode(target, "first", 0600));
    EXPECT_TRUE(fs::is_directory(target.parent_path()));
    EXPECT_EQ(read_file(target).value(), "first");

    // The length is given because the literal holds a NUL: built from the pointer alone, the
    // string would stop after "x" instead of holding 4 bytes.
    const std::string binary("x\0y\xff", 4);
    ASSERT_TRUE(write_atomic_with_mode(target, binary, 0600));
    EXPECT_EQ(read_file(target).value(), binary);
    // Nothing but the target remains beside it.
    EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"state.json"});
}

TEST_F(UtilFs, RelativeTargetInCurrentFolder) {
    // The target has no folder part, so its parent path is empty and the temporary file has to go
    // into the current folder. That folder is process-wide state; it is restored before the
    // assertion, since a failing ASSERT returns from the test at once.
    const fs::path old_cwd = fs::current_path();
    fs::current_path(home_.root());
    auto r = write_atomic_with_mode("plain", "text", 0644);
    fs::current_path(old_cwd);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read_file(home_.root() / "plain").value(), "text");
}

TEST_F(UtilFs, UncreatableFolderFailsAndLeavesNothing) {
    const fs::path dir = home_.root() / "work";
    // A regular file stands where a folder is needed, so creating "sub" below it must fail. The
    // checks afterwards show that the blocker keeps its content and gains no sibling.
    const fs::path blocker = dir / "blocker";
    ASSERT_TRUE(write_atomic_with_mode(blocker, "a regular file", 0600));
    auto r = write_atomic_with_mode(blocker / "sub" / "x.json", "{}", 0600);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
    EXPECT_NE(r.error().io_error().errnum, 0) << r.error().message();
    EXPECT_EQ(entries(dir), std::vector<std::string>{"blocker"});
    EXPECT_EQ(read_file(blocker).value(), "a regular file");
}

TEST_F(UtilFs, FailedRenameRemovesTheTemporaryFile) {
    // A target that is a folder cannot be replaced by a file.
    const fs::path dir = home_.root() / "work";
    // The temporary file can be written in full here, because its folder exists; the failure comes
    // at the last step, when rename() refuses to put a file over a folder. Cleaning up after that
    // step is what the listing checks.
    fs::create_directories(dir / "target" / "inside");
    auto r = write_atomic_with_mode(dir / "target", "data", 0600);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().io_error().errnum, EISDIR) << r.error().message();
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"target", "target/inside"}));
}

TEST_F(UtilFs, ModeIsTheCallersLessTheUmask) {
    // Of the modes below, 0666 alone has bits in 022, so it alone is reduced: 0666 & ~022 = 0644.
    // The others must come through unchanged.
    ScopedUmask mask(022);
    struct Case {
        mode_t mode;
        mode_t expected;
    } cases[] = {{0600, 0600}, {0644, 0644}, {0666, 0644}, {0640, 0640}};
    const fs::path target = home_.root() / "mode.txt";
    for (const auto& c : cases) {
        // The same target each time: an existing file's mode does not carry over.
        ASSERT_TRUE(write_atomic_with_mode(target, "x", c.mode));
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        // st_mode also carries the file type; the mask keeps the permission, set-id and sticky
        // bits.
        EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << c.mode;
    }
}

TEST_F(UtilFs, LeftoverTemporaryNamesAreSkippedNotReused) {
    // A killed writer whose pid came back may have left files under the
    // names this process picks; they are neither overwritten nor in the way.
    const fs::path dir = home_.root() / "left";
    fs::create_directories(dir);
    std::vector<fs::path> stale;
    // Occupies the names numbered 0 to 7 for this pid, so a writer that picks one of them must
    // move on to another number.
    for (int n = 0; n < 8; ++n) {
        stale.push_back(dir / (".t.json.tmp" + std::to_string(::getpid()) + "." + std::to_string(n)));
        ASSERT_TRUE(write_atomic_with_mode(stale.back(), "stale", 0600));
    }
    ASSERT_TRUE(write_atomic_with_mode(dir / "t.json", "fresh", 0600));
    EXPECT_EQ(read_file(dir / "t.json").value(), "fresh");
    // The pid in these names is that of a running process, this one, so they must also survive the
    // removal that the next test expects for writers that are gone.
    for (const auto& p : stale) EXPECT_EQ(read_file(p).value(), "stale");
}

TEST_F(UtilFs, TemporariesOfWritersThatAreGoneAreRemoved) {
    const fs::path dir = home_.root() / "state";
    fs::create_directories(dir);
    // Gives a pid that did exist and no longer does. The child leaves through _exit, so it runs no
    // test code or exit handlers copied from the parent. The wait matters too: until it is reaped,
    // a dead child still holds its pid and would look alive to a signal probe.
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const fs::path dead = dir / (".t.json.tmp" + std::to_string(child) + ".0");
    // Same dead pid, but a temporary of u.json. Writing t.json may clear away leftovers of its own
    // target and no others.
    const fs::path other_file = dir / (".u.json.tmp" + std::to_string(child) + ".0");
    ASSERT_TRUE(write_atomic_with_mode(dead, "partial", 0600));
    ASSERT_TRUE(write_atomic_with_mode(other_file, "partial", 0600));
    ASSERT_TRUE(write_atomic_with_mode(dir / "t.json", "whole", 0600));
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(other_file));
    EXPECT_EQ(read_file(dir / "t.json").value(), "whole");
}

TEST_F(UtilFs, LongNamesStillGetATemporarySibling) {
    // The name is 245 bytes long, and Linux file systems commonly allow 255. A temporary name in
    // the usual form adds a dot, ".tmp", the pid and a number: with a five-digit pid, 1 + 245 + 4
    // + 5 + 2 = 257, which is too long. The writer therefore has to cope with a name that cannot
    // simply be extended.
    const fs::path target = home_.root() / (std::string(240, 'n') + ".json");
    ASSERT_TRUE(write_atomic_with_mode(target, "long", 0600));
    EXPECT_EQ(read_file(target).value(), "long");
}

TEST_F(UtilFs, ReadFileReportsMissingFile) {
    auto r = read_file(home_.root() / "missing");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().io_error().errnum, ENOENT);
}

// What writer `w` puts down: one letter repeated, so a torn or mixed file is
// easy to spot.
std::string thread_content(int w) { return std::string(64 * 1024, static_cast<char>('A' + w)); }

// The size is tested first, so s[0] is never read from an empty string. With 8 writers the first
// letter must be A to H, and one differing byte anywhere means two writes were mixed.
bool is_thread_content(const std::string& s, int writers) {
    if (s.size() != 64 * 1024) return false;
    if (s[0] < 'A' || s[0] >= 'A' + writers) return false;
    return s.find_first_not_of(s[0]) == std::string::npos;
}

TEST_F(UtilFs, ReadRegularFileRefusesWhatIsNotAFileOrTooLarge) {
    const fs::path file = home_.root() / "state.json";
    ASSERT_TRUE(write_atomic_with_mode(file, "12345", 0600));
    // The cap is inclusive: 5 bytes pass a cap of 5 and are refused at 4.
    EXPECT_EQ(read_regular_file(file, 5).value(), "12345");
    EXPECT_EQ(read_regular_file(file, 4).error().message(),
              "io error: " + file.string() + " is larger than 4 bytes");
    EXPECT_EQ(read_regular_file(home_.root(), 100).error().io_error().errnum, EISDIR);

    // A FIFO with no writer would block a plain open for ever.
    const fs::path fifo = home_.root() / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_regular_file(fifo, 100).error().message(),
              "io error: " + fifo.string() + " is not a regular file");
    EXPECT_EQ(read_regular_file(home_.root() / "missing", 100).error().io_error().errnum, ENOENT);
}

TEST_F(UtilFs, SetAsideKeepsEveryEarlierCopy) {
    const fs::path file = home_.root() / "tabs.json";
    std::vector<fs::path> kept;
    // The same name is written and set aside three times in quick succession, so the suffix has to
    // differ even when the copies are made almost at the same moment.
    for (std::string text : {"first", "second", "third"}) {
        ASSERT_TRUE(write_atomic_with_mode(file, text, 0600));
        auto aside = set_aside(file);
        ASSERT_TRUE(aside) << aside.error().message();
        EXPECT_EQ(aside->parent_path(), file.parent_path());
        EXPECT_TRUE(aside->filename().string().starts_with("tabs.json.unreadable-")) << *aside;
        EXPECT_EQ(read_file(*aside).value(), text);
        kept.push_back(*aside);
    }
    EXPECT_FALSE(fs::exists(file));
    // std::unique finds equal neighbours only, hence the sort. Getting the end iterator back means
    // that no two names were the same.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(std::unique(kept.begin(), kept.end()), kept.end());
    EXPECT_EQ(set_aside(file).error().io_error().errnum, ENOENT);
}

// The folder "shared" does not exist at the start, so the writers also race to create it, and
// losing that race must not count as a failed write.
TEST_F(UtilFs, ConcurrentWritersOfOneTargetAlwaysLeaveACompleteFile) {
    constexpr int kWriters = 8;
    constexpr int kRounds = 25;
    const fs::path target = home_.root() / "shared" / "target.bin";
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};

    std::thread reader([&] {
        while (!done.load()) {
            auto r = read_file(target);
            // Before the first rename lands the target is missing, so ENOENT is fine; any other
            // error, or content that is not one writer's whole text, is a bad read.
            if (r ? !is_thread_content(*r, kWriters) : r.error().io_error().errnum != ENOENT) ++bad_reads;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            const std::string content = thread_content(w);
            for (int i = 0; i < kRounds; ++i)
                if (!write_atomic_with_mode(target, content, 0600)) ++failures;
        });
    }
    for (auto& t : writers) t.join();
    // Set after the writers have been joined, so the reader keeps looking for as long as writes go
    // on. It is joined in turn before its count is read.
    done = true;
    reader.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(bad_reads.load(), 0);
    EXPECT_TRUE(is_thread_content(read_file(target).value(), kWriters));
    EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"target.bin"});
}

// What the peer writes in round i (see testing/peers/atomic_write_peer.cpp).
std::string peer_content(unsigned long i, std::size_t size) {
    // The header names the round and the size, and the filler depends on both round and position.
    // For round 7 and 1048576 bytes the header takes 23 bytes, so the first filler byte is 'a' +
    // (7 + 23) % 26 = 'e'. A size smaller than the header does not cut it. This must stay in step
    // with the peer, byte for byte.
    std::string content = "atomic-write " + std::to_string(i) + " " + std::to_string(size) + "\n";
    for (std::size_t k = content.size(); k < size; ++k) content += static_cast<char>('a' + (i + k) % 26);
    return content;
}

// Takes the round from the header and rebuilds the whole text from it, so a short file, or one
// with bytes from two rounds, fails the comparison.
bool is_peer_content(const std::string& s, std::size_t size) {
    unsigned long i = 0;
    if (std::sscanf(s.c_str(), "atomic-write %lu", &i) != 1) return false;
    return s == peer_content(i, size);
}

TEST_F(UtilFs, KillNineMidWriteNeverLeavesATruncatedTarget) {
    constexpr std::size_t kSize = 1 << 20;
    constexpr int kKills = 8;
    const fs::path peer = trelvin::testing::bin_path("atomic_write_peer");
    ASSERT_TRUE(fs::exists(peer)) << peer << " is not built";
    const fs::path dir = home_.root() / "killed";
    const fs::path target = dir / "big.state";
    const std::string target_arg = target.string();
    const std::string size_arg = std::to_string(kSize);

    // The kill times are random, so the seed goes into the trace of any failure and the same
    // delays can be drawn again.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delay_us(0, 30000);

    std::map<pid_t, int> temps_by_pid;
    std::vector<pid_t> killed;
    int landed = 0;
    for (int k = 0; k < kKills; ++k) {
        // posix_spawn wants pointers to non-const char, hence the casts; the strings they point
        // into live for the whole test.
        char* argv[] = {const_cast<char*>(peer.c_str()), const_cast<char*>(target_arg.c_str()),
                        const_cast<char*>(size_arg.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, peer.c_str(), nullptr, nullptr, argv, environ), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        // Reaping the peer before looking at the target means nothing is still writing while the
        // checks below run.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Killed by us, not ended by a failed write of its own.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        killed.push_back(pid);

        auto content = read_file(target);
        if (content) {
            // The target stays between rounds, so after the first whole write each later round
            // counts as well. The number depends on timing and is recorded below rather than
            // asserted.
            ++landed;
            EXPECT_TRUE(is_peer_content(*content, kSize))
                << "kill " << k << ": target of " << content->size() << " bytes is not a whole write";
        } else {
            EXPECT_EQ(content.error().io_error().errnum, ENOENT) << content.error().message();
        }
    }

    // A killed writer leaves at most its own one temporary file.
    temps_by_pid.clear();
    // If each kill came before the peer had made the folder, there is nothing to list, and
    // iterating a missing folder would throw.
    if (fs::exists(dir)) {
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (name == "big.state") continue;
            int pid = 0;
            // Ties each leftover to its writer by the pid in its name. A file of another form, or
            // with a pid that was not killed here, fails the test.
            ASSERT_EQ(std::sscanf(name.c_str(), ".big.state.tmp%d.", &pid), 1) << "unexpected file " << name;
            ASSERT_NE(std::find(killed.begin(), killed.end(), pid), killed.end()) << name;
            EXPECT_EQ(++temps_by_pid[pid], 1) << "two temporary files of pid " << pid;
        }
    }
    EXPECT_LE(temps_by_pid.size(), static_cast<std::size_t>(kKills));

    // The next writer replaces whatever was left.
    ASSERT_TRUE(write_atomic_with_mode(target, peer_content(7, kSize), 0600));
    EXPECT_EQ(read_file(target).value(), peer_content(7, kSize));
    RecordProperty("landed", landed);
}

TEST_F(UtilFs, ReadRegularFileRefusesWhatIsNotAPlainFileOfItsSize) {
    const fs::path plain = home_.root() / "plain";
    ASSERT_TRUE(write_atomic_with_mode(plain, "12345", 0600));
    EXPECT_EQ(read_regular_file(plain, 5).value(), "12345");
    auto large = read_regular_file(plain, 4);
    ASSERT_FALSE(large);
    // This is the inner error's text, without the "io error: " that the outer message() puts in
    // front.
    EXPECT_EQ(large.error().io_error().message(), plain.string() + " is larger than 4 bytes");

    // A FIFO nobody writes to would hold a blocking open for ever.
    const fs::path fifo = home_.root() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto from_fifo = read_regular_file(fifo, 100);
    ASSERT_FALSE(from_fifo);
    EXPECT_EQ(from_fifo.error().io_error().message(), fifo.string() + " is not a regular file");
    EXPECT_FALSE(read_regular_file(home_.root(), 100));

    // A final link is not followed.
    const fs::path link = home_.root() / "link";
    fs::create_symlink(plain, link);
    // The link leads to a readable 5-byte file, well within the cap, so the link itself is the one
    // reason left to refuse it.
    EXPECT_FALSE(read_regular_file(link, 100));
}

// Our own state files are read following a final link (a dotfiles folder),
// and still nothing but a regular file within the cap is read: reached
// through a link or not, a FIFO, a folder or an oversized file is refused
// at once.
TEST_F(UtilFs, StateFilesFollowALinkButStillOnlyReadARegularFileWithinTheCap) {
    using trelvin::util::FinalLink;
    const fs::path dir = home_.root();
    ASSERT_TRUE(write_atomic_with_mode(dir / "plain", "12345", 0600));
    ASSERT_TRUE(write_atomic_with_mode(dir / "large", "123456", 0600));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    // Gives each kind a second name, such as "fifo.link", so that the direct and the linked read
    // can be compared case by case.
    for (const char* target : {"plain", "large", "fifo", "folder"})
        fs::create_symlink(dir / target, dir / (std::string(target) + ".link"));

    struct Case {
        const char* name;
        std::string said;  // the text read, or the refusal
    };
    // The refusal names the path that was asked for, so through a link it says "fifo.link" and not
    // the file behind it.
    const auto refused = [&](const char* name, const char* why) {
        return "io error: " + (dir / name).string() + why;
    };
    const Case cases[] = {
        {"plain", "12345"},
        {"plain.link", "12345"},
        {"fifo", refused("fifo", " is not a regular file")},
        {"fifo.link", refused("fifo.link", " is not a regular file")},
        {"folder", "io error: Is a directory (os error 21)"},
        {"folder.link", "io error: Is a directory (os error 21)"},
        {"large", refused("large", " is larger than 5 bytes")},
        {"large.link", refused("large.link", " is larger than 5 bytes")},
    };
    for (const Case& c : cases) {
        // With a cap of 5, "plain" fits exactly and "large" is one byte over.
        auto read = read_regular_file(dir / c.name, 5, FinalLink::Follow);
        // The text read and the refusal share one string, so a read that succeeds where it should
        // be refused shows up as a mismatch, and so does the reverse.
        EXPECT_EQ(read ? *read : read.error().message(), c.said) << c.name;
    }
}

}  // namespace
