#include "walk/grep.hpp"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "util/text.hpp"
#include "workspace/beneath.hpp"

namespace trelvin::walk {
namespace {

constexpr std::size_t kChunkBytes = 1 << 20;

struct FileHits {
    std::vector<std::string> lines;  // at most max_matches of them
    std::size_t count = 0;
};

std::string shown_line(std::string_view line, std::size_t max_bytes) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string text = util::from_utf8_lossy(line);
    if (text.size() <= max_bytes) return text;
    text.resize(util::floor_char_boundary(text, max_bytes));
    return text + "…";
}

// Searches text holding whole lines, the first of which is line `line_no`.
void search_lines(const re2::RE2& re, std::string_view path, std::string_view text, std::size_t line_no,
                  const GrepOptions& options, FileHits& hits) {
    if (text.empty()) return;
    std::string shown_path;
    re2::StringPiece whole(text.data(), text.size());
    std::size_t pos = 0, counted_to = 0;
    while (pos < text.size()) {
        re2::StringPiece m;
        if (!re.Match(whole, pos, text.size(), re2::RE2::UNANCHORED, &m, 1)) break;
        std::size_t at = static_cast<std::size_t>(m.data() - text.data());
        std::size_t line_start = 0;
        if (at > 0) {
            std::size_t nl = text.rfind('\n', at - 1);
            if (nl != std::string_view::npos) line_start = nl + 1;
        }
        std::size_t line_end = text.find('\n', at);
        if (line_end == std::string_view::npos) line_end = text.size();
        line_no += static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted_to),
                                                       text.begin() + static_cast<std::ptrdiff_t>(line_start),
                                                       '\n'));
        counted_to = line_start;
        ++hits.count;
        if (hits.lines.size() < options.max_matches) {
            if (shown_path.empty()) shown_path = util::from_utf8_lossy(path);
            hits.lines.push_back(fmt::format(
                "{}:{}:{}", shown_path, line_no,
                shown_line(text.substr(line_start, line_end - line_start), options.max_line_bytes)));
        }
        pos = line_end + 1;
    }
}

// Reads an open file a chunk at a time and searches its whole lines as they
// come; a line cut by a chunk's end waits for the rest. False when the file
// is skipped: not regular, over the size cap (also when it grows past it
// while read), binary, or unreadable.
bool search_fd(int fd, const re2::RE2& re, std::string_view path, const GrepOptions& options, FileHits& hits,
               std::string& buffer) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<std::uint64_t>(st.st_size) > options.max_file_bytes) return false;
    buffer.clear();
    std::size_t line_no = 1;  // of the first line in the buffer
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t old = buffer.size();
        buffer.resize(old + kChunkBytes);
        ssize_t n = ::read(fd, buffer.data() + old, kChunkBytes);
        if (n < 0) {
            buffer.resize(old);
            if (errno == EINTR) continue;
            return false;
        }
        const auto got = static_cast<std::size_t>(n);
        buffer.resize(old + got);
        total += got;
        if (total > options.max_file_bytes) return false;
        if (std::memchr(buffer.data() + old, '\0', got)) return false;
        // The carried part holds no line feed, so the last one is in what was just read.
        std::size_t end = buffer.size();
        if (got > 0) {
            std::string_view fresh(buffer.data() + old, got);
            std::size_t nl = fresh.rfind('\n');
            end = nl == std::string_view::npos ? 0 : old + nl + 1;
        }
        if (end > 0) {
            std::string_view lines(buffer.data(), end);
            search_lines(re, path, lines, line_no, options, hits);
            line_no += static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
            buffer.erase(0, end);
        }
        if (got == 0) return true;
    }
}

// What the caller and its helpers share. Helpers may start after the caller
// has returned: they then find no file left and touch nothing else.
struct Search {
    Search(std::vector<std::string> files, const GrepOptions& options, int root_fd,
           std::unique_ptr<re2::RE2> re)
        : files(std::move(files)),
          hits(this->files.size()),
          options(options),
          root_fd(root_fd),
          re(std::move(re)) {}

    // Searches files until none is left. Nothing thrown gets out: a file that
    // fails, even for want of memory, is skipped.
    void work() {
        {
            std::lock_guard lock(mutex);
            ++active;
        }
        std::string buffer;
        for (std::size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
            try {
                auto fd = workspace::open_beneath(root_fd, files[i], O_RDONLY | O_NOCTTY | O_NONBLOCK, 0,
                                                  workspace::Links::NoFollowLast);
                if (!fd || !search_fd(fd->get(), *re, files[i], options, hits[i], buffer)) hits[i] = {};
            } catch (...) {
                hits[i] = {};
                buffer = std::string();
            }
        }
        {
            std::lock_guard lock(mutex);
            --active;
        }
        done.notify_all();
    }

    // Waits for the helpers that took a file; later ones find none.
    void wait_for_helpers() {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return active == 0; });
    }

    const std::vector<std::string> files;
    std::vector<FileHits> hits;
    const GrepOptions options;
    const int root_fd;
    const std::unique_ptr<re2::RE2> re;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;  // guards active
    std::condition_variable done;
    std::size_t active = 0;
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
    auto re = std::make_unique<re2::RE2>("(?m)" + std::string(pattern), re_options);
    if (!re->ok()) return std::unexpected(CoreError::config("invalid regular expression: " + re->error()));

    std::vector<std::string> files;
    WalkOptions walk = options.walk;
    walk.follow_links = false;
    walk_fd(root_fd, root, walk, [&](const Entry& e) {
        if (e.kind == Kind::File) files.emplace_back(e.path);
        return Visit::Continue;
    });
    std::sort(files.begin(), files.end());

    unsigned threads =
        options.threads ? options.threads : std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(1, files.size())));
    if (!options.runtime) threads = 1;
    auto search = std::make_shared<Search>(std::move(files), options, root_fd, std::move(re));
    for (unsigned t = 1; t < threads; ++t)
        boost::asio::post(options.runtime->blocking_executor(), [search] { search->work(); });
    search->work();
    search->wait_for_helpers();
    const std::vector<FileHits>& hits = search->hits;

    std::string report;
    std::size_t shown = 0, total = 0;
    for (const FileHits& h : hits) {
        total += h.count;
        for (const std::string& line : h.lines) {
            if (shown == options.max_matches) break;
            report += line;
            report += '\n';
            ++shown;
        }
    }
    if (total > shown)
        report += fmt::format("… {} more matching lines; narrow the pattern.\n", total - shown);
    return report;
}

}  // namespace trelvin::walk
