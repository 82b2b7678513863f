/*
 * Installs, checks and serves the CAD add-on, whose files, sizes and digests are fixed by the
 * CAD_ADDON_FILES table. cad_addon_install downloads each file that is not already sound, checks
 * it against its digest and renames it into the version folder; serve_cad_addon_file checks the
 * digest again on each request before it hands out bytes. Status goes by file sizes alone, so it
 * is cheap but weaker than those two. Installs run one at a time under services.install_lock, and
 * hashing and writing during an install go through run_blocking to keep the coroutine's thread
 * free.
 */
#include "cad/addon.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "error/error.hpp"
#include "http/client.hpp"
#include "paths/paths.hpp"
#include "util/sha256.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::cad {

namespace fs = std::filesystem;
using boost::asio::awaitable;

namespace {

// The add-on folder is ours, but anything may have been put below it.
constexpr int kMaxFolderDepth = 64;
// One read's buffer, 1 MiB, so hashing a file needs this much memory beyond the bytes kept.
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

std::string named_os_error(std::string_view name, int errnum) {
    return fmt::format("{}: {}", name, os_error_text(errnum));
}

std::string integrity_failure(std::string_view name, std::string_view got, std::string_view expected) {
    return fmt::format("{} failed its integrity check (SHA-256 {}, expected {}). It was refused.", name, got,
                       expected);
}

// The installed file's bytes when they pass their digest, else the sentence
// (a read error, named, or the integrity sentence). A file longer than its
// entry is hashed to its end but never held whole.
std::expected<std::string, std::string> read_sound_file(const fs::path& dir, const CadAddonFile& entry) {
    const fs::path path = dir / std::string(entry.name);
    // O_NONBLOCK matters if the name is a FIFO: a plain open for reading would wait for a writer.
    // On a regular file it changes nothing.
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::unexpected(named_os_error(entry.name, errno));
    std::string bytes;
    bytes.reserve(entry.size);
    util::Sha256 digest;
    std::string piece(kReadPiece, '\0');
    for (;;) {
        ssize_t got = ::read(fd.get(), piece.data(), piece.size());
        // A signal interrupted the read before any data came; nothing was lost, so it is tried
        // again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(named_os_error(entry.name, errno));
        if (got == 0) break;
        const std::string_view arrived(piece.data(), static_cast<std::size_t>(got));
        digest.update(arrived);
        // Keeps at most one byte more than the entry's size. With a size of 10, a 25-byte file
        // leaves 11 bytes here, while the digest above still covers all 25 and so reports the
        // file's true hash.
        if (bytes.size() <= entry.size) bytes.append(arrived.substr(0, entry.size + 1 - bytes.size()));
    }
    const std::string got = digest.hex();
    if (got != entry.sha256) return std::unexpected(integrity_failure(entry.name, got, entry.sha256));
    return bytes;
}

// A write may take fewer bytes than asked: if 4 of 10 go out, the loop goes on with the other 6.
// The error text carries no file name; the caller adds it.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error_text(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Verified, written beside its name as ".part" and renamed into place, so a
// manifest name never holds a partly written file. No fsync: whatever a
// crash leaves is checked against its digest before it is used or kept.
std::expected<void, std::string> store_file(const fs::path& dir, const CadAddonFile& entry,
                                            const std::string& bytes) {
    // Checked before anything on disk is touched, so refused bytes leave an installed file as it
    // was.
    if (auto sound = verify_addon_file(entry.name, bytes); !sound) return sound;
    const fs::path final_path = dir / std::string(entry.name);
    const fs::path part = dir / (std::string(entry.name) + ".part");
    // A leftover (or a link planted in its place) is replaced, never written through.
    if (::unlink(part.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(named_os_error(entry.name, errno));
    // O_EXCL makes the open fail if something has taken the name again since the unlink, a
    // symbolic link included.
    util::UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) return std::unexpected(named_os_error(entry.name, errno));
    if (auto written = write_all(fd.get(), bytes); !written)
        return std::unexpected(fmt::format("{}: {}", entry.name, written.error()));
    // Closed by hand, and before the rename, because close can report a write error that came
    // late; a destructor would lose it. On this and other failures the ".part" file may stay
    // behind, and the next attempt unlinks it.
    if (fd.close() != 0) return std::unexpected(named_os_error(entry.name, errno));
    // Both names are in one folder, so the rename replaces an older file in a single step and a
    // reader sees either the old file or the new one.
    if (::rename(part.c_str(), final_path.c_str()) != 0)
        return std::unexpected(named_os_error(entry.name, errno));
    return {};
}

// Adds up file lengths below the folder. What cannot be read is left out instead of failing the
// call, so the sum can be lower than what is there. The start folder has depth 0; folders deeper
// than kMaxFolderDepth count as 0.
std::uint64_t bytes_below(const fs::path& folder, int depth) {
    if (depth > kMaxFolderDepth) return 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    std::uint64_t total = 0;
    // When increment fails the iterator becomes the end iterator, so an error ends this folder's
    // walk with the sum so far.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // Does not follow links, so a link to a folder is not walked into and cannot lead the walk
        // in a circle.
        const auto status = it->symlink_status(ec);
        if (ec) continue;
        if (fs::is_directory(status)) {
            total += bytes_below(it->path(), depth + 1);
        } else if (fs::is_symlink(status)) {
            // A link counts with its own length. file_size would follow it and count the target,
            // which may lie outside the folder.
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
        } else {
            auto size = it->file_size(ec);
            if (!ec) total += size;
        }
    }
    return total;
}

// `done` covers the whole install: the sizes of finished files plus what has arrived of the
// current one. With files of 10 and 20 bytes, 5 bytes into the second reports 15.
void send_progress(const CadServices& services, std::uint64_t done) {
    if (!services.events) return;
    json::ordered_json payload;
    payload["done"] = done;
    payload["total"] = CAD_ADDON_TOTAL;
    services.events->emit("cad-addon-progress", payload);
}

std::string could_not_download(std::string_view name, std::string_view why) {
    return fmt::format("Could not download {}: {}", name, why);
}

}  // namespace

std::optional<std::string> cad_addon_base_url() {
    const char* set = std::getenv(std::string(kCadAddonUrlVariable).c_str());
    if (set == nullptr) return std::nullopt;
    std::string_view server(set);
    while (server.ends_with('/')) server.remove_suffix(1);
    if (server.empty()) return std::nullopt;
    return std::string(server) + std::string(kCadAddonPath);
}

fs::path cad_addon_dir() { return paths::config_dir() / "addons" / "cad"; }

fs::path cad_addon_version_dir() { return cad_addon_dir() / std::string(CAD_ADDON_VERSION); }

// Matches the exact name and returns a pointer into the table, or null. Paths on disk are built
// from the entry found here, not from the name that was asked for.
const CadAddonFile* find_addon_file(std::string_view name) {
    for (const auto& entry : CAD_ADDON_FILES)
        if (entry.name == name) return &entry;
    return nullptr;
}

// The size is not compared, since a wrong length already changes the digest. Needs the whole
// content in memory; read_sound_file does the same check while reading.
std::expected<void, std::string> verify_addon_file(std::string_view name, std::string_view bytes) {
    const CadAddonFile* entry = find_addon_file(name);
    if (entry == nullptr) return std::unexpected(fmt::format("{} is not a CAD add-on file.", name));
    const std::string got = util::sha256_hex(bytes);
    if (got != entry->sha256) return std::unexpected(integrity_failure(name, got, entry->sha256));
    return {};
}

// Compares sizes without reading content, so a damaged file of the right length still counts as
// present. Such a file is caught when it is served, and fetched again by the next install.
bool addon_files_present(const fs::path& version_dir) {
    for (const auto& entry : CAD_ADDON_FILES) {
        std::error_code ec;
        const auto size = fs::file_size(version_dir / std::string(entry.name), ec);
        if (ec || size != entry.size) return false;
    }
    return true;
}

std::uint64_t folder_bytes(const fs::path& folder) { return bytes_below(folder, 0); }

// Searches the PATH folders in their order, then three fixed ones, which help when the process was
// started with a short PATH. A PATH that is not valid UTF-8 is passed over as a whole, and the
// fixed folders are still tried.
std::optional<fs::path> find_dwg2dxf() {
    std::vector<fs::path> folders;
    if (const char* path = std::getenv("PATH"); path != nullptr && util::is_valid_utf8(path)) {
        std::string_view rest(path);
        for (;;) {
            const auto colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            // Drops empty and relative entries, which would depend on the current directory:
            // "/a::bin:/b" gives "/a" and "/b".
            if (entry.starts_with('/')) folders.emplace_back(entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) folders.emplace_back(fixed);
    for (const auto& folder : folders) {
        fs::path candidate = folder / "dwg2dxf";
        std::error_code ec;
        // Follows links, so a link to a regular file is accepted; an error counts as not found and
        // the search goes on.
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

// Can be repeated after a failure: files stored before it stay, pass the check and are not
// downloaded again. A file cut off midway starts from its beginning, as its body is held in memory
// until complete. `services` is a reference used across suspensions, so it must outlive the whole
// operation.
awaitable<std::expected<void, std::string>> cad_addon_install(const CadServices& services) {
    const auto base = cad_addon_base_url();
    if (!base) co_return std::unexpected(std::string(kCadAddonUrlNotSet));
    // Held until the return, downloads included. A second caller waits here, then finds the files
    // sound and merely reports progress. It also keeps two installs from using the same ".part"
    // name.
    auto guard = co_await services.install_lock->lock();
    const fs::path dir = cad_addon_version_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) co_return std::unexpected(os_error_text(ec.value()));

    const std::string version_base = *base + std::string(CAD_ADDON_VERSION) + "/";
    auto client = http::http_client();
    std::uint64_t done = 0;
    for (const CadAddonFile& entry : CAD_ADDON_FILES) {
        // Captures copies, since the check runs outside this coroutine. It reads and hashes the
        // file, so one of the right size but wrong content is downloaded again.
        auto check = [dir, entry] { return read_sound_file(dir, entry).has_value(); };
        if (co_await services.runtime->run_blocking(std::move(check))) {
            done += entry.size;
            send_progress(services, done);
            continue;
        }
        http::Request request;
        request.url = version_base + std::string(entry.name);
        auto sent = co_await client->send(request);
        if (!sent) co_return std::unexpected(could_not_download(entry.name, sent.error().text()));
        http::Response response = std::move(*sent);
        // Other statuses go on to the body, and the digest decides whether that is the file.
        if (response.status() >= 400 && response.status() <= 599)
            co_return std::unexpected(could_not_download(
                entry.name, fmt::format("HTTP status {} for url ({})", response.status(), request.url)));
        std::string body;
        body.reserve(entry.size);
        for (;;) {
            auto chunk = co_await response.next_chunk();
            if (!chunk) co_return std::unexpected(could_not_download(entry.name, chunk.error().text()));
            // A chunk has three outcomes: an error, handled above; an empty optional, which is the
            // end of the body; or data.
            if (!*chunk) break;
            body.append(**chunk);
            // Tested after each chunk, so a server that keeps sending is cut off within one chunk
            // of the expected size. A body that is too short passes here and fails its digest in
            // store_file.
            if (body.size() > entry.size)
                co_return std::unexpected(
                    fmt::format("{} is bigger than expected. It was refused.", entry.name));
            send_progress(services, done + body.size());
        }
        // The body is moved into the closure, so a large file is not copied for the blocking call;
        // `body` must not be used afterwards.
        auto store = [dir, entry, body = std::move(body)] { return store_file(dir, entry, body); };
        auto stored = co_await services.runtime->run_blocking(std::move(store));
        if (!stored) co_return stored;
        done += entry.size;
    }
    co_return std::expected<void, std::string>{};
}

// Touches the disk on the calling thread, including a walk of the whole add-on folder.
json::ordered_json cad_addon_status() {
    json::ordered_json status;
    status["version"] = std::string(CAD_ADDON_VERSION);
    status["installed"] = addon_files_present(cad_addon_version_dir());
    // Covers the folder above the version folder, so other versions and leftover ".part" files
    // count too, and "used" can exceed "size".
    status["used"] = folder_bytes(cad_addon_dir());
    status["size"] = CAD_ADDON_TOTAL;
    if (auto found = find_dwg2dxf())
        status["dwg2dxf"] = util::from_utf8_lossy(found->native());
    else
        status["dwg2dxf"] = nullptr;
    return status;
}

// Removes every version, as it deletes the parent of the version folders. An add-on that was not
// there counts as success. After an error some files may already be gone; a later install fetches
// those again.
std::expected<void, std::string> cad_addon_remove() {
    std::error_code ec;
    // remove_all removes links inside, never what they point to.
    fs::remove_all(cad_addon_dir(), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(os_error_text(ec.value()));
    return {};
}

// Answers 404 for a name outside the table, 403 when the file is missing, unreadable or fails its
// digest, and otherwise 200 with the very bytes that were hashed. Reading and checking in one pass
// means a change on disk after the check cannot reach the answer.
AddonFileResponse serve_cad_addon_file(std::string_view request_path) {
    std::string_view name = request_path;
    while (name.starts_with('/')) name.remove_prefix(1);
    AddonFileResponse response;
    // Set before the branches, so error answers carry them too and a page of another origin can
    // read the reason.
    response.headers = {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}};
    const CadAddonFile* entry = find_addon_file(name);
    if (entry == nullptr) {
        response.status = 404;
        response.content_type = "text/plain";
        response.body = fmt::format("{} is not a CAD add-on file.", name);
        return response;
    }
    auto bytes = read_sound_file(cad_addon_version_dir(), *entry);
    if (!bytes) {
        response.status = 403;
        response.content_type = "text/plain";
        response.body = std::move(bytes.error());
        return response;
    }
    response.status = 200;
    // Browsers compile WebAssembly from a stream only under "application/wasm"; every other name
    // in the table is served as a script.
    response.content_type = name.ends_with(".wasm") ? "application/wasm" : "text/javascript";
    response.body = std::move(*bytes);
    return response;
}

}  // namespace trelvin::app::cad
