/*
 * Turns a path sent by the window into model bytes or a sentence saying why not. The path is
 * resolved in the coroutine, then a job on the blocking pool tests the file and reads it. For a
 * drawing that needs converting, the job hands back a path instead of bytes, and the coroutine
 * runs the converter on it. One bounded reader serves both the model and the converter's output,
 * each with its own limit.
 */
#include "cad/model_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include "cad/addon.hpp"
#include "cad/tools.hpp"
#include "error/error.hpp"
#include "files/folder.hpp"
#include "process/output.hpp"
#include "util/ascii.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::cad {

namespace fs = std::filesystem;
using boost::asio::awaitable;
using ModelAnswer = std::expected<ModelBytes, std::string>;

namespace {

// The converter's output is text, larger than the drawing it comes from.
constexpr std::uint64_t kMaxDxfBytes = kMaxModelBytes * 4;
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

std::string with_os_error(std::string_view what, int errnum) {
    return fmt::format("{}: {}", what, os_error_text(errnum));
}

// The last component's text after its last dot, lower-cased; none when that
// dot starts the name or the name is not text.
std::optional<std::string> extension_of(const fs::path& path) {
    // "Part.STEP" gives "step", ".stl" gives none, and "part." gives empty text rather than none.
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string_view extension = std::string_view(name).substr(dot + 1);
    if (!util::is_valid_utf8(extension)) return std::nullopt;
    return util::ascii_lower(extension);
}

// The whole regular file, refused past `limit` bytes (also when it grows
// while read). Opened non-blocking so a FIFO cannot stall the read.
enum class ReadFailure { Os, TooBig, NotRegular };
// The error number means something only for Os; the other two kinds leave it 0.
struct ReadError {
    ReadFailure kind;
    int errnum = 0;
};
std::expected<ModelBytes, ReadError> read_bounded(const fs::path& path, std::uint64_t limit) {
    // Close-on-exec keeps this descriptor out of a converter started meanwhile by another request.
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::unexpected(ReadError{ReadFailure::Os, errno});
    struct stat st {};
    // Measuring the open descriptor, not the path, ensures that the file tested is the file read,
    // even if the name is replaced in between.
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(ReadError{ReadFailure::Os, errno});
    if (!S_ISREG(st.st_mode)) return std::unexpected(ReadError{ReadFailure::NotRegular});
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return std::unexpected(ReadError{ReadFailure::TooBig});
    ModelBytes bytes(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    for (;;) {
        // A full buffer does not prove the end of the file; only a read of 0 does. A 10-byte file
        // fills the buffer, which grows to 1048586 bytes, the next read gives 0, and the result is
        // cut back to 10. An empty file grows the buffer before its first read.
        if (filled == bytes.size()) {
            if (bytes.size() > limit) return std::unexpected(ReadError{ReadFailure::TooBig});
            // Room for a file that grew since it was measured.
            bytes.resize(bytes.size() + kReadPiece);
        }
        ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(ReadError{ReadFailure::Os, errno});
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    // Growth goes in whole pieces, so the buffer can pass the limit while the content does not;
    // the count of bytes read decides.
    if (filled > limit) return std::unexpected(ReadError{ReadFailure::TooBig});
    bytes.resize(filled);
    return bytes;
}

// What the file test gives: the bytes, a sentence, or a DWG drawing to convert.
struct Found {
    // While a drawing is set this holds only its empty default, so test the drawing first. Empty
    // bytes without a drawing are a real answer: an empty model file.
    ModelAnswer answer = ModelBytes{};
    std::optional<fs::path> dwg;
};

Found read_model_file(const fs::path& target, const std::string& sent) {
    Found out;
    std::error_code ec;
    // Links are resolved before the name is tested, so a link "a.stl" to "notes.txt" is refused by
    // its target's name. A missing file fails here with the system's error, whatever its
    // extension.
    const fs::path resolved = fs::canonical(target, ec);
    if (ec) {
        out.answer = std::unexpected(with_os_error(sent, ec.value()));
        return out;
    }
    const auto extension = extension_of(resolved);
    if (!is_model_file(resolved)) {
        out.answer = std::unexpected(fmt::format("{} is not a model file.", sent));
        return out;
    }
    struct stat st {};
    if (::stat(resolved.c_str(), &st) != 0) {
        out.answer = std::unexpected(with_os_error(sent, errno));
        return out;
    }
    const std::string too_big = fmt::format("{} is too big to show here.", sent);
    // Refuses a large file before any of it is read. A drawing returns just below, so this is its
    // only size test in this function.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxModelBytes) {
        out.answer = std::unexpected(too_big);
        return out;
    }
    if (extension == "dwg") {
        out.dwg = resolved;
        return out;
    }
    auto bytes = read_bounded(resolved, kMaxModelBytes);
    if (bytes) {
        out.answer = std::move(*bytes);
    } else if (bytes.error().kind == ReadFailure::TooBig) {
        out.answer = std::unexpected(too_big);
    } else if (bytes.error().kind == ReadFailure::NotRegular) {
        out.answer = std::unexpected(fmt::format("{}: not a regular file", sent));
    } else {
        out.answer = std::unexpected(with_os_error(sent, bytes.error().errnum));
    }
    return out;
}

fs::path temporary_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::path("/tmp");
}

std::string home_text() {
    const char* home = std::getenv("HOME");
    return home != nullptr && util::is_valid_utf8(home) ? std::string(home) : std::string();
}

}  // namespace

awaitable<ModelAnswer> cad_read_model(const CadServices& services, std::string path) {
    // This view points into the path, which must stay unchanged while it is used. Error sentences
    // quote the path untrimmed.
    std::string_view text = util::trim(path);
    if (text.starts_with("file://")) text.remove_prefix(7);
    fs::path target;
    if (text.starts_with("~/")) {
        target = fs::path(home_text()) / std::string(text.substr(2));
    } else if (text.starts_with('/')) {
        target = std::string(text);
    } else {
        auto inside = co_await files::resolve_workspace_path(*services.sessions, text);
        if (!inside) co_return std::unexpected(std::move(inside.error()));
        target = std::move(*inside);
    }
    // The job holds its own copies, so it does not depend on this coroutine's frame.
    auto job = [target, path] { return read_model_file(target, path); };
    Found found = co_await services.runtime->run_blocking(std::move(job));
    if (found.dwg) {
        auto converted = co_await convert_dwg_to_dxf(services, *found.dwg);
        co_return converted;
    }
    co_return std::move(found.answer);
}

// Both references are used after suspension points, so the caller must keep their objects alive
// until the result arrives.
awaitable<ModelAnswer> convert_dwg_to_dxf(const CadServices& services, const fs::path& dwg) {
    const auto converter = find_dwg2dxf();
    if (!converter) co_return std::unexpected(std::string(kNoDwg2dxf));
    // A private folder: a guessable name in the shared temporary folder,
    // which the converter is told to overwrite, could be a planted link.
    std::string folder_template = (temporary_folder() / "trelvin-dwg-XXXXXX").native();
    // Replaces the six X characters in place, so the folder's real name is in the string only
    // after this call.
    if (::mkdtemp(folder_template.data()) == nullptr)
        co_return std::unexpected(with_os_error("dwg2dxf", errno));
    const fs::path folder = folder_template;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Keeps only the fraction of the current second: 0.25 s past a full second gives 250000000. A
    // clock before 1970 gives 0, which keeps a minus sign out of the name.
    const auto nanos =
        now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1000000000;
    const fs::path dxf = folder / fmt::format("trelvin-dwg-{}-{}.dxf", ::getpid(), nanos);

    process::Command command;
    command.program = converter->native();
    // A canonical path starts with "/", so a drawing named "-x.dwg" cannot be taken for an option.
    command.args = {"-y", "-o", dxf.native(), dwg.native()};
    command.env = process::Environment::current();
    command.stdin_io = process::Stdio::null();
    process::RunOptions options;
    options.timeout = services.dwg_limit;
    options.max_output_bytes = 1 << 20;
    auto ran = co_await process::async_output(std::move(command), options);

    // Runs before the outcome is examined, so the folder is also removed after a failed start or a
    // timeout. The DXF must be read before its folder goes; a failed removal does not discard the
    // bytes.
    auto finish = [folder, dxf]() {
        auto bytes = read_bounded(dxf, kMaxDxfBytes);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return bytes;
    };
    auto bytes = co_await services.runtime->run_blocking(std::move(finish));
    if (!ran) co_return std::unexpected(fmt::format("dwg2dxf: {}", ran.error().message()));
    // Tested before the bytes, because a converter stopped midway may leave a partial DXF that
    // would otherwise pass as the result.
    if (ran->timed_out)
        co_return std::unexpected(
            fmt::format("dwg2dxf did not finish within {} seconds.",
                        std::chrono::duration_cast<std::chrono::seconds>(services.dwg_limit).count()));
    if (bytes && !bytes->empty()) co_return std::move(*bytes);
    if (!bytes && bytes.error().kind == ReadFailure::TooBig)
        co_return std::unexpected(fmt::format(
            "dwg2dxf could not convert {}: its DXF is larger than {} bytes.", dwg.native(), kMaxDxfBytes));
    // A missing, unreadable or empty DXF ends here, explained by what the converter wrote to its
    // error output.
    co_return std::unexpected(fmt::format("dwg2dxf could not convert {}: {}",
                                          util::from_utf8_lossy(dwg.native()), util::trim(ran->err.text())));
}

}  // namespace trelvin::app::cad
