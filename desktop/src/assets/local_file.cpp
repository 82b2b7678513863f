/*
 * Turns a request for a local path into an answer the shell can stream. The path passes the scope
 * first, then the file is opened, and its size decides what the Range header means. The range
 * picks the status and headers, the first bytes help to name the type, and the open descriptor is
 * handed over standing at the first byte of the body. Refusals and failures return early as plain
 * text, keeping the headers gathered so far.
 */
#include "assets/local_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "assets/mime.hpp"
#include "assets/range.hpp"
#include "error/error.hpp"
#include "ipc/app_origin.hpp"

namespace trelvin::desktop {
namespace {

constexpr const char* kText = "text/plain; charset=utf-8";
constexpr std::size_t kSniffBytes = 512;

LocalFileAnswer text_answer(unsigned status, std::string text, LocalFileAnswer answer = {}) {
    answer.status = status;
    answer.mime = kText;
    answer.text = std::move(text);
    return answer;
}

}  // namespace

LocalFileAnswer answer_local_file(const AssetScope& scope, const std::string& path, std::string_view range,
                                  bool head) {
    LocalFileAnswer answer;
    // The page reads the range headers of its fetch() answers too.
    answer.headers = {{"Access-Control-Allow-Origin", std::string(kAppOrigin)},
                      {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"}};
    auto file = scope.resolve(path);
    if (!file) return text_answer(403, "asset not in scope: " + path, std::move(answer));
    // Without blocking: a FIFO put in the file's place never holds a worker.
    util::UniqueFd fd(::open(file->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    // The checks run on the open descriptor, not on the path, so type and size belong to the very
    // file that is streamed. Once the open has succeeded the text reports EINVAL, because a
    // directory or FIFO leaves no useful errno.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return text_answer(404, file->string() + ": " + os_error_text(fd ? EINVAL : errno),
                           std::move(answer));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const ByteRange part = byte_range(range, size);
    answer.headers.emplace_back("Accept-Ranges", "bytes");
    if (part.kind == ByteRange::Kind::Unsatisfiable) {
        answer.headers.emplace_back("Content-Range", content_range(part, size));
        return text_answer(416, {}, std::move(answer));
    }
    std::string sniffed(kSniffBytes, '\0');
    // pread does not move the file offset. A failed read leaves an empty sample, and the type then
    // rests on the extension alone.
    const ssize_t n = ::pread(fd.get(), sniffed.data(), sniffed.size(), 0);
    sniffed.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (::lseek(fd.get(), static_cast<off_t>(part.start), SEEK_SET) < 0)
        return text_answer(404, file->string() + ": " + os_error_text(errno), std::move(answer));
    answer.status = part.kind == ByteRange::Kind::Part ? 206 : 200;
    answer.mime = mime_type(file->string(), sniffed);
    if (part.kind == ByteRange::Kind::Part)
        answer.headers.emplace_back("Content-Range", content_range(part, size));
    answer.headers.emplace_back("Content-Length", std::to_string(part.length));
    // A HEAD answer still announces the real length in its header, but streams nothing.
    answer.length = head ? 0 : part.length;
    answer.file = std::move(fd);
    return answer;
}

}  // namespace trelvin::desktop
