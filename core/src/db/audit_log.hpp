#pragma once
// audit.log: one compact JSON line per audited act, appended to the file in
// the configuration folder, and the "write-landed" notice for a database
// write that kept an undo image. It never fails its callers.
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

// The line of a record, without its newline; password literals redacted.
std::string audit_line(const AuditRecord& record);

class AuditLog final : public WriteLog {
public:
    // Opens nothing yet: the file is opened by the first append.
    explicit AuditLog(std::filesystem::path path) : path_(std::move(path)) {}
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
    std::mutex file_mutex_;
    int fd_ = -1;
};

}  // namespace trelvin::db
