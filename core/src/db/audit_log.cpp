#include "db/audit_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "sql/redact.hpp"

namespace trelvin::db {

using json::ordered_json;

std::string audit_line(const AuditRecord& record) {
    ordered_json j = ordered_json::object();
    j["at"] = record.at;
    j["origin"] = record.origin;
    j["connection"] = record.connection;
    // A server's error may quote the statement, secrets and all.
    const sql::Redaction statement = sql::redact_statement(record.sql);
    j["sql"] = statement.text;
    j["kind"] = record.kind;
    j["decision"] = std::string(decision_name(record.decision));
    if (record.rows) j["rows"] = *record.rows;
    if (record.error) j["error"] = sql::redact_text(*record.error, statement.secrets);
    if (record.undo_id) j["undo_id"] = *record.undo_id;
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

AuditLog::~AuditLog() {
    if (fd_ >= 0) ::close(fd_);
}

void AuditLog::set_audit_app(EventEmitter emit) {
    std::lock_guard lock(app_mutex_);
    app_ = std::move(emit);
}

void AuditLog::append_audit(const AuditRecord& record) {
    if (record.decision == WriteDecision::Approved && record.undo_id) {
        std::lock_guard lock(app_mutex_);
        if (app_) {
            ordered_json payload = ordered_json::object();
            payload["undo_id"] = *record.undo_id;
            payload["connection"] = record.connection;
            payload["rows"] = record.rows ? ordered_json(*record.rows) : ordered_json(nullptr);
            payload["sql"] = sql::redact_passwords(record.sql);
            try {
                app_("write-landed", payload);
            } catch (...) {
            }
        }
    }
    std::string line;
    try {
        line = audit_line(record) + "\n";
    } catch (...) {
        return;
    }
    std::lock_guard lock(file_mutex_);
    if (fd_ < 0 && !open_file()) return;
    if (size_ > 0 && size_ + line.size() > max_bytes_) {
        // Full: the file becomes the one older copy kept, and a new one starts.
        ::close(fd_);
        fd_ = -1;
        std::filesystem::path older = path_;
        older += ".1";
        (void)::rename(path_.c_str(), older.c_str());
        if (!open_file()) return;
    }
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
        size_ += static_cast<std::uint64_t>(n);
    }
}

bool AuditLog::open_file() {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    (void)::fchmod(fd, 0600);
    struct stat st {};
    size_ = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    fd_ = fd;
    return true;
}

}  // namespace trelvin::db
