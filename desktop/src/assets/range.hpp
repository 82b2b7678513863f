#pragma once
// The byte range a request's Range header asks of a file, so that a video
// element can seek in a file served from disk.
#include <cstdint>
#include <string>
#include <string_view>

namespace trelvin::desktop {

struct ByteRange {
    enum class Kind { Whole, Part, Unsatisfiable };
    Kind kind = Kind::Whole;
    std::uint64_t start = 0;
    std::uint64_t length = 0;  // of the answer's body
};

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n" against a file of
// `size` bytes. A header that is absent, not about bytes, malformed or asks
// for several ranges gets the whole file.
ByteRange byte_range(std::string_view header, std::uint64_t size);

// "bytes a-b/size", or "bytes */size" for an unsatisfiable range.
std::string content_range(const ByteRange& range, std::uint64_t size);

}  // namespace trelvin::desktop
