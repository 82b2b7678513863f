// audit.log in the configuration folder: records go to a regular file only.
// Anything else in its place (a FIFO with or without a reader, a link, a
// folder) is refused at once and said once, never waited on; records are
// written by the writer given, in order, off the caller's thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "db/audit_log.hpp"
#include "testing/slurp.hpp"
#include "testing/stderr_file.hpp"
#include "testing/temp_dir.hpp"
#include "util/notices.hpp"

namespace trelvin::db {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

AuditRecord record(std::string sql) {
    AuditRecord r;
    r.at = 7;
    r.origin = "editor";
    r.connection = "lite";
    r.sql = std::move(sql);
    r.kind = "write";
    r.decision = WriteDecision::Approved;
    return r;
}

struct Usurper {
    const char* name;
    std::function<void(const fs::path& log, const fs::path& dir)> put;
};

TEST(AuditLog, AnythingButARegularFileIsRefusedAtOnceAndSaidOnce) {
    const Usurper cases[] = {
        {"fifo", [](const fs::path& log, const fs::path&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
        {"link",
         [](const fs::path& log, const fs::path& dir) { fs::create_symlink(dir / "elsewhere", log); }},
        {"folder", [](const fs::path& log, const fs::path&) { fs::create_directory(log); }},
    };
    for (const Usurper& c : cases) {
        SCOPED_TRACE(c.name);
        util::clear_person_notices();
        testing::TempDir dir;
        const fs::path log = dir.path() / "audit.log";
        c.put(log, dir.path());
        testing::StderrFile err(dir.path() / "stderr");
        auto audit = std::make_shared<AuditLog>(log);
        audit->append_audit(record("DELETE FROM t"));
        audit->append_audit(record("DELETE FROM u"));
        EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
        const std::string said = err.text();
        EXPECT_NE(said.find("warning: audit records are not being written to " + log.string() +
                            ": it is not a regular file"),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("warning:"), said.rfind("warning:")) << said;
        const auto notices = util::person_notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].path, log.string());
    }
    util::clear_person_notices();
}

TEST(AuditLog, AFifoWithAReaderIsRefusedToo) {
    testing::TempDir dir;
    const fs::path log = dir.path() / "audit.log";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    testing::StderrFile err(dir.path() / "stderr");
    auto audit = std::make_shared<AuditLog>(log);
    audit->append_audit(record("DELETE FROM t"));
    char buf[64];
    EXPECT_LE(::read(reader, buf, sizeof buf), 0);
    ::close(reader);
    EXPECT_NE(err.text().find("it is not a regular file"), std::string::npos) << err.text();
    util::clear_person_notices();
}

TEST(AuditLog, TheWriterWritesQueuedRecordsInOrderAndAFileFixedLaterIsWritten) {
    testing::TempDir dir;
    const fs::path log = dir.path() / "audit.log";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    boost::asio::thread_pool pool(2);
    auto audit = std::make_shared<AuditLog>(log);
    audit->write_on(pool.get_executor());
    {
        testing::StderrFile err(dir.path() / "stderr");
        audit->append_audit(record("DELETE FROM lost"));
        ASSERT_TRUE(audit->flush(10s));
    }
    EXPECT_TRUE(fs::is_fifo(log));
    // Each record tries again: the person put a file back.
    fs::remove(log);
    for (int i = 0; i < 50; ++i) audit->append_audit(record("DELETE FROM t" + std::to_string(i)));
    ASSERT_TRUE(audit->flush(10s));
    const std::string text = testing::slurp(log);
    EXPECT_EQ(text.find("lost"), std::string::npos);
    std::size_t at = 0;
    for (int i = 0; i < 50; ++i) {
        const std::size_t next = text.find("\"DELETE FROM t" + std::to_string(i) + "\"", at);
        ASSERT_NE(next, std::string::npos) << i;
        at = next;
    }
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    pool.join();
    util::clear_person_notices();
}

}  // namespace
}  // namespace trelvin::db
