/*
 * Runs the read, write, edit, glob and search tools against real files in a work folder under a
 * test home, and compares their answers word for word. The read, write and edit tools of a test
 * share one table of read times, so a read or write made earlier decides whether a later write is
 * accepted. The write and edit tools also report to a sink that keeps the audit records for the
 * tests to inspect. Each tool call is a coroutine that the helper runs to its end, so files and
 * records can be checked as soon as it returns.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "testing/test_home.hpp"
#include "tools/files/fs_tools.hpp"
#include "tools/files/local_fs.hpp"
#include "util/fs.hpp"
#include "walk/walker.hpp"

namespace trelvin::tools {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;

// An ofstream does not create folders, so the parents are made first. Binary mode keeps the bytes
// as given, and the temporary stream closes at the end of the statement, so the file is complete
// when this returns.
void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Keeps a copy of each record in order of arrival. Appending takes the lock; the tests read the
// list directly, after the tool call has returned.
struct RecordingSink final : AuditSink {
    void append_audit(const AuditRecord& record) override {
        std::lock_guard lock(mutex);
        records.push_back(record);
    }
    std::mutex mutex;
    std::vector<AuditRecord> records;
};

class FileTools : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = home_.root() / "work";
        fs::create_directories(root_);
        // The label given here comes back as the connection of each audit record.
        fs_ = std::make_shared<LocalWorkspaceFs>(rt_, root_, "local work");
        times_ = std::make_shared<ReadTimes>();
        sink_ = std::make_shared<RecordingSink>();
        // Reading and writing must get the same times_ object: a write learns from it whether the
        // file was read before and how old that read is.
        read_ = make_read_file_tool(fs_, times_);
        write_ = make_write_file_tool(fs_, times_, sink_);
        glob_ = make_glob_tool(fs_);
        search_ = make_search_files_tool(fs_);
    }
    // Uses an empty context, so records made through this helper carry the plain origin "agent"
    // with no tab id.
    ToolOutput call(AgentTool& tool, ordered_json args) {
        return rt_.block_on(tool.call(std::move(args), calls::CallContext{}));
    }

    testing::TestHome home_;
    // Members are destroyed in reverse order, so the tools and the file system go before the
    // runtime that the file system was built on. Keep rt_ declared above them.
    async::Runtime rt_;
    fs::path root_;
    std::shared_ptr<LocalWorkspaceFs> fs_;
    std::shared_ptr<ReadTimes> times_;
    std::shared_ptr<RecordingSink> sink_;
    std::shared_ptr<AgentTool> read_, write_, glob_, search_;
};

TEST(ReadFileLines, NumbersARangeOfLines) {
    std::string twelve;
    for (int i = 1; i <= 12; ++i) twelve += fmt::format("l{}\n", i);
    constexpr auto none = std::nullopt;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::string text;
        std::optional<std::uint64_t> offset, limit;
        std::string shown;
    };
    const Case cases[] = {
        {"a\r\nb\n", none, none, "1\ta\n2\tb\n"},
        {"\n", none, none, "1\t\n"},
        {"", none, none, "(empty file)\n"},
        {"a\rb", none, none, "1\ta\rb\n"},
        {twelve, 9, 2, " 9\tl9\n10\tl10\n\n… 2 more line(s). Read from offset 11 to continue.\n"},
        {twelve, 0, 1, "1\tl1\n\n… 11 more line(s). Read from offset 2 to continue.\n"},
        {twelve, 13, none, "(file has 12 lines; offset 13 is past the end)\n"},
        {twelve, none, 0, "\n… 12 more line(s). Read from offset 1 to continue.\n"},
        {"a\nb\n", 2, max, "2\tb\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(number_lines(c.text, c.offset, c.limit), c.shown);
    }
    std::string long_text;
    for (int i = 1; i <= 1501; ++i) long_text += "x\n";
    // With no limit given, 1500 lines are shown, so the 1501st is the one reported as left over.
    EXPECT_TRUE(number_lines(long_text, none, none)
                    .ends_with("\n… 1 more line(s). Read from offset 1501 to continue.\n"));
}

TEST_F(FileTools, ReadFailuresNameThePathAsGiven) {
    EXPECT_EQ(call(*read_, {{"path", "nope.txt"}}).text,
              "io error: nope.txt: No such file or directory (os error 2)");
    EXPECT_EQ(call(*read_, {{"path", "../x"}}).text,
              "config error: path escapes the working directory: ../x");
    // The byte 0xff occurs nowhere in valid UTF-8, so this file cannot pass as text.
    put(root_ / "bin.dat", "\xff\xfe");
    ToolOutput bad = call(*read_, {{"path", "bin.dat"}});
    EXPECT_TRUE(bad.is_error);
    EXPECT_EQ(bad.text, "io error: bin.dat: the file is not UTF-8 text");
}

TEST_F(FileTools, WriteAnswersWithADiffAndAnAuditRecord) {
    // The folder "dir" does not exist yet, so this also checks that a write creates the missing
    // parents.
    ToolOutput created = call(*write_, {{"path", "dir/new.txt"}, {"content", "a\nb\n"}});
    ASSERT_FALSE(created.is_error) << created.text;
    // A file that did not exist has the old range 0,0, and its text before the write is reported
    // as the empty string.
    EXPECT_EQ(created.text, "--- dir/new.txt\n+++ dir/new.txt\n@@ -0,0 +1,2 @@\n+a\n+b\n");
    EXPECT_EQ(*created.structured,
              (ordered_json{{"path", "dir/new.txt"}, {"diff", created.text}, {"before", ""}}));
    EXPECT_EQ(util::read_file(root_ / "dir/new.txt").value(), "a\nb\n");
    ASSERT_EQ(sink_->records.size(), 1u);
    const AuditRecord& r = sink_->records[0];
    EXPECT_EQ(r.origin, "agent");
    EXPECT_EQ(r.connection, "local work");
    EXPECT_EQ(r.sql, "dir/new.txt");
    EXPECT_EQ(r.kind, "write_file");
    EXPECT_EQ(r.decision, WriteDecision::Approved);

    // Writing the same text again gives no diff and no structured part, yet it still adds an audit
    // record, so the count goes from one to two.
    ToolOutput same = call(*write_, {{"path", "dir/new.txt"}, {"content", "a\nb\n"}});
    EXPECT_FALSE(same.is_error);
    EXPECT_EQ(same.text, "dir/new.txt: no change");
    EXPECT_FALSE(same.structured.has_value());
    EXPECT_EQ(sink_->records.size(), 2u);

    // A path outside the folder is refused before any record is made, so the count stays at two.
    // An absolute path gets other wording than one that climbs out with "..".
    ToolOutput outside = call(*write_, {{"path", "/etc/x"}, {"content", "no"}});
    EXPECT_EQ(outside.text, "config error: path is outside the working directory: /etc/x");
    EXPECT_EQ(sink_->records.size(), 2u);
}

TEST_F(FileTools, RecordsOfACallingTabNameTheTab) {
    calls::CallContext tab;
    tab.tab_id = "t7";
    tab.origin = calls::Origin::Agent;
    // Built on the fixture's own times_ and sink_: the edit then knows of the write just before
    // it, and both records land in one list.
    auto edit = make_edit_file_tool(fs_, times_, sink_);
    ASSERT_FALSE(rt_.block_on(write_->call({{"path", "a.txt"}, {"content", "one\n"}}, tab)).is_error);
    ToolOutput edited = rt_.block_on(edit->call(
        {{"path", "a.txt"}, {"old_string", "one"}, {"new_string", "two"}}, calls::CallContext{tab}));
    ASSERT_FALSE(edited.is_error) << edited.text;
    ASSERT_EQ(sink_->records.size(), 2u);
    EXPECT_EQ(sink_->records[0].kind, "write_file");
    EXPECT_EQ(sink_->records[1].kind, "edit_file");
    // With a tab id in the context, the origin becomes "agent:" followed by that id.
    for (const AuditRecord& r : sink_->records) EXPECT_EQ(r.origin, "agent:t7");
}

TEST_F(FileTools, AWriteBasedOnAnOldReadIsRefused) {
    put(root_ / "a.txt", "one\n");
    ASSERT_FALSE(call(*read_, {{"path", "a.txt"}}).is_error);
    put(root_ / "a.txt", "changed elsewhere\n");
    // Moves the time clearly away from the one recorded at the read. Without this, two writes in
    // quick succession could end up with the same time stamp and the change would go unseen.
    fs::last_write_time(root_ / "a.txt", fs::last_write_time(root_ / "a.txt") + std::chrono::seconds(5));

    ToolOutput stale = call(*write_, {{"path", "a.txt"}, {"content", "mine\n"}});
    EXPECT_TRUE(stale.is_error);
    EXPECT_EQ(stale.text,
              "a.txt: the file changed on disk after you last read it. Read it              again and base "
              "the edit "
              "on what is there now.");
    EXPECT_EQ(util::read_file(root_ / "a.txt").value(), "changed elsewhere\n");
    // The key is the text as given: ./a.txt was never read.
    EXPECT_FALSE(call(*write_, {{"path", "./a.txt"}, {"content", "other\n"}}).is_error);

    put(root_ / "b.txt", "one\n");
    ASSERT_FALSE(call(*read_, {{"path", "b.txt"}}).is_error);
    // Here the time changes but the text does not, and the write is still refused: the check goes
    // by the time stamp. Reading again records the new time and lets the same write through.
    fs::last_write_time(root_ / "b.txt", fs::last_write_time(root_ / "b.txt") + std::chrono::seconds(5));
    ASSERT_TRUE(call(*write_, {{"path", "b.txt"}, {"content", "two\n"}}).is_error);
    ASSERT_FALSE(call(*read_, {{"path", "b.txt"}}).is_error);
    EXPECT_FALSE(call(*write_, {{"path", "b.txt"}, {"content", "two\n"}}).is_error);
    // Its own write counts as a read: writing again goes through.
    EXPECT_FALSE(call(*write_, {{"path", "b.txt"}, {"content", "three\n"}}).is_error);
}

TEST_F(FileTools, GlobFindsByNameOrPathHonouringGitignore) {
    // The .git folder marks the root as a repository, the setting in which git's ignore rules
    // apply.
    fs::create_directories(root_ / ".git");
    put(root_ / ".gitignore", "target/\n");
    for (const char* f : {"src/main.rs", "src/a/lib.rs", "lib.rs", "target/x.rs", "Dockerfile",
                          "web/[id].tsx", ".github/ci.yml", "notes.md"})
        put(root_ / f, "x\n");
    // A pattern without a slash is matched against the name at any depth, one with a slash against
    // the path from the root. "**" also stands for no folder at all, while a single "*" stays
    // within one folder. A leading "./" is dropped, and "[id]" finds the name with literal
    // brackets. The hidden .github folder is entered when the pattern names it, so "*.yml" finds
    // nothing there.
    const std::pair<const char*, const char*> cases[] = {
        {"*.rs", "lib.rs\nsrc/a/lib.rs\nsrc/main.rs\n"},
        {"src/**/*.rs", "src/a/lib.rs\nsrc/main.rs\n"},
        {"./src/*.rs", "src/main.rs\n"},
        {"Dockerfile", "Dockerfile\n"},
        {"web/[id].tsx", "web/[id].tsx\n"},
        {"*.yml", "no files match\n"},
        {".github/*.yml", ".github/ci.yml\n"},
        {"?otes.md", "notes.md\n"},
    };
    for (const auto& [pattern, shown] : cases) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(call(*glob_, {{"pattern", pattern}}).text, shown);
    }
}

TEST_F(FileTools, GlobWalkedByHelpersAnswersInByteOrderOfPaths) {
    // Names where a folder's "/" decides the order, in folders the helpers walk ahead.
    std::vector<std::string> names;
    for (int i = 0; i < 120; ++i)
        for (const char* name : {"a-c.txt", "a.b/y.txt", "a/x.txt", "a0.txt"})
            names.push_back(fmt::format("d{:03}/{}", i, name));
    for (const std::string& name : names) put(root_ / name, "");
    // In byte order "-", "." and "/" come just before "0", so "a-c.txt" and "a.b/y.txt" precede
    // "a/x.txt", and "a0.txt" follows it. Sorting each folder by bare names would put "a" first.
    // The 480 files stay below the 500 paths at which the answer is cut.
    std::sort(names.begin(), names.end());
    std::string expected;
    for (const std::string& name : names) expected += name + "\n";
    EXPECT_EQ(call(*glob_, {{"pattern", "*.txt"}}).text, expected);
}

TEST_F(FileTools, GlobSumsUpBeyondFiveHundredPaths) {
    // Counting from 1000 keeps all names at the same length, so byte order is also number order
    // and f1499.txt is the last of exactly 500.
    for (int i = 0; i < 500; ++i) put(root_ / "many" / fmt::format("f{}.txt", 1000 + i), "");
    std::string exactly = call(*glob_, {{"pattern", "*.txt"}}).text;
    EXPECT_TRUE(exactly.ends_with("many/f1499.txt\n"));
    // This name sorts last, so it is the one left out and f1499.txt still ends the list.
    put(root_ / "many" / "f2000.txt", "");
    std::string more = call(*glob_, {{"pattern", "*.txt"}}).text;
    EXPECT_TRUE(more.ends_with("many/f1499.txt\n… 1 more; narrow the pattern.\n"))
        << more.substr(more.size() - 80);
}

TEST_F(FileTools, SearchReportsMatchesOrNone) {
    put(root_ / "a.txt", "alpha\nbeta\n");
    // The pattern is a regular expression: the dot stands for the "e" in "beta". An answer line
    // holds the path, the line number and the text.
    EXPECT_EQ(call(*search_, {{"pattern", "b.t"}}).text, "a.txt:2:beta\n");
    EXPECT_EQ(call(*search_, {{"pattern", "gamma"}}).text, "no matches\n");
    ToolOutput broken = call(*search_, {{"pattern", "(a"}});
    EXPECT_TRUE(broken.is_error);
    EXPECT_EQ(broken.text, "config error: invalid regular expression: missing ): (a");
}

// Two of the pipes bear the names of ignore files, so the walk must not wait on them either when
// it looks for ignore rules.
TEST_F(FileTools, ASparseTerabyteAndAFifoGetClearAnswersOrAreSkipped) {
    fs::create_directories(root_ / ".git");
    put(root_ / "src" / "a.txt", "needle\n");
    {
        std::ofstream(root_ / "huge.log");
        // Sets the length to 2^40 bytes without writing them, so on a file system with sparse
        // files the file takes up almost no disk space.
        fs::resize_file(root_ / "huge.log", std::uintmax_t{1} << 40);
    }
    // Nobody ever writes to these: an open that waits would never return.
    for (const char* fifo : {"pipe.txt", ".ignore", "src/.gitignore"})
        ASSERT_EQ(::mkfifo((root_ / fifo).c_str(), 0600), 0) << fifo;

    // The terabyte is over the size cap: named, not read.
    const std::string unread = "huge.log: not searched: larger than 4 GiB\n";
    EXPECT_EQ(call(*search_, {{"pattern", "needle"}}).text, "src/a.txt:1:needle\n" + unread);
    EXPECT_EQ(call(*search_, {{"pattern", "."}}).text, "src/a.txt:1:needle\n" + unread);
    // Listing names needs no reading, so the huge file appears here without a remark. The pipes
    // are not regular files and are left out.
    EXPECT_EQ(call(*glob_, {{"pattern", "*"}}).text, "huge.log\nsrc/a.txt\n");
    ToolOutput huge = call(*read_, {{"path", "huge.log"}});
    EXPECT_TRUE(huge.is_error);
    EXPECT_EQ(huge.text, "io error: huge.log: File too large (os error 27)");
    ToolOutput pipe = call(*read_, {{"path", "pipe.txt"}});
    EXPECT_TRUE(pipe.is_error);
    EXPECT_EQ(pipe.text, "io error: pipe.txt: Invalid argument (os error 22)");

    std::vector<std::string> walked;
    walk::walk(root_, {}, [&](const walk::Entry& e) {
        if (e.kind == walk::Kind::File) walked.emplace_back(e.path);
        return walk::Visit::Continue;
    });
    // Sorted so that the comparison does not depend on the order in which the walk visits.
    std::sort(walked.begin(), walked.end());
    EXPECT_EQ(walked, (std::vector<std::string>{"huge.log", "src/a.txt"}));
}

}  // namespace
}  // namespace trelvin::tools
