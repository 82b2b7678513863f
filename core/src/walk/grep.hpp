#pragma once
// Searching the contents of a walked tree with a regular expression written
// by an agent or a person. RE2 runs in time linear in the input, whatever the
// pattern. "^" and "$" match at line ends. Files holding a NUL byte count as
// binary and are skipped; files over `max_file_bytes` are not read (a sparse
// file of a terabyte costs nothing) and the answer names them, so a match
// left in one is never mistaken for none; links are not followed. Files are read
// a chunk at a time, so memory stays bounded whatever the files: a line over
// a MiB is searched in pieces that overlap by 64 KiB, which finds every match
// shorter than that. A file that cannot be read or searched is skipped:
// nothing a worker meets ends the search or the process.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "async/runtime.hpp"
#include "error/error.hpp"
#include "walk/walker.hpp"

namespace trelvin::walk {

// Memory stays bounded whatever the size: the cap only bounds the time one
// file takes (a few seconds at this size).
inline constexpr std::uint64_t kMaxSearchedFileBytes = 4ull << 30;

struct GrepOptions {
    // Which files are searched (`follow_links` is ignored: links are skipped).
    WalkOptions walk;
    // Matching lines reported at most; the rest is summed up in one line.
    std::size_t max_matches = 200;
    // A longer line is cut at a character boundary and ends in "…".
    std::size_t max_line_bytes = 400;
    // Larger files are not searched but named.
    std::uint64_t max_file_bytes = kMaxSearchedFileBytes;
    // Threads searching at once: the caller and helpers on the runtime's
    // walk pool, each searching the files of the folders it walks (see
    // WalkOptions::runtime); 0 takes the machine's core count, up to 12.
    // Without a runtime the caller searches alone.
    unsigned threads = 0;
    async::Runtime* runtime = nullptr;
};

// One line per matching line, "path:line:text", files in byte order of their
// paths and lines in file order; empty when nothing matched. After
// `max_matches` lines: "… {} more matching lines; narrow the pattern.".
// Then one line per file over the cap, "path: not searched: larger than
// {cap}", at most `max_matches` of them, the rest counted in "… {} more
// files not searched: larger than {cap}.".
// An invalid pattern: Config "invalid regular expression: {RE2's message}".
Result<std::string> grep_tree(int root_fd, const std::filesystem::path& root, std::string_view pattern,
                              const GrepOptions& options);

}  // namespace trelvin::walk
