#pragma once
// audit.log: one compact JSON line per audited act, appended to the file in
// the configuration folder, and the "write-landed" notice for a database
// write that kept an undo image. It never fails its callers, and never
// makes them wait on the disk: once given a writer, lines are queued and
// written there, one after the other.
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "db/write_log.hpp"
#include "json/value.hpp"

namespace trelvin::db {

// Sends one UI event (name, payload) to the front-end.
using EventEmitter = std::function<void(const std::string& event, const json::ordered_json& payload)>;

// The line of a record, without its newline; secrets redacted from its
// statement and its error.
std::string audit_line(const AuditRecord& record);

// A day of heavy use (eight agents writing files, running commands and SQL
// for ten hours: some 20,000 records of 200 to 320 bytes) adds about 5 MB,
// more with long statements, and nothing else ever trims the file: once a
// line would take it past this size it becomes "audit.log.1" (replacing the
// one before) and a fresh file starts.
inline constexpr std::uint64_t kMaxAuditLogBytes = 64ull << 20;

// Lines waiting for a writer that does not get to them (a stuck disk) are
// kept up to this much; later records are dropped, and that is said once.
inline constexpr std::size_t kMaxQueuedAuditBytes = std::size_t{8} << 20;

class AuditLog final : public WriteLog, public std::enable_shared_from_this<AuditLog> {
public:
    // Opens nothing yet: the file is opened by the first append.
    explicit AuditLog(std::filesystem::path path, std::uint64_t max_bytes = kMaxAuditLogBytes)
        : path_(std::move(path)), max_bytes_(max_bytes) {}
    ~AuditLog() override;
    AuditLog(const AuditLog&) = delete;
    AuditLog& operator=(const AuditLog&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void set_audit_app(EventEmitter emit);
    // From now on lines are written by jobs on `writer` (the blocking pool),
    // one at a time; without one, append_audit writes them itself.
    void write_on(boost::asio::any_io_executor writer);
    void append_audit(const AuditRecord& record) override;
    // Waits, at most `bound`, until every line queued so far is written (or
    // refused); true when none is left. For readers of the file.
    bool flush(std::chrono::milliseconds bound);

private:
    void write_queued();
    void write_line(const std::string& line);  // under file_mutex_
    bool open_file();                          // under file_mutex_

    const std::filesystem::path path_;
    // Never held together: "audit app" is released before "audit queue",
    // and "audit queue" before "audit file".
    std::mutex app_mutex_;
    EventEmitter app_;

    std::mutex queue_mutex_;
    std::condition_variable written_;
    boost::asio::any_io_executor writer_;
    std::deque<std::string> queue_;
    std::size_t queued_bytes_ = 0;
    bool writing_ = false;  // a job is writing queued lines
    bool said_full_ = false;

    const std::uint64_t max_bytes_;
    std::mutex file_mutex_;
    int fd_ = -1;
    std::uint64_t size_ = 0;  // of the open file, as far as this process knows
    bool said_refused_ = false;
};

}  // namespace trelvin::db
