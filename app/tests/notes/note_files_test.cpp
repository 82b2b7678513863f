// The note file commands and mention linking on real vault folders: links in
// and out, a FIFO, a read-only note, a .git folder, many writers at once.
#include "notes/note_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"
#include "workspace/beneath.hpp"

namespace trelvin::app::notes {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;

// Runs the note commands on a real vault in a temporary folder and checks both the answer and what
// is left on disk. shown turns an answer into one string, the JSON of a success or "error: " and
// the message, so a table can hold both kinds. Listing and reading are awaited on the fixture's
// runtime, while writing, appending, renaming, deleting and linking are plain calls. Further tests
// kill a writer in mid-write and check the mention search by itself.
std::string shown(const NoteAnswer& answer) { return answer ? answer->dump() : "error: " + answer.error(); }

class NoteFiles : public ::testing::Test {
protected:
    void SetUp() override {
        vault_ = (tmp_.path() / "vault").string();
        fs::create_directories(tmp_.path() / "vault");
        fs::create_directories(tmp_.path() / "outside");
        // A link inside the vault that leads out of it: out/x.md has no ".." and looks harmless as
        // text, so it can be refused only by resolving the link.
        fs::create_directory_symlink(tmp_.path() / "outside", fs::path(vault_) / "out");
    }
    fs::path at(const std::string& rel) const { return fs::path(vault_) / rel; }
    testing::TempDir tmp_;
    std::string vault_;
    async::Runtime rt_{1};
};

TEST_F(NoteFiles, WriteTakesOnlyTextNotesInsideTheVault) {
    const std::string outside = (tmp_.path() / "outside" / "x.md").string();
    // The kind comes from the ending of the last part of the path, in either case: Plan.TXT is
    // written, while the dot in 2024.05/notes belongs to the folder. A ".." is allowed as long as
    // the path stays inside, so a/../b.md becomes b.md even though there is no folder a. An
    // absolute path is taken when it lies in the vault.
    struct Case {
        std::string path;
        std::string answer;
        std::string written;  // relative file that must then hold "body"
    } cases[] = {
        {"scan.PDF", "error: scan.PDF: read here, not written", ""},
        {"README", "error: README: read here, not written", ""},
        {"2024.05/notes", "error: 2024.05/notes: read here, not written", ""},
        {"Plan.TXT", "null", "Plan.TXT"},
        {"../outside.md", "error: config error: path escapes the working directory: ../outside.md", ""},
        {"a/../../b.md", "error: config error: path escapes the working directory: a/../../b.md", ""},
        {"a/../b.md", "null", "b.md"},
        {vault_ + "/abs.md", "null", "abs.md"},
        {outside, "error: config error: path is outside the working directory: " + outside, ""},
        {"out/x.md", "error: config error: path escapes the working directory: out/x.md", ""},
        {"Projects/2025/plan.md", "null", "Projects/2025/plan.md"},
        {".git/config.md", "error: .git/config.md: " + std::string(workspace::kGitFolderText), ""},
    };
    fs::create_directories(at(".git"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(shown(write_note(vault_, c.path, "body")), c.answer);
        if (!c.written.empty()) EXPECT_EQ(slurp(at(c.written)), "body");
    }
    // An error answer alone would not show that nothing was written, so the places the refused
    // paths lead to are checked as well.
    EXPECT_FALSE(fs::exists(tmp_.path() / "outside" / "x.md"));
    EXPECT_FALSE(fs::exists(tmp_.path() / "outside.md"));
    EXPECT_FALSE(fs::exists(at(".git/config.md")));
}

TEST_F(NoteFiles, WriteReplacesWholeAndRefusesAReadOnlyNote) {
    // The old text is longer than the new one, so a write over it in place that did not shorten
    // the file would leave a visible tail.
    spit(at("n.md"), "a much longer old text");
    EXPECT_EQ(shown(write_note(vault_, "n.md", "new")), "null");
    EXPECT_EQ(slurp(at("n.md")), "new");
    spit(at("ro.md"), "kept");
    // Renaming a new file over this one would need rights on the folder, not on the file. The
    // refusal therefore has to come from looking at the note's own mode.
    fs::permissions(at("ro.md"), fs::perms::owner_read);
    EXPECT_FALSE(write_note(vault_, "ro.md", "x"));
    EXPECT_EQ(slurp(at("ro.md")), "kept");
}

TEST_F(NoteFiles, MissingVaultIsMadeByWriteButNotListed) {
    const std::string missing = (tmp_.path() / "later").string();
    // Listing comes first because the write below makes the folder, and listing must not make it.
    EXPECT_EQ(shown(rt_.block_on(list_notes(rt_, missing))), "error: " + missing + ": not a folder");
    EXPECT_EQ(shown(write_note(missing, "Inbox/first.md", "hi")), "null");
    EXPECT_EQ(slurp(tmp_.path() / "later" / "Inbox" / "first.md"), "hi");
    spit(tmp_.path() / "file", "x");
    const std::string file = (tmp_.path() / "file").string();
    EXPECT_EQ(shown(rt_.block_on(list_notes(rt_, file))), "error: " + file + ": not a folder");
}

TEST_F(NoteFiles, ListLeavesOutHiddenAndGitFolders) {
    // Removes the link itself, not the folder it leads to, so that it cannot appear in the list.
    fs::remove(at("out"));
    fs::create_directories(at(".obsidian"));
    spit(at(".obsidian/app.json"), "{}");
    fs::create_directories(at(".git"));
    spit(at(".git/HEAD"), "ref");
    spit(at("note.md"), "x");
    EXPECT_EQ(shown(rt_.block_on(list_notes(rt_, vault_))),
              R"([{"path":"note.md","name":"note.md","is_dir":false,"depth":0}])");
}

TEST_F(NoteFiles, AppendHeadsNewNotesAndKeepsOneLinePerCall) {
    // A note that is missing (nullopt) or empty gets a heading first. The heading is the file name
    // without its .md endings: log.md.md gives "log", but Notes.MD and list.txt keep theirs. White
    // space at the end of the line is dropped, including the wide space U+3000, and at its start
    // it is kept. A last line with no newline gets one, so "abc" and "def" do not run together.
    struct Case {
        std::string path;
        std::optional<std::string> before;
        std::string line;
        std::string after;
    } cases[] = {
        {"Ideas/Weekly.md", std::nullopt, "two words  ", "# Weekly\n\ntwo words\n"},
        {"abc.md", "abc", "def", "abc\ndef\n"},
        {"ends.md", "abc\n", "def\t\n\u3000", "abc\ndef\n"},
        {"empty.md", "", "  x", "# empty\n\n  x\n"},
        {"log.md.md", std::nullopt, "", "# log\n\n\n"},
        {"Notes.MD", std::nullopt, "y", "# Notes.MD\n\ny\n"},
        {"list.txt", std::nullopt, "z", "# list.txt\n\nz\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.before) spit(at(c.path), *c.before);
        EXPECT_EQ(shown(append_note(vault_, c.path, c.line)), "null");
        EXPECT_EQ(slurp(at(c.path)), c.after);
    }
    spit(at("bad.md"), "\xff\xfe");
    EXPECT_EQ(shown(append_note(vault_, "bad.md", "x")), "error: bad.md: stream did not contain valid UTF-8");
    // The refused note keeps its exact bytes; nothing is replaced or repaired.
    EXPECT_EQ(slurp(at("bad.md")), "\xff\xfe");
}

// The note does not exist at first, so the writers also race to create it. Two of them working
// from the same old text would lose a line.
TEST_F(NoteFiles, ConcurrentAppendsLoseNoLine) {
    std::vector<std::thread> writers;
    for (int i = 0; i < 50; ++i)
        writers.emplace_back(
            [this, i] { EXPECT_TRUE(append_note(vault_, "log.md", "line " + std::to_string(i))); });
    for (auto& w : writers) w.join();
    auto text = slurp(at("log.md"));
    EXPECT_TRUE(text.starts_with("# log\n\n"));
    for (int i = 0; i < 50; ++i)
        EXPECT_NE(text.find("line " + std::to_string(i) + "\n"), std::string::npos) << i;
}

TEST_F(NoteFiles, ReadByKind) {
    // Notes are read as text, but for other kinds the answer is an empty string without regard to
    // the file: pic.png exists and gone.pdf does not, and both answer the same.
    spit(at("pic.png"), "\x89PNG not really");
    spit(at("big.md"), std::string(500000, 'a') + "end");
    spit(at("bad.md"), "\xff");
    // A plain open of a FIFO for reading waits until a writer comes. With none here, the call must
    // refuse the file and not hang.
    ASSERT_EQ(::mkfifo(at("pipe.md").c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string answer;
    } cases[] = {
        {"pic.png", R"("")"},
        {"gone.pdf", R"("")"},
        {"gone.md", "error: gone.md: No such file or directory (os error 2)"},
        {"bad.md", "error: bad.md: stream did not contain valid UTF-8"},
        {"pipe.md", "error: pipe.md: Invalid argument (os error 22)"},
        {"../x.md", "error: config error: path escapes the working directory: ../x.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(shown(rt_.block_on(read_note(rt_, vault_, c.path))), c.answer);
    }
    auto big = rt_.block_on(read_note(rt_, vault_, "big.md"));
    ASSERT_TRUE(big);
    // 500000 letters and the three of "end", so a long note is not cut short.
    EXPECT_EQ(big->get<std::string>().size(), 500003u);
}

TEST_F(NoteFiles, RenameAndDelete) {
    spit(at("a.md"), "A");
    spit(at("b.md"), "B");
    EXPECT_EQ(shown(rename_note(vault_, "a.md", "b.md")), "error: b.md: already exists");
    // Renaming a note to its own name counts as a target that exists, and the note must survive
    // it.
    EXPECT_EQ(shown(rename_note(vault_, "a.md", "a.md")), "error: a.md: already exists");
    EXPECT_EQ(slurp(at("a.md")), "A");
    EXPECT_EQ(slurp(at("b.md")), "B");
    EXPECT_EQ(shown(rename_note(vault_, "gone.md", "c.md")),
              "error: gone.md: No such file or directory (os error 2)");
    // Missing folders on the way to the new name are made. The next rename shows that a whole
    // folder can be moved too.
    EXPECT_EQ(shown(rename_note(vault_, "a.md", "deep/er/a.md")), "null");
    EXPECT_EQ(slurp(at("deep/er/a.md")), "A");
    EXPECT_EQ(shown(rename_note(vault_, "deep", "moved")), "null");
    EXPECT_EQ(slurp(at("moved/er/a.md")), "A");
    EXPECT_EQ(shown(rename_note(vault_, "b.md", "../b.md")),
              "error: config error: path escapes the working directory: ../b.md");

    spit(at("scan.pdf"), "%PDF");
    // Deleting takes files alone, and a folder is refused even though it can be renamed. The PDF
    // can be deleted although write_note would refuse it.
    EXPECT_EQ(shown(delete_note(vault_, "moved")), "error: moved: Is a directory (os error 21)");
    EXPECT_EQ(shown(delete_note(vault_, "scan.pdf")), "null");
    EXPECT_FALSE(fs::exists(at("scan.pdf")));
    EXPECT_EQ(shown(delete_note(vault_, "scan.pdf")),
              "error: scan.pdf: No such file or directory (os error 2)");
}

// A writer killed at any moment leaves the old note or the new one whole.
TEST(NoteWrites, AKilledWriterNeverLeavesACutNote) {
    testing::TempDir tmp;
    const std::string vault = tmp.path().string();
    // Each text is 262144 bytes of a single letter, so a cut or a mixture of the two matches
    // neither.
    const std::string a(256 << 10, 'a'), b(256 << 10, 'b');
    // This write has to finish before the first kill; otherwise a round could find no note at all.
    ASSERT_TRUE(write_note(vault, "n.md", a));
    // The fixed seed gives the same series of delays in each run.
    std::mt19937 random(98);
    for (int i = 0; i < 500; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it cannot return into the test framework it
            // shares with the parent. It ends only when it is killed.
            for (int k = 0;; ++k) (void)write_note(vault, "n.md", k % 2 ? a : b);
        }
        // Between 0 and 2999 microseconds, so that the kill falls at varying points of a write.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting for the child to end comes before the read, so no write is still going on while
        // the note is checked.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const auto text = slurp(tmp.path() / "n.md");
        ASSERT_TRUE(text == a || text == b) << "round " << i << ", " << text.size() << " bytes";
    }
}

TEST(FindPlainMention, Cases) {
    // `at` counts bytes: the Kelvin sign takes three, so after it and a space Foo is at 4. Links
    // are skipped, so in "[[Foo]] and foo" the match is at 12. Case is ignored unless lower-casing
    // changes a character's length, since offsets would then shift. İ grows from two bytes to
    // three and ẞ shrinks from three to two; together they keep the total at five, yet the search
    // must still be exact.
    struct Case {
        std::string text;
        std::string title;
        std::optional<std::size_t> at;
    } cases[] = {
        {"See foo bar.", "Foo Bar", 4},
        {"[[Foo]] and foo", "foo", 12},
        {"[[Foo]]", "foo", std::nullopt},
        {"[[Notes|foo]] foo", "foo", 14},
        {"Food", "foo", 0},
        {"\u212a foo", "Foo", std::nullopt},  // Kelvin sign: the search is exact
        {"\u212a Foo", "Foo", 4},
        {"\u0130 foo", "foo", 3},  // İ grows when lower-cased
        {"\u1e9e foo", "foo", 4},  // ẞ shrinks
        {"\u0130\u1e9e Foo", "foo", std::nullopt},
        {"anything", "", std::nullopt},
        {"é", "\xa9", std::nullopt},  // a match inside a character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.title);
        EXPECT_EQ(find_plain_mention(c.text, c.title), c.at);
    }
}

TEST_F(NoteFiles, LinkMentionWritesOnlyWhenFound) {
    spit(at("a.md"), "See foo bar. Foo bar again.");
    EXPECT_EQ(shown(link_mention(vault_, "a.md", "Foo Bar")), "true");
    // Only the first mention is linked, and it keeps the note's own spelling, not that of the
    // title. A second call passes over that link and takes the next mention.
    EXPECT_EQ(slurp(at("a.md")), "See [[foo bar]]. Foo bar again.");
    EXPECT_EQ(shown(link_mention(vault_, "a.md", "Foo Bar")), "true");
    EXPECT_EQ(slurp(at("a.md")), "See [[foo bar]]. [[Foo bar]] again.");

    spit(at("linked.md"), "[[Foo]]");
    // The unchanged time shows that the file was not written again, which equal contents alone
    // would not.
    auto before = fs::last_write_time(at("linked.md"));
    EXPECT_EQ(shown(link_mention(vault_, "linked.md", "foo")), "false");
    EXPECT_EQ(shown(link_mention(vault_, "linked.md", "")), "false");
    EXPECT_EQ(slurp(at("linked.md")), "[[Foo]]");
    EXPECT_EQ(fs::last_write_time(at("linked.md")), before);

    spit(at("turk.md"), "\u0130 then foo");
    EXPECT_EQ(shown(link_mention(vault_, "turk.md", "foo")), "true");
    EXPECT_EQ(slurp(at("turk.md")), "\u0130 then [[foo]]");

    // There is no scan.pdf here, so this answer also shows that the kind is checked before the
    // file is opened.
    EXPECT_EQ(shown(link_mention(vault_, "scan.pdf", "foo")), "error: scan.pdf: read here, not written");
    EXPECT_EQ(shown(link_mention(vault_, "gone.md", "foo")),
              "error: gone.md: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace trelvin::app::notes
