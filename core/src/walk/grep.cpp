#include "walk/grep.hpp"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "util/text.hpp"
#include "workspace/beneath.hpp"

namespace trelvin::walk {
namespace {

struct FileHits {
    std::vector<std::string> lines;  // at most max_matches of them
    std::size_t count = 0;
};

bool read_whole(int fd, std::string& out) {
    out.clear();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

std::string shown_line(std::string_view line, std::size_t max_bytes) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string text = util::from_utf8_lossy(line);
    if (text.size() <= max_bytes) return text;
    text.resize(util::floor_char_boundary(text, max_bytes));
    return text + "…";
}

void search_file(const re2::RE2& re, std::string_view path, std::string_view text, const GrepOptions& options,
                 FileHits& hits) {
    if (text.empty() || std::memchr(text.data(), '\0', text.size())) return;
    std::string shown_path;
    re2::StringPiece whole(text.data(), text.size());
    std::size_t pos = 0, counted_to = 0, line_no = 1;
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

}  // namespace

Result<std::string> grep_tree(int root_fd, const std::filesystem::path& root, std::string_view pattern,
                              const GrepOptions& options) {
    re2::RE2::Options re_options;
    re_options.set_log_errors(false);
    re2::RE2 plain(re2::StringPiece(pattern.data(), pattern.size()), re_options);
    if (!plain.ok())
        return std::unexpected(CoreError::config("invalid regular expression: " + plain.error()));
    // Line anchors: "^" and "$" at every line.
    re2::RE2 re("(?m)" + std::string(pattern), re_options);
    if (!re.ok()) return std::unexpected(CoreError::config("invalid regular expression: " + re.error()));

    std::vector<std::string> files;
    WalkOptions walk = options.walk;
    walk.follow_links = false;
    walk_fd(root_fd, root, walk, [&](const Entry& e) {
        if (e.kind == Kind::File) files.emplace_back(e.path);
        return Visit::Continue;
    });
    std::sort(files.begin(), files.end());

    std::vector<FileHits> hits(files.size());
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        std::string buffer;
        for (std::size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
            auto fd = workspace::open_beneath(root_fd, files[i], O_RDONLY | O_NOCTTY, 0,
                                              workspace::Links::NoFollowLast);
            if (!fd || !read_whole(fd->get(), buffer)) continue;
            search_file(re, files[i], buffer, options, hits[i]);
        }
    };
    unsigned threads =
        options.threads ? options.threads : std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(1, files.size())));
    {
        std::vector<std::jthread> pool;
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
        worker();
    }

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
