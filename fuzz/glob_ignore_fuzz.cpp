// Glob and ignore patterns on arbitrary bytes. Beyond not faulting: on a
// small alphabet without "**", brackets or backslashes, the glob matcher
// agrees with fnmatch(FNM_PATHNAME), the C library's own answer.
#include <fnmatch.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "walk/ignore.hpp"
#include "walk/pattern.hpp"

namespace {

using trelvin::walk::IgnoreRules;
using trelvin::walk::Pattern;

[[noreturn]] void fail(const char* what, std::string_view pattern, std::string_view path) {
    fprintf(stderr, "fuzz invariant broken: %s\npattern: %.*s\npath: %.*s\n", what,
            static_cast<int>(pattern.size()), pattern.data(), static_cast<int>(path.size()), path.data());
    abort();
}

// Maps a byte onto the small alphabet, so matches are common.
char small(std::uint8_t b, bool pattern) {
    static constexpr char kPattern[] = {'a', 'b', '/', '.', '*', '?', 'a', 'b'};
    static constexpr char kPath[] = {'a', 'b', '/', '.'};
    return pattern ? kPattern[b % 8] : kPath[b % 4];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Raw: the first line is the pattern, the rest the path; and the whole as an ignore file.
    std::size_t nl = text.find('\n');
    std::string_view pattern = text.substr(0, nl);
    std::string_view path = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    for (auto syntax : {Pattern::Syntax::Glob, Pattern::Syntax::Ignore})
        (void)Pattern(pattern, syntax).matches(path);
    auto rules = IgnoreRules::parse(text);
    (void)rules.match(path, path.substr(path.rfind('/') + 1), false);
    (void)rules.match(path, path, true);

    // Small alphabet against fnmatch.
    if (size < 2) return 0;
    std::size_t split = data[0] % size;
    std::string small_pattern, small_path;
    for (std::size_t i = 1; i < size; ++i)
        (i <= split ? small_pattern : small_path) += small(data[i], i <= split);
    if (small_pattern.find("**") != std::string::npos) return 0;
    bool ours = Pattern(small_pattern, Pattern::Syntax::Glob).matches(small_path);
    bool libc = ::fnmatch(small_pattern.c_str(), small_path.c_str(), FNM_PATHNAME) == 0;
    if (ours != libc) fail("the glob matcher and fnmatch disagree", small_pattern, small_path);
    return 0;
}
