/*
 * Turns image files into base64 data URLs and works out which image a chat may open or reveal. A
 * chat's path is made canonical first and typed by its canonical name; a path in a tab's folder is
 * typed by the name as given and then resolved. Both ways meet in read_image_file, which measures
 * and reads one open descriptor, and end in image_data_url. The coroutines hand the file reading
 * to the blocking pool in lambdas that own their strings, because the work runs outside the
 * coroutine. Refusals quote the path as it was asked for.
 */
#include "files/images.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "files/file_text.hpp"
#include "files/image_type.hpp"
#include "files/local_files.hpp"
#include "paths/paths.hpp"
#include "sessions/command_helpers.hpp"
#include "util/base64.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"
#include "workspace/resolve.hpp"

namespace trelvin::app::files {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// The whole image at `path`, opened without blocking and sized on the open
// file, so that a FIFO never holds the call and nothing over the limit is
// read: `too_big` names the refusal; other failures are path failures.
template <typename TooBig>
std::expected<std::string, std::string> read_image_file(const fs::path& path, std::string_view label,
                                                        TooBig too_big) {
    // O_NOCTTY keeps a terminal named by the path from becoming the controlling terminal, and
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::unexpected(path_error_text(label, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(path_error_text(label, errno));
    // A directory opens without error under O_RDONLY, so it is caught here and reported as EISDIR;
    // a FIFO or a device gets EINVAL.
    if (!S_ISREG(st.st_mode))
        return std::unexpected(path_error_text(label, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // The limit itself is allowed: 26,214,400 bytes are read, one more is refused before anything
    // is allocated.
    if (size > kImageLimitBytes) return std::unexpected(too_big(size));
    std::string bytes(size, '\0');
    std::size_t got = 0;
    // A read may give less than was asked for, so it goes on from `got`. A file that grows
    // meanwhile is cut at the measured size; one that shrinks ends the loop with n == 0, and the
    // resize below drops the unused zero bytes.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(path_error_text(label, errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace

// Widens local_files_window by "web", so a label added there passes here too.
bool image_window(std::string_view label) { return label == "web" || local_files_window(label); }

std::string image_data_url(std::string_view mime, std::string_view bytes) {
    // Built in place: the file's bytes and one encoding are all it holds.
    std::string out = fmt::format("data:{};base64,", mime);
    util::base64_append(out, bytes);
    return out;
}

// The type comes from where the links lead, not from the name in the chat: "a.png" linking to
// "notes.txt" is refused, and "latest" linking to "b.png" is accepted.
std::expected<ChatImage, std::string> chat_image_path(std::string_view path) {
    auto real = resolve_full_path(path);
    if (!real) return std::unexpected(std::move(real.error()));
    auto mime = image_mime_type(util::from_utf8_lossy(real->string()));
    if (!mime) return std::unexpected(fmt::format("{} is not an image.", path));
    return ChatImage{std::move(*real), std::move(*mime)};
}

// `path` must be canonical already, since only the folders are resolved here. Without that step a
// folder reached through a link would not match the files in it. An empty list gives false.
bool inside_any_folder(const fs::path& path, const std::vector<fs::path>& folders) {
    for (const auto& folder : folders) {
        std::error_code ec;
        const fs::path real = fs::canonical(folder, ec);
        if (!ec && workspace::lies_under(path.string(), real.string())) return true;
    }
    return false;
}

FileAnswer read_chat_image(std::string_view label, std::string_view path) {
    if (!image_window(label)) return std::unexpected(std::string(kOnlyAPerson));
    auto image = chat_image_path(path);
    if (!image) return std::unexpected(std::move(image.error()));
    auto bytes = read_image_file(
        image->path, path, [&](std::uint64_t) { return fmt::format("{} is too big to show here.", path); });
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return json::ordered_json(image_data_url(image->mime, *bytes));
}

asio::awaitable<FileAnswer> share_read_image(sessions::SessionsManager& manager, std::string_view label,
                                             std::string session, std::string path) {
    // `label` is a view and is read before the first suspension; `session` and `path` are held by
    // value because they are needed after it.
    if (!image_window(label)) co_return std::unexpected(std::string(kOnlyAPerson));
    auto folder = co_await sessions::session_folder(manager, session, "open");
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    // Judged on the name as given, before the file is looked for, so a link without an image
    // extension is refused even when it leads to an image.
    auto mime = image_mime_type(path);
    if (!mime) co_return std::unexpected(fmt::format("{} is not an image this can show.", path));
    // On the blocking pool: the folder may stop answering.
    auto read = [folder = std::move(*folder), path = std::move(path), mime = *mime]() -> FileAnswer {
        auto resolved = workspace::resolve_in_workspace(folder, path);
        if (!resolved) return std::unexpected(resolved.error().message());
        auto bytes = read_image_file(
            *resolved, path, [&](std::uint64_t) { return fmt::format("{} is too big to share.", path); });
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return json::ordered_json(image_data_url(mime, *bytes));
    };
    co_return co_await manager.runtime().run_blocking(std::move(read));
}

asio::awaitable<FileAnswer> read_workspace_image(sessions::SessionsManager& manager, std::string path) {
    auto mime = image_mime_type(path);
    if (!mime) co_return std::unexpected(fmt::format("{} is not an image this can show.", path));
    auto resolved = co_await resolve_workspace_path(manager, path);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    // The folder lookup above is itself awaited, so just the read goes to the pool.
    auto read = [file = std::move(*resolved), path = std::move(path), mime = *mime]() -> FileAnswer {
        // The shift undoes the one in the constant's definition and prints the limit as 25.
        auto bytes = read_image_file(file, path, [&](std::uint64_t size) {
            return fmt::format("{} is {} MB; the viewer stops at {} MB.", path, mebibytes(size),
                               kImageLimitBytes >> 20);
        });
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return json::ordered_json(image_data_url(mime, *bytes));
    };
    co_return co_await manager.runtime().run_blocking(std::move(read));
}

asio::awaitable<std::expected<ImageTarget, std::string>> open_chat_image_target(
    sessions::SessionsManager& manager, std::string_view label, std::string path) {
    if (!image_window(label)) co_return std::unexpected(std::string(kOnlyAPerson));
    std::vector<fs::path> folders;
    // No open folder is not an error here: the configuration folder is still a place an image may
    // open from.
    if (auto folder = co_await active_tab_folder(manager)) folders.push_back(std::move(*folder));
    folders.push_back(paths::config_dir());
    // On the blocking pool: the folder may stop answering.
    auto find = [folders = std::move(folders),
                 path = std::move(path)]() -> std::expected<ImageTarget, std::string> {
        auto image = chat_image_path(path);
        if (!image) return std::unexpected(std::move(image.error()));
        // Tested on the canonical path, so a link that sits in the folder but leads out of it is
        // refused.
        if (!inside_any_folder(image->path, folders))
            return std::unexpected(
                fmt::format("{} is outside this tab's folder, so it does not open from the chat.", path));
        // Moving the path leaves `mime` untouched, so it can still be read for the second member.
        return ImageTarget{std::move(image->path), image->mime == "image/svg+xml"};
    };
    co_return co_await manager.runtime().run_blocking(std::move(find));
}

// Runs on the calling thread, the disk lookup included, and ends at the canonical path without
// comparing it with a folder as opening does.
std::expected<fs::path, std::string> reveal_chat_image_target(std::string_view label, std::string_view path) {
    if (!image_window(label)) return std::unexpected(std::string(kOnlyAPerson));
    auto image = chat_image_path(path);
    if (!image) return std::unexpected(std::move(image.error()));
    return std::move(image->path);
}

}  // namespace trelvin::app::files
