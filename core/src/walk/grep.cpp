#include "walk/grep.hpp"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "util/text.hpp"
#include "util/unique_fd.hpp"
#include "walk/literals.hpp"

namespace trelvin::walk {
namespace {

using util::UniqueFd;

// A file is read this much at a time: small enough to stay in the cache
// between the passes over it (binary check with line feeds, literals), large
// enough that the reads themselves cost little.
constexpr std::size_t kChunkBytes = 1 << 17;
// A line is held whole up to this length. A longer one is searched in pieces
// that overlap by kOverlapBytes, so a match in it is found when it is shorter
// than that; memory stays at kChunkBytes + kLongLineBytes per worker whatever
// the file.
constexpr std::size_t kLongLineBytes = 1 << 20;
constexpr std::size_t kOverlapBytes = 64 << 10;
static_assert(kOverlapBytes < kLongLineBytes);
// Past this many, more threads only queue up on the same disk and caches.
constexpr unsigned kMaxThreads = 12;

struct FileHits : Prepared {
    std::vector<std::string> lines;  // at most max_matches of them
    std::size_t count = 0;
    // Not searched: larger than the cap. The answer names it.
    bool too_large = false;
};

enum class Searched : std::uint8_t { Yes, Skipped, TooLarge };

struct Matcher {
    Matcher(const std::string& pattern, const re2::RE2::Options& options) : re(pattern, options) {}
    re2::RE2 re;
    // Every match holds one of these and stays on one line; none: no shortcut.
    std::shared_ptr<const AnyLiteralFinder> literals;
};

std::string shown_line(std::string_view line, std::size_t max_bytes) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string text = util::from_utf8_lossy(line);
    if (text.size() <= max_bytes) return text;
    text.resize(util::floor_char_boundary(text, max_bytes));
    return text + "…";
}

// "4 GiB", "64 MiB" or "40 bytes", as the cap is set.
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = 1 << 20, kGiB = 1 << 30;
    if (bytes >= kGiB && bytes % kGiB == 0) return fmt::format("{} GiB", bytes / kGiB);
    if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
    return fmt::format("{} bytes", bytes);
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
        AnyLiteralFinder::Scan scan(*m_.literals, text);
        std::size_t counted_to = 0, from = 0;
        for (;;) {
            const std::size_t at = scan.find(from);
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
            from = end + 1;
        }
    }

    const Matcher& m_;
    std::string_view path_;
    const GrepOptions& options_;
    FileHits& hits_;
    std::string shown_path_;
};

// One worker's reading buffer, allocated once and never cleared.
struct Buffer {
    std::unique_ptr<char[]> data = std::make_unique_for_overwrite<char[]>(kLongLineBytes + kChunkBytes);
};

// Reads an open file a chunk at a time and searches its whole lines as they
// come; a line cut by a chunk's end waits for the rest, and one longer than
// kLongLineBytes is searched in overlapping pieces. Skipped: not regular,
// binary, or unreadable; TooLarge: over the size cap (also when it grows
// past it while read).
Searched search_fd(int fd, const Matcher& m, std::string_view path, const GrepOptions& options,
                   FileHits& hits, Buffer& buffer) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Searched::Skipped;
    if (static_cast<std::uint64_t>(st.st_size) > options.max_file_bytes) return Searched::TooLarge;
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
            return Searched::Skipped;
        }
        const auto got = static_cast<std::size_t>(n);
        total += got;
        // The size found at the start is taken as the end: no read is spent
        // only to learn it (a file growing meanwhile is searched as it was).
        const bool eof = got == 0 || total == static_cast<std::uint64_t>(st.st_size);
        if (total > options.max_file_bytes) return Searched::TooLarge;
        // Binary, or how many lines the new bytes end (the carried ones end none).
        const std::optional<std::size_t> feeds = count_line_feeds_unless_nul({data + held, got});
        if (!feeds) return Searched::Skipped;
        const std::size_t old = held;
        held += got;
        std::size_t from = 0;        // the first unsearched line of whole lines
        std::size_t ended = *feeds;  // lines ended in [from, end)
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
            if (!nl) return Searched::Yes;
            ++line_no;
            --ended;
            from = end + 1;
        }
        // The carried part holds no line feed, so the last one is in what was just read.
        const void* last =
            eof ? nullptr : ::memrchr(data + std::max(old, from), '\n', held - std::max(old, from));
        std::size_t end =
            eof ? held : (last ? static_cast<std::size_t>(static_cast<const char*>(last) - data) + 1 : from);
        if (end > from) {
            search.lines(std::string_view(data + from, end - from), line_no);
            line_no += ended;
        }
        if (eof) return Searched::Yes;
        std::memmove(data, data + end, held - end);
        held -= end;
        if (held > kLongLineBytes) long_piece();
    }
}

// Searches each file on the thread that walks its folder, opened beside it
// without following a link. Nothing thrown gets out: a file that fails, even
// for want of memory, is skipped.
class FileSearcher : public FileWork {
public:
    // An expression of its own: threads sharing one RE2 take the lock of its
    // cache at every match.
    FileSearcher(const Matcher& m, const GrepOptions& options)
        : m_(m.re.pattern(), m.re.options()), options_(options) {
        m_.literals = m.literals;
    }

    std::unique_ptr<Prepared> prepare(const Entry& file) override {
        try {
            const std::string name(file.name);
            UniqueFd fd(::openat(file.dir_fd, name.c_str(),
                                 O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
            if (!fd) return nullptr;
            auto hits = std::make_unique<FileHits>();
            const Searched searched = search_fd(fd.get(), m_, file.path, options_, *hits, buffer_);
            if (searched == Searched::TooLarge) {
                hits->too_large = true;
                hits->bytes = file.path.size();
                return hits;
            }
            if (searched == Searched::Skipped || hits->count == 0) return nullptr;
            for (const std::string& line : hits->lines) hits->bytes += line.size();
            return hits;
        } catch (...) {
            return nullptr;
        }
    }

private:
    Matcher m_;
    const GrepOptions& options_;
    Buffer buffer_;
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
        matcher->literals = std::make_shared<const AnyLiteralFinder>(*literals);

    WalkOptions walk = options.walk;
    walk.follow_links = false;
    walk.sorted = true;
    walk.runtime = options.runtime;
    walk.threads =
        options.threads ? options.threads : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    walk.file_work = [&] { return std::make_unique<FileSearcher>(*matcher, options); };
    std::string text, not_searched;
    std::size_t shown = 0, total = 0, too_large = 0;
    walk_fd(root_fd, root, walk, [&](const Entry& e) {
        if (!e.prepared) return Visit::Continue;
        const auto& hits = static_cast<const FileHits&>(*e.prepared);
        if (hits.too_large) {
            if (too_large++ < options.max_matches)
                not_searched += fmt::format("{}: not searched: larger than {}\n",
                                            util::from_utf8_lossy(e.path), size_text(options.max_file_bytes));
            return Visit::Continue;
        }
        total += hits.count;
        for (const std::string& line : hits.lines) {
            if (shown == options.max_matches) break;
            text += line;
            text += '\n';
            ++shown;
        }
        return Visit::Continue;
    });
    if (total > shown) text += fmt::format("… {} more matching lines; narrow the pattern.\n", total - shown);
    text += not_searched;
    if (too_large > options.max_matches)
        text += fmt::format("… {} more files not searched: larger than {}.\n",
                            too_large - options.max_matches, size_text(options.max_file_bytes));
    return text;
}

}  // namespace trelvin::walk
