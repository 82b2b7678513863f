// The asset protocol's answers for local files: nothing outside the scope,
// the whole file or the asked byte range left on disk for streaming, and
// the range forms a video element sends.
#include "assets/local_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "assets/range.hpp"
#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;

// Returns the first header whose name matches, case included. The "(none)" text tells an absent
// header from an empty one.
std::string header(const LocalFileAnswer& a, const std::string& name) {
    for (const auto& [k, v] : a.headers)
        if (k == name) return v;
    return "(none)";
}

// Reads from the descriptor's current offset, so a partial answer matches only if its file already
// stands at the start of the range. Reading moves that offset: call this once per answer.
std::string body(LocalFileAnswer& a) {
    std::string out(a.length, '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        // One read may return fewer bytes than asked for, hence the loop. An early end or an error
        // leaves the result short, and the comparison in the test then fails.
        const ssize_t n = ::read(a.file.get(), out.data() + got, out.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

TEST(ByteRanges, TheFormsAVideoElementSends) {
    using K = ByteRange::Kind;
    // All cases use a file of 100 bytes. An end past the file is cut, so 90-200 leaves 10 bytes,
    // and a suffix of 400 covers the whole file yet remains a part. Starting at 100 or asking for
    // the last 0 bytes cannot be satisfied. Reversed, multiple, malformed or non-byte ranges are
    // ignored, and the whole file is the answer.
    const struct {
        std::string header;
        K kind;
        std::uint64_t start, length;
    } cases[] = {
        {"", K::Whole, 0, 100},
        {"bytes=0-", K::Part, 0, 100},
        {"bytes=10-19", K::Part, 10, 10},
        {"bytes=90-200", K::Part, 90, 10},
        {"bytes=-4", K::Part, 96, 4},
        {"bytes=-400", K::Part, 0, 100},
        {"bytes=100-", K::Unsatisfiable, 0, 0},
        {"bytes=-0", K::Unsatisfiable, 0, 0},
        {"bytes=5-1", K::Whole, 0, 100},
        {"bytes=0-1,5-6", K::Whole, 0, 100},
        {"items=0-1", K::Whole, 0, 100},
        {"bytes=x-", K::Whole, 0, 100},
    };
    for (const auto& c : cases) {
        const ByteRange r = byte_range(c.header, 100);
        EXPECT_EQ(r.kind, c.kind) << c.header;
        EXPECT_EQ(r.start, c.start) << c.header;
        EXPECT_EQ(r.length, c.length) << c.header;
    }
    // The last position is inclusive: start 10 and length 10 end at 19. An unsatisfiable range
    // gives only the total size.
    EXPECT_EQ(content_range(byte_range("bytes=10-19", 100), 100), "bytes 10-19/100");
    EXPECT_EQ(content_range(byte_range("bytes=200-", 100), 100), "bytes */100");
}

TEST(LocalFileAnswers, OnlyAllowedFilesAreServedWholeOrInPart) {
    testing::TempDir dir;
    std::string bytes;
    // The values repeat after 251 bytes, so a slice taken from a slightly wrong offset does not
    // compare equal.
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i % 251);
    const fs::path clip = dir.path() / "clip.webm";
    testing::spit(clip, bytes);
    AssetScope scope;

    // The file exists but the scope is still empty, so the refusal comes from the scope. It
    // carries the origin header all the same.
    auto refused = answer_local_file(scope, clip.string(), "", false);
    EXPECT_EQ(refused.status, 403u);
    EXPECT_FALSE(refused.file);
    EXPECT_EQ(header(refused, "Access-Control-Allow-Origin"), "app://localhost");

    ASSERT_TRUE(scope.allow_file(clip));
    auto whole = answer_local_file(scope, clip.string(), "", false);
    EXPECT_EQ(whole.status, 200u);
    EXPECT_EQ(whole.mime, "video/webm");
    EXPECT_EQ(header(whole, "Accept-Ranges"), "bytes");
    EXPECT_EQ(header(whole, "Content-Range"), "(none)");
    EXPECT_EQ(body(whole), bytes);

    // The extra "." spells the allowed file differently; it must still be found.
    auto part = answer_local_file(scope, (dir.path() / "." / "clip.webm").string(), "bytes=10-19", false);
    EXPECT_EQ(part.status, 206u);
    EXPECT_EQ(header(part, "Content-Range"), "bytes 10-19/1000");
    EXPECT_EQ(header(part, "Content-Length"), "10");
    EXPECT_EQ(body(part), bytes.substr(10, 10));

    auto tail = answer_local_file(scope, clip.string(), "bytes=-4", false);
    EXPECT_EQ(body(tail), std::string(bytes.end() - 4, bytes.end()));
    // With the last argument true there is no body to send, but Content-Length still tells the 100
    // bytes the range covers.
    auto head = answer_local_file(scope, clip.string(), "bytes=0-99", true);
    EXPECT_EQ(head.status, 206u);
    EXPECT_EQ(head.length, 0u);
    EXPECT_EQ(header(head, "Content-Length"), "100");
    // The last byte is at 999, so a range from 1000 has nothing to give.
    auto beyond = answer_local_file(scope, clip.string(), "bytes=1000-", false);
    EXPECT_EQ(beyond.status, 416u);
    EXPECT_EQ(header(beyond, "Content-Range"), "bytes */1000");

    // Forbidding takes effect on the next answer, although the file was allowed before.
    scope.forbid_file(clip);
    EXPECT_EQ(answer_local_file(scope, clip.string(), "", false).status, 403u);
}

}  // namespace
}  // namespace trelvin::desktop
