/*
 * Turns audit records into JSON lines and appends them to a file that is rotated by size.
 * append_audit sends the UI notice, builds the line, then either queues it for the one
 * write_queued job or writes it on the calling thread. queue_mutex_ guards the queue and its
 * flags, file_mutex_ the descriptor and size. Failures to queue or write are not reported to the
 * caller.
 */
#include "db/audit_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "sql/redact.hpp"
#include "util/notices.hpp"
#include "workspace/beneath.hpp"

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
    // Invalid UTF-8 is replaced instead of making dump throw, and line breaks inside strings are
    // escaped, so a record stays on one line.
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// A posted job holds a shared_ptr to the log, so this cannot run while write_queued does.
AuditLog::~AuditLog() {
    if (fd_ >= 0) ::close(fd_);
}

void AuditLog::set_audit_app(EventEmitter emit) {
    std::lock_guard lock(app_mutex_);
    app_ = std::move(emit);
}

void AuditLog::write_on(boost::asio::any_io_executor writer) {
    std::lock_guard lock(queue_mutex_);
    writer_ = std::move(writer);
}

void AuditLog::append_audit(const AuditRecord& record) {
    // Sent before the line is queued, so the notice goes out even if the record is then dropped.
    // The emitter runs with app_mutex_ held and must not call set_audit_app on this log.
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
    // A job holding the log keeps it alive; one that is not shared is
    // written at once.
    std::shared_ptr<AuditLog> self = weak_from_this().lock();
    boost::asio::any_io_executor writer;
    {
        std::lock_guard lock(queue_mutex_);
        if (writer_ && self) {
            // Counts only waiting lines, not the batch being written. With 8,388,500 bytes queued,
            // a 300-byte line would pass the limit of 8,388,608 and is dropped.
            if (queued_bytes_ + line.size() > kMaxQueuedAuditBytes) {
                if (!said_full_)
                    std::fprintf(stderr,
                                 "warning: audit records are being dropped: %s is not being written\n",
                                 path_.c_str());
                said_full_ = true;
                return;
            }
            queued_bytes_ += line.size();
            queue_.push_back(std::move(line));
            // The running job looks at the queue again before it stops, so it will find this line.
            // Setting writing_ under the same lock as the push keeps it to one job at a time.
            if (writing_) return;
            writing_ = true;
            writer = writer_;
        }
    }
    if (writer) {
        boost::asio::post(writer, [self = std::move(self)] { self->write_queued(); });
        return;
    }
    // Reached only when nothing was queued, so `line` still holds its text.
    std::lock_guard lock(file_mutex_);
    write_line(line);
}

void AuditLog::write_queued() {
    for (;;) {
        std::deque<std::string> batch;
        {
            std::lock_guard lock(queue_mutex_);
            // The empty test and the clearing of writing_ share one lock. Otherwise a line pushed
            // between them would see a job running and be left with none.
            if (queue_.empty()) {
                writing_ = false;
                written_.notify_all();
                return;
            }
            // Taking the whole queue at once lets appenders go on while the batch is written to
            // disk.
            batch.swap(queue_);
            queued_bytes_ = 0;
        }
        std::lock_guard lock(file_mutex_);
        for (const std::string& line : batch) write_line(line);
    }
}

bool AuditLog::flush(std::chrono::milliseconds bound) {
    std::unique_lock lock(queue_mutex_);
    // Both conditions are needed: the queue is already empty while its last batch is still being
    // written.
    return written_.wait_for(lock, bound, [&] { return !writing_ && queue_.empty(); });
}

void AuditLog::write_line(const std::string& line) {
    if (fd_ < 0 && !open_file()) return;
    // A line larger than the limit still goes into an empty file, instead of rotating for nothing.
    // At the default 67,108,864 bytes, a file of 67,108,800 takes a 64-byte line but is rotated
    // for a 65-byte one.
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
        // A write may take only part of the line, so the loop goes on from `done`, and size_ grows
        // by what was really written.
        ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
        size_ += static_cast<std::uint64_t>(n);
    }
}

bool AuditLog::open_file() {
    // Said once a run; each later record tries again, so a file put right
    // is written from then on.
    auto refuse = [&](const std::string& why) {
        if (said_refused_) return false;
        said_refused_ = true;
        std::fprintf(stderr, "warning: audit records are not being written to %s: %s\n", path_.c_str(),
                     why.c_str());
        util::tell_person("audit-log-refused", fmt::format("Audit records are not being written: {}.", why),
                          path_.string());
        return false;
    };
    constexpr std::string_view kNotRegular = "it is not a regular file";
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    auto folder = workspace::open_folder(path_.parent_path());
    if (!folder) return refuse(folder.error().message());
    // Without blocking and without following a link, as workspace files
    // are written: a FIFO or device put in its place is refused at once
    // instead of holding the writer until a reader comes.
    auto opened = workspace::open_beneath(folder->get(), path_.filename().string(),
                                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY, 0600,
                                          workspace::Links::NoFollowLast);
    if (!opened) {
        const int e = workspace::error_number(opened.error());
        // ENXIO: a FIFO without a reader; ELOOP: a link; EISDIR: a folder.
        const bool not_regular = e == ENXIO || e == ELOOP || e == EISDIR;
        return refuse(not_regular ? std::string(kNotRegular) : opened.error().message());
    }
    struct stat st {};
    if (::fstat(opened->get(), &st) != 0) return refuse(std::strerror(errno));
    // A FIFO that does have a reader opens without error, so the type is checked on the open
    // descriptor as well.
    if (!S_ISREG(st.st_mode)) return refuse(std::string(kNotRegular));
    (void)::fchmod(opened->get(), 0600);
    // Starts from the size found on disk, so the limit holds across runs.
    size_ = static_cast<std::uint64_t>(st.st_size);
    // Set last, so a refusal above leaves fd_ at -1 and the next line tries to open again.
    fd_ = opened->release();
    return true;
}

}  // namespace trelvin::db
