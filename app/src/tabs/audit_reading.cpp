/*
 * Reads a log of one JSON value per line in two ways. read_audit_log walks it backwards through
 * BackwardLines until it has enough values, while count_audit_decisions streams it forwards in
 * small chunks and adds the matching lines to three counters. Both open it through open_log and
 * drop a bad line alone, then go on with the next. The two JSON builders shape the results into
 * answers. Nothing is kept between calls, so each call opens the file afresh.
 */
#include "tabs/audit_reading.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::tabs {

using json::ordered_json;

namespace {

constexpr std::size_t kTailBlock = std::size_t{64} << 10;
constexpr std::size_t kCountBuffer = std::size_t{8} << 10;

// The log opened for reading with its size; none unless it is a regular file
// (a FIFO put in its place must not stall the reader).
struct OpenLog {
    util::UniqueFd fd;
    // Taken once at opening: the backward walk starts here, so bytes appended later are not seen
    // by that call.
    std::uint64_t size = 0;
};

std::optional<OpenLog> open_log(const std::filesystem::path& path) {
    // O_NONBLOCK lets the open of a FIFO return at once. fstat then asks the open descriptor, not
    // the path, so the file checked is the file read.
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return OpenLog{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

// Fills all of `length` or fails. pread may give fewer bytes than asked, so the loop advances by
// what came; 0 bytes means the file now ends before the range does.
bool read_at(int fd, std::uint64_t offset, std::size_t length, char* out) {
    while (length > 0) {
        const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Walks a file's lines from the last to the first through one block of it.
class BackwardLines {
public:
    // Borrows fd: the OpenLog that owns it must outlive the walk.
    BackwardLines(int fd, std::uint64_t size) : fd_(fd), end_(size) {}

    // The line before the previous one, without its line break; none at the
    // start of the file or on a read error. An overlong line is given empty.
    std::optional<std::string> previous() {
        if (done_) return std::nullopt;
        // end_ is exclusive and moves down to each newline found. "a\nb\n" has size 4: the newline
        // at 3 gives an empty first line, the one at 1 gives "b", and "a" has none before it,
        // which sets done_.
        auto newline = last_newline_before(end_);
        if (failed_) return std::nullopt;
        const std::uint64_t start = newline ? *newline + 1 : 0;
        std::string line;
        // For an overlong line end_ still moves below, so the walk goes on to the older lines.
        if (end_ - start <= kMaxAuditLineBytes) {
            line.resize(static_cast<std::size_t>(end_ - start));
            // Only one block is held, so a line that reaches beyond it is read again from the
            // file.
            if (start >= block_at_ && end_ <= block_at_ + block_.size())
                std::memcpy(line.data(), block_.data() + (start - block_at_), line.size());
            else if (!read_at(fd_, start, line.size(), line.data()))
                return std::nullopt;
        }
        if (newline)
            end_ = *newline;
        else
            done_ = true;
        return line;
    }

private:
    std::optional<std::uint64_t> last_newline_before(std::uint64_t end) {
        std::uint64_t high = end;
        while (high > 0) {
            // high is exclusive and may equal the block's end. The block starts empty, so the
            // first search loads one: of 100000 bytes it covers 34464 to 100000. With no newline
            // there, high becomes 34464 and the next block covers 0 to 34464.
            if (high <= block_at_ || high > block_at_ + block_.size()) {
                const std::uint64_t low = high > kTailBlock ? high - kTailBlock : 0;
                block_.resize(static_cast<std::size_t>(high - low));
                block_at_ = low;
                if (!read_at(fd_, low, block_.size(), block_.data())) {
                    failed_ = true;
                    return std::nullopt;
                }
            }
            const auto within = static_cast<std::size_t>(high - block_at_);
            if (const void* at = ::memrchr(block_.data(), '\n', within))
                return block_at_ + static_cast<std::uint64_t>(static_cast<const char*>(at) - block_.data());
            high = block_at_;
        }
        return std::nullopt;
    }

    int fd_;
    std::uint64_t end_;
    bool done_ = false;
    bool failed_ = false;
    std::string block_;
    std::uint64_t block_at_ = 0;
};

std::optional<ordered_json> stored_value(std::string_view line) {
    line = without_cr(line);
    if (line.empty() || !util::is_valid_utf8(line)) return std::nullopt;
    // A record cut off in mid-write fails to parse here and is passed over.
    auto value = json::read(line, {.duplicates = json::Duplicates::KeepLast});
    if (!value) return std::nullopt;
    return std::move(*value);
}

void count_line(std::string_view line, std::uint64_t since_ms, std::uint64_t until_ms, AuditCounts& counts) {
    line = without_cr(line);
    if (line.empty() || !util::is_valid_utf8(line)) return;
    auto value = json::read(line);
    if (!value || !value->is_object()) return;
    const auto at = value->find("at");
    const auto kind = value->find("kind");
    const auto decision = value->find("decision");
    if (at == value->end() || kind == value->end() || decision == value->end()) return;
    // Only a non-negative integer is a time: a negative, fractional or quoted one is not.
    if (!at->is_number_unsigned() || !kind->is_string() || !decision->is_string()) return;
    const auto when = at->get<std::uint64_t>();
    // The window is half-open, so adjoining windows never count a record twice: with 1000 and
    // 2000, a record at 1000 counts and one at 2000 does not.
    if (when < since_ms || when >= until_ms) return;
    const auto& said = decision->get_ref<const std::string&>();
    // An approval counts only for this kind; a denial or a block counts whatever the kind. Other
    // decisions add to no counter.
    if (said == "approved" && kind->get_ref<const std::string&>() == "parent-approval")
        ++counts.by_parent;
    else if (said == "denied")
        ++counts.denied;
    else if (said == "policy" || said == "read_only")
        ++counts.blocked;
}

}  // namespace

std::vector<ordered_json> read_audit_log(const std::filesystem::path& path, std::uint64_t limit) {
    std::vector<ordered_json> taken;
    if (limit == 0) return taken;
    auto log = open_log(path);
    if (!log) return taken;
    BackwardLines lines(log->fd.get(), log->size);
    // Only parsed values use up the limit; empty and broken lines do not.
    while (taken.size() < limit) {
        auto line = lines.previous();
        if (!line) break;
        if (auto value = stored_value(*line)) taken.push_back(std::move(*value));
    }
    return taken;
}

AuditCounts count_audit_decisions(const std::filesystem::path& path, std::uint64_t since_ms,
                                  std::uint64_t until_ms) {
    AuditCounts counts;
    auto log = open_log(path);
    if (!log) return counts;
    std::string line;
    bool overlong = false;
    char buffer[kCountBuffer];
    for (;;) {
        const ssize_t n = ::read(log->fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view chunk(buffer, static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            const auto newline = chunk.find('\n');
            const auto piece = chunk.substr(0, newline);
            // Once a line passes the limit its remaining pieces are dropped until its newline,
            // which clears both the text and the flag.
            if (!overlong && line.size() + piece.size() <= kMaxAuditLineBytes)
                line.append(piece);
            else
                overlong = true;
            if (newline == std::string_view::npos) break;
            if (!overlong) count_line(line, since_ms, until_ms, counts);
            line.clear();
            overlong = false;
            chunk.remove_prefix(newline + 1);
        }
    }
    // The last line may lack a newline. After a final newline `line` is empty, and count_line
    // returns at once.
    if (!overlong) count_line(line, since_ms, until_ms, counts);
    return counts;
}

ordered_json audit_tail_json(const std::filesystem::path& path, std::uint64_t limit) {
    ordered_json entries = ordered_json::array();
    for (auto& value : read_audit_log(path, limit)) entries.push_back(std::move(value));
    ordered_json out = ordered_json::object();
    out["path"] = path.string();
    out["entries"] = std::move(entries);
    return out;
}

ordered_json audit_counts_json(const AuditCounts& counts) {
    ordered_json out = ordered_json::object();
    out["by_parent"] = counts.by_parent;
    out["denied"] = counts.denied;
    out["blocked"] = counts.blocked;
    return out;
}

}  // namespace trelvin::app::tabs
