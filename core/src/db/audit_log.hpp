#pragma once
// audit.log: one compact JSON line per audited act, appended to the file in
// the configuration folder, and the "write-landed" notice for a database
// write that kept an undo image. It never fails its callers.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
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

class AuditLog final : public WriteLog {
public:
    // Opens nothing yet: the file is opened by the first append.
    explicit AuditLog(std::filesystem::path path, std::uint64_t max_bytes = kMaxAuditLogBytes)
        : path_(std::move(path)), max_bytes_(max_bytes) {}
    ~AuditLog() override;
    AuditLog(const AuditLog&) = delete;
    AuditLog& operator=(const AuditLog&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void set_audit_app(EventEmitter emit);
    void append_audit(const AuditRecord& record) override;

private:
    const std::filesystem::path path_;
    // Never held together: "audit app" is released before "audit file".
    std::mutex app_mutex_;
    EventEmitter app_;
    bool open_file();  // under file_mutex_

    const std::uint64_t max_bytes_;
    std::mutex file_mutex_;
    int fd_ = -1;
    std::uint64_t size_ = 0;  // of the open file, as far as this process knows
};

}  // namespace trelvin::db
