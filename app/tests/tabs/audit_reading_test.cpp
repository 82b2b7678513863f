/*
 * Checks the two readers of the audit log: one returns the newest entries first up to a limit, the
 * other counts decisions within a time window. Most tests write raw bytes to a log in a temporary
 * folder and run a reader over them, so damaged lines can be laid out exactly; one goes through
 * the real writer instead. Both readers share a rule: a line they cannot use is passed over, and
 * reading goes on with the next.
 */
#include "tabs/audit_reading.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "db/audit_log.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::app::tabs {
namespace {

using json::ordered_json;

class AuditReading : public ::testing::Test {
protected:
    // Replaces the whole file on each call, so cases in a loop do not see one another's lines.
    void write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
    // Values are compared as dumped text, which also catches a change in the order of their keys.
    std::vector<std::string> tail(std::uint64_t limit) {
        std::vector<std::string> out;
        for (const auto& value : read_audit_log(path_, limit)) out.push_back(value.dump());
        return out;
    }

    trelvin::testing::TempDir dir_;
    // Built from dir_, so it has to be declared after it.
    std::filesystem::path path_ = dir_.path() / "audit.log";
};

std::string record(std::uint64_t at, const std::string& kind, const std::string& decision) {
    return R"({"at":)" + std::to_string(at) + R"(,"kind":")" + kind + R"(","decision":")" + decision +
           "\"}\n";
}

TEST_F(AuditReading, NoFileOrNoRegularFileReadsAsEmpty) {
    EXPECT_TRUE(read_audit_log(path_, 200).empty());
    EXPECT_EQ(count_audit_decisions(path_, 0), AuditCounts{});
    // A directory can be opened on some systems and fails only when read, so it is tested apart
    // from the missing file.
    std::filesystem::create_directory(path_);
    EXPECT_TRUE(read_audit_log(path_, 200).empty());
    std::filesystem::remove(path_);
    // A FIFO in the log's place must not stall the reader.
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    EXPECT_TRUE(read_audit_log(path_, 200).empty());
    EXPECT_EQ(count_audit_decisions(path_, 0), AuditCounts{});
}

TEST_F(AuditReading, TailSkipsBadLinesWithoutCountingThem) {
    write(std::string(R"({"at":1,"z":1,"a":2})") + "\n" +  // oldest, keys in stored order
          "{\"at\":2,\"sql\":\"\xff\xfe\"}\n" +            // not UTF-8
          "{\"at\":3}\r\n" +                               // CRLF ending
          "{\"at\":\n" +                                   // cut short
          "\n" +                                           // blank
          "  7  \n" +                                      // any JSON value counts
          "[1] x\n" +                                      // text after the value
          R"({"at":9})");                                  // last line without a break
    EXPECT_EQ(tail(200),
              (std::vector<std::string>{R"({"at":9})", "7", R"({"at":3})", R"({"at":1,"z":1,"a":2})"}));
    // The limit counts values returned, not lines looked at: to reach three, the reader steps over
    // the text with trailing junk, the blank line and the cut-off one.
    EXPECT_EQ(tail(3), (std::vector<std::string>{R"({"at":9})", "7", R"({"at":3})"}));
    EXPECT_TRUE(tail(0).empty());
}

TEST_F(AuditReading, TailAcrossReadBlocksAndLongLines) {
    // Lines that straddle the reader's blocks, and one longer than a block.
    std::string bytes;
    const int kLines = 5000;
    // Padding of 0 to 96 characters varies the line lengths, so that block edges fall at many
    // different places within a line.
    for (int i = 0; i < kLines; ++i) {
        if (i == 4990)
            bytes += R"({"at":)" + std::to_string(i) + R"(,"sql":")" + std::string(200000, 'x') + "\"}\n";
        else
            bytes += R"({"at":)" + std::to_string(i) + R"(,"pad":")" + std::string(i % 97, 'p') + "\"}\n";
    }
    write(bytes);
    // The largest possible limit asks for everything, so the reader must not reserve room for that
    // many entries or do arithmetic that overflows on it.
    const auto all = read_audit_log(path_, std::numeric_limits<std::uint64_t>::max());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kLines));
    // Newest first, entry i holds 4999 - i. The long line, number 4990, is therefore found at
    // index 9 below.
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(all[i]["at"], kLines - 1 - i) << i;
    EXPECT_EQ(all[9]["sql"].get<std::string>().size(), 200000u);
    const auto newest = read_audit_log(path_, 200);
    ASSERT_EQ(newest.size(), 200u);
    EXPECT_EQ(newest.back()["at"], kLines - 200);
}

TEST_F(AuditReading, AnOverlongLineIsSkippedByBothReaders) {
    // The filler alone is as long as the limit, so the rest of the record takes the line over it.
    // The records on either side must survive, which shows that the reader finds the next line
    // break again.
    write(record(1, "sql", "denied") + R"({"at":2,"kind":"sql","decision":"denied","sql":")" +
          std::string(kMaxAuditLineBytes, 'x') + "\"}\n" + record(3, "sql", "denied"));
    const auto entries = read_audit_log(path_, 10);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["at"], 3);
    EXPECT_EQ(entries[1]["at"], 1);
    EXPECT_EQ(count_audit_decisions(path_, 0).denied, 2u);
}

TEST_F(AuditReading, TailGivesTheWritersRecordsNewestFirst) {
    {
        // The inner scope destroys the writer before the file is read.
        db::AuditLog log(path_);
        for (std::int64_t at : {10, 20, 30}) {
            db::AuditRecord r;
            r.at = at;
            r.origin = "agent";
            r.sql = "DELETE FROM t";
            r.kind = "sql";
            r.decision = db::WriteDecision::Denied;
            log.append_audit(r);
        }
    }
    // Three records and a limit of two leave out the oldest, at 10. The connection was not set and
    // appears as an empty string.
    const auto answer = audit_tail_json(path_, 2);
    EXPECT_EQ(
        answer.dump(),
        R"({"path":")" + path_.string() +
            R"(","entries":[{"at":30,"origin":"agent","connection":"","sql":"DELETE FROM t","kind":"sql","decision":"denied"},{"at":20,"origin":"agent","connection":"","sql":"DELETE FROM t","kind":"sql","decision":"denied"}]})");
}

TEST_F(AuditReading, CountsTheDecisionsOfTheWindow) {
    struct Case {
        std::string line;
        AuditCounts counts;  // counted in the window [100, 200)
    };
    // Counts are in the order by_parent, denied, blocked. An approval counts only when its kind is
    // parent-approval, a denial counts for both kinds shown, and policy and read_only are blocked.
    // The time has to be a non-negative whole number: a string, -150 or 150.5 drops the record.
    const std::vector<Case> cases = {
        {record(100, "parent-approval", "approved"), {1, 0, 0}},  // the start is inside
        {record(199, "sql", "denied"), {0, 1, 0}},
        {record(200, "sql", "denied"), {}},  // the end is outside
        {record(99, "sql", "denied"), {}},
        {record(150, "parent-approval", "denied"), {0, 1, 0}},
        {record(150, "parent-approval", "policy"), {0, 0, 1}},
        {record(150, "sql", "read_only"), {0, 0, 1}},
        {record(150, "sql", "approved"), {}},
        {record(150, "sql", "escalated"), {}},
        {record(150, "sql", "read"), {}},
        {R"({"at":150,"kind":"sql"})"
         "\n",
         {}},
        {R"({"at":"150","kind":"sql","decision":"denied"})"
         "\n",
         {}},
        {R"({"at":-150,"kind":"sql","decision":"denied"})"
         "\n",
         {}},
        {R"({"at":150.5,"kind":"sql","decision":"denied"})"
         "\n",
         {}},
        {R"({"at":150,"kind":7,"decision":"denied"})"
         "\n",
         {}},
        {"[150]\n", {}},
        {R"({"at":150,"kind":"sql","decision":"denied","more":[1]})"
         "\r\n",
         {0, 1, 0}},
    };
    for (const auto& c : cases) {
        write(c.line);
        EXPECT_EQ(count_audit_decisions(path_, 100, 200), c.counts) << c.line;
    }
}

TEST_F(AuditReading, CountsReadOnAfterACorruptLineAndWithoutAnEnd) {
    // The byte C3 opens a two-byte UTF-8 character that is not completed, so the record at 6 is
    // skipped.
    write(record(5, "sql", "denied") +
          "{\"at\":6,\"kind\":\"sql\",\"decision\":\"denied\",\"x\":\"\xc3\"}\n" +
          record(7, "sql", "policy") + "not json\n" +
          record(std::numeric_limits<std::uint64_t>::max() - 1, "sql", "denied") +
          record(8, "parent-approval", "approved"));
    // With no end given, even the record just below the largest time is inside. Denied is 2, from
    // that one and the one at 5; the policy at 7 is blocked and 8 is the parent's approval.
    EXPECT_EQ(count_audit_decisions(path_, 5), (AuditCounts{1, 2, 1}));
    // Only the record at 7 is left: the one at 6 is unreadable and 8 is the excluded end.
    EXPECT_EQ(count_audit_decisions(path_, 6, 8), (AuditCounts{0, 0, 1}));
    EXPECT_EQ(audit_counts_json(AuditCounts{1, 2, 3}).dump(), R"({"by_parent":1,"denied":2,"blocked":3})");
}

}  // namespace
}  // namespace trelvin::app::tabs
