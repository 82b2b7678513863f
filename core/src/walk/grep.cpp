#include "walk/grep.hpp"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "util/text.hpp"
#include "walk/literals.hpp"
#include "workspace/beneath.hpp"

namespace trelvin::walk {
namespace {

// A file is read this much at a time: small enough to stay in the cache
// between the few passes over it (binary check, literals, line feeds).
constexpr std::size_t kChunkBytes = 1 << 16;
// A line is held whole up to this length. A longer one is searched in pieces
// that overlap by kOverlapBytes, so a match in it is found when it is shorter
// than that; memory stays at kChunkBytes + kLongLineBytes per worker whatever
// the file.
constexpr std::size_t kLongLineBytes = 1 << 20;
constexpr std::size_t kOverlapBytes = 64 << 10;
static_assert(kOverlapBytes < kLongLineBytes);
// Past this many, more threads only queue up on the same disk and caches.
constexpr unsigned kMaxThreads = 12;

struct FileHits {
    std::vector<std::string> lines;  // at most max_matches of them
    std::size_t count = 0;
};

struct Matcher {
    Matcher(const std::string& pattern, const re2::RE2::Options& options) : re(pattern, options) {}
    re2::RE2 re;
    // Every match holds one of these and stays on one line; none: no shortcut.
    std::optional<std::vector<LiteralFinder>> literals;
};

std::string shown_line(std::string_view line, std::size_t max_bytes) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string text = util::from_utf8_lossy(line);
    if (text.size() <= max_bytes) return text;
    text.resize(util::floor_char_boundary(text, max_bytes));
    return text + "…";
}

std::size_t count_lines(std::string_view text, std::size_t from, std::size_t to) {
    return count_line_feeds(text.substr(from, to - from));
}

class FileSearch {
public:
    FileSearch(const Matcher& m, std::string_view path, const GrepOptions& options, FileHits& hits)
        : m_(m), path_(path), options_(options), hits_(hits) {}

    void hit(std::size_t line_no, std::string_view line) {
        ++hits_.count;
        if (hits_.lines.size() >= options_.max_matches) return;
        if (shown_path_.empty()) shown_path_ = util::from_utf8_lossy(path_);
        hits_.lines.push_back(
            fmt::format("{}:{}:{}", shown_path_, line_no, shown_line(line, options_.max_line_bytes)));
    }

    // Searches text holding whole lines, the first of which is line `line_no`.
    void lines(std::string_view text, std::size_t line_no) {
        if (text.empty()) return;
        if (m_.literals) return lines_by_literal(text, line_no);
        re2::StringPiece whole(text.data(), text.size());
        std::size_t pos = 0, counted_to = 0;
        while (pos < text.size()) {
            re2::StringPiece m;
            if (!m_.re.Match(whole, pos, text.size(), re2::RE2::UNANCHORED, &m, 1)) break;
            const auto at = static_cast<std::size_t>(m.data() - text.data());
            const std::size_t start = line_start(text, at);
            std::size_t end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            line_no += count_lines(text, counted_to, start);
            counted_to = start;
            hit(line_no, text.substr(start, end - start));
            pos = end + 1;
        }
    }

    // Whether the piece text[from, to) of one line matches; text around it
    // is context only, so "^", "$" and "\b" see the line's own neighbours.
    bool piece_matches(std::string_view text, std::size_t from, std::size_t to) const {
        return m_.re.Match(re2::StringPiece(text.data(), text.size()), from, to, re2::RE2::UNANCHORED,
                           nullptr, 0);
    }

private:
    static std::size_t line_start(std::string_view text, std::size_t at) {
        if (at == 0) return 0;
        const void* nl = ::memrchr(text.data(), '\n', at);
        return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1 : 0;
    }

    // Only lines holding a required literal are handed to the expression.
    void lines_by_literal(std::string_view text, std::size_t line_no) {
        const std::vector<LiteralFinder>& lits = *m_.literals;
        next_.assign(lits.size(), 0);
        auto find = [&](std::size_t i, std::size_t from) { next_[i] = lits[i].find(text, from); };
        for (std::size_t i = 0; i < lits.size(); ++i) find(i, 0);
        std::size_t counted_to = 0;
        for (;;) {
            const std::size_t at = *std::min_element(next_.begin(), next_.end());
            if (at == std::string_view::npos) return;
            const std::size_t start = line_start(text, at);
            const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
            const std::size_t end =
                nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
            if (piece_matches(text, start, end)) {
                line_no += count_lines(text, counted_to, start);
                counted_to = start;
                hit(line_no, text.substr(start, end - start));
            }
            if (end == text.size()) return;
            for (std::size_t i = 0; i < lits.size(); ++i)
                if (next_[i] <= end) find(i, end + 1);
        }
    }

    const Matcher& m_;
    std::string_view path_;
    const GrepOptions& options_;
    FileHits& hits_;
    std::string shown_path_;
    std::vector<std::size_t> next_;
};

// One worker's reading buffer, allocated once and never cleared.
struct Buffer {
    std::unique_ptr<char[]> data = std::make_unique_for_overwrite<char[]>(kLongLineBytes + kChunkBytes);
};

// Reads an open file a chunk at a time and searches its whole lines as they
// come; a line cut by a chunk's end waits for the rest, and one longer than
// kLongLineBytes is searched in overlapping pieces. False when the file is
// skipped: not regular, over the size cap (also when it grows past it while
// read), binary, or unreadable.
bool search_fd(int fd, const Matcher& m, std::string_view path, const GrepOptions& options, FileHits& hits,
               Buffer& buffer) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<std::uint64_t>(st.st_size) > options.max_file_bytes) return false;
    FileSearch search(m, path, options, hits);
    char* const data = buffer.data.get();
    std::size_t held = 0;     // bytes at data: the start of a line not yet ended
    std::size_t line_no = 1;  // of the line at data
    std::uint64_t total = 0;
    // A long line: its first bytes (what is shown of it), whether it matched,
    // and whether data starts with an overlap already searched (its first
    // byte is then context only).
    bool long_line = false, long_matched = false, overlap = false;
    std::string long_head;
    auto text = [&] { return std::string_view(data, held); };

    // Searches held bytes of a long line except the last (the next piece
    // starts with it, so "$" is not taken at a cut) and keeps the overlap.
    auto long_piece = [&] {
        if (!long_line) {
            long_line = true;
            long_matched = overlap = false;
            long_head.assign(data, std::min(held, options.max_line_bytes + 4));
        }
        if (!long_matched && search.piece_matches(text(), overlap ? 1 : 0, held - 1)) {
            long_matched = true;
            search.hit(line_no, long_head + "…");
        }
        if (long_matched) {
            held = 1;  // only the context byte is kept
            data[0] = 'x';
            return;
        }
        std::memmove(data, data + held - kOverlapBytes, kOverlapBytes);
        held = kOverlapBytes;
        overlap = true;
    };
    for (;;) {
        ssize_t n = ::read(fd, data + held, kChunkBytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        const auto got = static_cast<std::size_t>(n);
        total += got;
        // The size found at the start is taken as the end: no read is spent
        // only to learn it (a file growing meanwhile is searched as it was).
        const bool eof = got == 0 || total == static_cast<std::uint64_t>(st.st_size);
        if (total > options.max_file_bytes) return false;
        if (std::memchr(data + held, '\0', got)) return false;
        const std::size_t old = held;
        held += got;
        std::size_t from = 0;  // the first unsearched line of whole lines
        if (long_line) {
            const void* nl = std::memchr(data + old, '\n', got);
            if (!nl && !eof) {
                if (held > kLongLineBytes) long_piece();
                continue;
            }
            const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) : held;
            if (!long_matched && search.piece_matches(text(), overlap ? 1 : 0, end))
                search.hit(line_no, long_head + "…");
            long_line = false;
            if (!nl) return true;
            ++line_no;
            from = end + 1;
        }
        // The carried part holds no line feed, so the last one is in what was just read.
        const void* last =
            eof ? nullptr : ::memrchr(data + std::max(old, from), '\n', held - std::max(old, from));
        std::size_t end =
            eof ? held : (last ? static_cast<std::size_t>(static_cast<const char*>(last) - data) + 1 : from);
        if (end > from) {
            const std::string_view lines(data + from, end - from);
            search.lines(lines, line_no);
            line_no += count_lines(lines, 0, lines.size());
        }
        if (eof) return true;
        std::memmove(data, data + end, held - end);
        held -= end;
        if (held > kLongLineBytes) long_piece();
    }
}

// Files waiting for a worker, in walk order, and the results not yet added
// to the report. At most kWindow files are between the two, so memory stays
// bounded whatever the tree while the report keeps the walk's order.
struct Search {
    static constexpr std::size_t kWindow = 256;
    // Files change hands a few at a time: taking the lock and waking a thread
    // once per file costs more than searching a small file.
    static constexpr std::size_t kHandOver = 64;
    static constexpr std::size_t kTake = 2;
    static_assert(kHandOver <= kWindow);

    Search(const GrepOptions& options, int root_fd, std::unique_ptr<Matcher> m)
        : options(options), root_fd(root_fd), matcher(std::move(m)), ring(kWindow) {}

    // A helper on the blocking pool: searches queued files until the walk is
    // over and none is left. Helpers that start after the caller returned
    // find nothing to do and touch nothing else.
    void help() {
        Buffer buffer;
        std::unique_lock lock(mutex);
        ++started;
        for (;;) {
            ++idle;
            queued.wait(lock, [&] { return !queue.empty() || walked; });
            --idle;
            if (queue.empty()) return;
            take_some(lock, buffer);
        }
    }

    // The walk hands over one file.
    void add(std::string path, Buffer& buffer) {
        walked_files.push_back(std::move(path));
        if (walked_files.size() >= kHandOver) hand_over(buffer);
    }

    // The walk is over: the caller searches what is left and waits for the
    // files helpers still hold.
    void finish(Buffer& buffer) {
        hand_over(buffer);
        std::unique_lock lock(mutex);
        walked = true;
        queued.notify_all();
        while (!queue.empty()) take_some(lock, buffer);
        while (emitted != next_seq) wait_for_helpers(lock);
    }

    std::string report() const {
        std::string out = text;
        if (total > shown)
            out += fmt::format("… {} more matching lines; narrow the pattern.\n", total - shown);
        return out;
    }

private:
    struct Job {
        std::size_t seq;
        std::string path;
    };

    // Queues the files the walk has handed over; past the window it searches
    // queued files itself rather than wait for helpers that may not run.
    void hand_over(Buffer& buffer) {
        if (walked_files.empty()) return;
        std::unique_lock lock(mutex);
        while (next_seq + walked_files.size() - emitted > kWindow) {
            if (!queue.empty() && started == 0) {
                take_some(lock, buffer);
            } else {
                wait_for_helpers(lock);
            }
        }
        for (std::string& path : walked_files) queue.push_back({next_seq++, std::move(path)});
        for (std::size_t woken = 0; woken < idle && woken * kTake < walked_files.size(); ++woken)
            queued.notify_one();
        walked_files.clear();
    }

    // Searches the first few queued files with the lock released. Nothing
    // thrown gets out: a file that fails, even for want of memory, is skipped.
    void take_some(std::unique_lock<std::mutex>& lock, Buffer& buffer) {
        Job jobs[kTake];
        std::size_t taken = 0;
        for (; taken < kTake && !queue.empty(); ++taken) {
            jobs[taken] = std::move(queue.front());
            queue.pop_front();
        }
        lock.unlock();
        FileHits hits[kTake];
        for (std::size_t i = 0; i < taken; ++i) {
            try {
                auto fd = workspace::open_beneath(root_fd, jobs[i].path, O_RDONLY | O_NOCTTY | O_NONBLOCK, 0,
                                                  workspace::Links::NoFollowLast);
                if (!fd || !search_fd(fd->get(), *matcher, jobs[i].path, options, hits[i], buffer))
                    hits[i] = {};
            } catch (...) {
                hits[i] = {};
            }
        }
        lock.lock();
        for (std::size_t i = 0; i < taken; ++i) ring[jobs[i].seq % kWindow] = std::move(hits[i]);
        while (emitted < next_seq && ring[emitted % kWindow]) {
            FileHits& done = *ring[emitted % kWindow];
            total += done.count;
            for (const std::string& line : done.lines) {
                if (shown == options.max_matches) break;
                text += line;
                text += '\n';
                ++shown;
            }
            ring[emitted % kWindow].reset();
            ++emitted;
        }
        if (caller_waits) emitted_more.notify_one();
    }

    void wait_for_helpers(std::unique_lock<std::mutex>& lock) {
        caller_waits = true;
        emitted_more.wait(lock);
        caller_waits = false;
    }

    const GrepOptions options;
    const int root_fd;
    const std::unique_ptr<Matcher> matcher;
    std::mutex mutex;                      // guards everything below
    std::condition_variable queued;        // helpers wait here for files
    std::condition_variable emitted_more;  // the caller waits here for helpers
    std::size_t idle = 0;
    // Helpers that have begun: once one has, the queue is sure to move on.
    std::size_t started = 0;
    bool caller_waits = false;
    std::deque<Job> queue;
    std::vector<std::optional<FileHits>> ring;
    std::size_t next_seq = 0, emitted = 0;
    bool walked = false;
    std::string text;
    std::size_t shown = 0, total = 0;
    // The caller's own: files walked and not yet queued.
    std::vector<std::string> walked_files;
};

}  // namespace

Result<std::string> grep_tree(int root_fd, const std::filesystem::path& root, std::string_view pattern,
                              const GrepOptions& options) {
    re2::RE2::Options re_options;
    re_options.set_log_errors(false);
    re2::RE2 plain(re2::StringPiece(pattern.data(), pattern.size()), re_options);
    if (!plain.ok())
        return std::unexpected(CoreError::config("invalid regular expression: " + plain.error()));
    // Line anchors: "^" and "$" at every line.
    auto matcher = std::make_unique<Matcher>("(?m)" + std::string(pattern), re_options);
    if (!matcher->re.ok())
        return std::unexpected(CoreError::config("invalid regular expression: " + matcher->re.error()));
    if (auto literals = required_literals(pattern))
        matcher->literals.emplace(literals->begin(), literals->end());

    unsigned threads =
        options.threads ? options.threads : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    if (!options.runtime) threads = 1;
    auto search = std::make_shared<Search>(options, root_fd, std::move(matcher));
    for (unsigned t = 1; t < threads; ++t)
        boost::asio::post(options.runtime->blocking_executor(), [search] {
            try {
                search->help();
            } catch (...) {
            }
        });
    Buffer buffer;
    WalkOptions walk = options.walk;
    walk.follow_links = false;
    walk.sorted = true;
    walk_fd(root_fd, root, walk, [&](const Entry& e) {
        if (e.kind == Kind::File) search->add(std::string(e.path), buffer);
        return Visit::Continue;
    });
    search->finish(buffer);
    return search->report();
}

}  // namespace trelvin::walk
