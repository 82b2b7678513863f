/*
 * Takes message files from incoming chunks to finished channel files on disk, and reads images
 * back. stage_chunk appends a token's chunks to a ".up-" file; seal_channel_uploads renames such
 * files to ".seal-" and then to their final names, while restage_sealed_uploads and
 * unstage_uploads reverse or drop that work. StagedUploads keeps a map from path to size behind
 * one mutex, which stage_chunk sums for its limits; sealing takes entries out through forget and
 * restaging puts them back through remember. clean_up rebuilds the map from disk.
 * channel_file_chunk serves a path only when channel_has_file finds it in the store.
 */
#include "channels/uploads.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <system_error>

#include "channels/lifecycle.hpp"
#include "files/image_type.hpp"
#include "util/base64.hpp"
#include "util/chars.hpp"
#include "util/utf8.hpp"
#include "workspace/beneath.hpp"

namespace trelvin::app::channels {

namespace fs = std::filesystem;

namespace {

// A work file is ".up-" plus its token while chunks arrive and ".seal-" plus the same token once a
// post has claimed it. clean_up recognises work files by these two prefixes alone.
constexpr std::string_view kStaged = ".up-";
constexpr std::string_view kSealing = ".seal-";

std::string os_text(int errnum) { return std::generic_category().message(errnum); }

// Whether `path` lies in `folder` (whole components).
bool lies_below(const fs::path& path, const fs::path& folder) {
    // Compares component by component: "/data/files2/a" is not below "/data/files", though the
    // text starts the same, and the folder is not below itself.
    auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return f == folder.end() && p != path.end();
}

// "_" and "-" and "." stay in a file name, with letters and numbers.
bool is_name_char(char32_t c) { return c == '.' || c == '-' || is_word_char(c); }

// The name in double quotes, with quotes, backslashes and control
// characters escaped.
std::string quoted(std::string_view name) {
    std::string out = "\"";
    for (unsigned char c : name) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// ".up-abcd1234" becomes ".seal-abcd1234" in the same folder, so the move is a plain rename.
// Expects a path built by stage_upload_name, since the prefix is cut off by length without being
// checked.
fs::path sealing_path(const fs::path& staged) {
    return staged.parent_path() / (std::string(kSealing) + staged.filename().string().substr(kStaged.size()));
}

// lstat looks at the name itself, so a symbolic link gives false even when it points to a regular
// file, as does a missing path.
bool is_plain_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Local time as 20260102-030405678.
std::string stamp_now() {
    const auto now = std::chrono::system_clock::now();
    // Seconds and milliseconds come from one reading, so they cannot disagree: 1234045 ms gives
    // second 1234 and the suffix 045.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    ::localtime_r(&secs, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return fmt::format("{}{:03}", text, ms % 1000);
}

}  // namespace

std::expected<fs::path, std::string> stage_upload_name(const fs::path& folder, std::string_view token) {
    // With only ASCII letters and digits a token cannot hold a slash or a dot, so the path built
    // from it stays directly inside the folder.
    const bool valid = token.size() >= 8 && token.size() <= 64 && std::ranges::all_of(token, [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                       });
    if (!valid) return std::unexpected("Not an upload.");
    return folder / (std::string(kStaged) + std::string(token));
}

std::expected<std::string, std::string> clean_upload_name(std::string_view name) {
    // Both separators count, whatever system the sender runs: "C:\pics\..my photo?.png" is cut to
    // "..my photo?.png" and ends up as "my_photo_.png".
    const std::size_t cut = name.find_last_of("/\\");
    const std::string last =
        util::from_utf8_lossy(cut == std::string_view::npos ? name : name.substr(cut + 1));
    std::string cleaned;
    // Steps by character, not by byte, so a refused character of three bytes such as "€" leaves
    // one "_" rather than three.
    for (std::size_t pos = 0; pos < last.size();) {
        auto c = util::decode_utf8(last, pos);
        const std::size_t length = c ? c->length : c.error().length;
        if (c && is_name_char(c->value))
            cleaned.append(last, pos, length);
        else
            cleaned.push_back('_');
        pos += length;
    }
    // A name of dots alone gives npos here, which erases all of it; the check at the end then
    // refuses the empty name.
    cleaned.erase(0, cleaned.find_first_not_of('.'));
    cleaned = util::take_chars(cleaned, kMaxUploadNameChars);
    // The character cut alone is not enough: 120 characters of three bytes are 360 bytes. The byte
    // cut backs up to a character boundary, here 198 bytes or 66 characters, so no character is
    // split.
    cleaned.resize(util::floor_char_boundary(cleaned, kMaxUploadNameBytes));
    if (cleaned.find_first_not_of('_') == std::string::npos)
        return std::unexpected(fmt::format("{} is not a usable file name.", quoted(name)));
    return cleaned;
}

// Opens the parent folder first and then the last component relative to that descriptor. A failure
// comes back as the system's text when there is an error number, else as the error's own message.
std::expected<process::UniqueFd, std::string> open_no_follow(const fs::path& path, int flags, mode_t mode) {
    auto folder = workspace::open_folder(path.parent_path());
    if (!folder) return std::unexpected(folder.error().message());
    // Non-blocking, so a FIFO planted under the name never holds the open,
    // and then refused: only a plain file is read or written.
    auto file = workspace::open_beneath(folder->get(), path.filename().string(), flags | O_NONBLOCK, mode,
                                        workspace::Links::NoFollowLast);
    if (!file) {
        const int errnum = workspace::error_number(file.error());
        return std::unexpected(errnum ? os_text(errnum) : file.error().message());
    }
    // Checked on the open descriptor, not the path, so the answer holds for the very file the
    // caller goes on to use.
    struct stat st {};
    if (::fstat(file->get(), &st) != 0) return std::unexpected(os_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("Not a regular file."));
    return std::move(*file);
}

std::expected<std::uint64_t, std::string> StagedUploads::stage_chunk(const fs::path& files_dir,
                                                                     const std::string& id,
                                                                     const std::string& token,
                                                                     std::string_view bytes) {
    const fs::path folder = TRY(channel_folder(files_dir, id));
    const fs::path staged = TRY(stage_upload_name(folder, token));
    // Held until the chunk is written and registered: chunks of one token cannot interleave, and
    // two calls cannot both pass the limits on the same old sums.
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    // Starts with the new chunk, and the loop adds what is already staged under this files_dir,
    // including earlier chunks of the same token.
    std::uint64_t total = bytes.size();
    for (const auto& [path, size] : sizes_)
        if (lies_below(path, files_dir)) {
            ++count;
            total += size;
        }
    // The file count stops only new tokens: with 200 files staged, a further chunk for one of them
    // still passes, but a 201st file does not. The byte limit holds for both.
    if ((!sizes_.contains(staged) && count >= kMaxStagedFiles) || total > kMaxStagedBytes)
        return std::unexpected("Too many files waiting to be sent: send or remove some first.");
    process::UniqueFd file = TRY(open_no_follow(staged, O_WRONLY | O_APPEND | O_CREAT, 0600));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return std::unexpected(os_text(errno));
    // The length to cut back to if this chunk fails halfway.
    const off_t before = st.st_size;
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as an I/O error; otherwise the loop could spin without
        // progress.
        if (n <= 0) {
            const int errnum = n < 0 ? errno : EIO;
            // Without the partial chunk, the window's resend cannot double bytes.
            if (::ftruncate(file.get(), before) != 0) {
                // The write's own error is the one to tell.
            }
            return std::unexpected(os_text(errnum));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fstat(file.get(), &st) != 0) return std::unexpected(os_text(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Judged on the file's real size after the append, so it covers all chunks so far. Exactly 25
    // MiB passes; one byte more deletes the file and its entry, and the upload has to start over.
    if (size > kMaxUploadBytes) {
        std::error_code ec;
        fs::remove(staged, ec);
        sizes_.erase(staged);
        return std::unexpected("That file is too big for a channel message (25 MB).");
    }
    sizes_[staged] = size;
    return size;
}

json::ReadResult<void> read_value(const json::Node& node, Attachment& out) {
    return json::read_record(node, "struct Attachment",
                             {json::required("name", out.name), json::required("upload", out.upload)});
}

void StagedUploads::remember(const fs::path& staged, std::uint64_t size) {
    std::lock_guard lock(mutex_);
    sizes_[staged] = size;
}

void StagedUploads::forget(const fs::path& staged) {
    std::lock_guard lock(mutex_);
    sizes_.erase(staged);
}

// Returns a copy, so the caller can walk it without holding the lock.
std::map<fs::path, std::uint64_t> StagedUploads::entries() {
    std::lock_guard lock(mutex_);
    return sizes_;
}

void StagedUploads::clean_up(const fs::path& files_dir, fs::file_time_type now) {
    std::lock_guard lock(mutex_);
    // Entries under another files_dir stay, as the scan below would not find them again.
    std::erase_if(sizes_, [&](const auto& entry) { return lies_below(entry.first, files_dir); });
    std::error_code ec;
    fs::directory_iterator top(files_dir, ec);
    if (ec) return;
    for (const fs::directory_entry& channel : top) {
        // is_directory follows links, so the second test is what keeps the scan from deleting
        // files in a folder that a link points to.
        if (!channel.is_directory(ec) || channel.is_symlink(ec)) continue;
        fs::directory_iterator inside(channel.path(), ec);
        if (ec) continue;
        for (const fs::directory_entry& entry : inside) {
            const std::string name = entry.path().filename().string();
            const bool staged = name.starts_with(kStaged);
            if (!staged && !name.starts_with(kSealing)) continue;
            const auto modified = entry.last_write_time(ec);
            if (ec) continue;
            // A file dated after `now` counts as age zero and is kept. Exactly 3600 seconds is
            // kept too; only an older file goes.
            const auto age = modified < now ? now - modified : fs::file_time_type::duration::zero();
            if (age > kStaleUploadAge) {
                // Applies to both prefixes. A younger ".seal-" file is left in place but not
                // registered, because it is no longer waiting to be posted.
                fs::remove(entry.path(), ec);
            } else if (staged && entry.is_regular_file(ec) && !entry.is_symlink(ec)) {
                const auto size = entry.file_size(ec);
                if (!ec) sizes_[entry.path()] = size;
            }
        }
    }
}

std::expected<std::vector<std::string>, std::string> seal_channel_uploads(
    StagedUploads& uploads, const fs::path& files_dir, const std::string& id,
    const std::vector<Attachment>& attachments) {
    if (attachments.empty()) return std::vector<std::string>{};
    const fs::path folder = TRY(channel_folder(files_dir, id));
    std::vector<std::string> names;
    // All names and tokens are checked before the first rename, so a bad one returns with every
    // staged file untouched.
    for (const Attachment& a : attachments) names.push_back(TRY(clean_upload_name(a.name)));
    std::vector<fs::path> staged;
    for (const Attachment& a : attachments) staged.push_back(TRY(stage_upload_name(folder, a.upload)));

    std::error_code ec;
    std::vector<fs::path> sealing;
    for (const fs::path& path : staged) {
        const fs::path half = sealing_path(path);
        // The rename claims the file: a second post with the same token finds nothing under the
        // staged name, and a chunk that opens that name later starts a new file. A token listed
        // twice in one message fails here on its second turn.
        if (!is_plain_file(path) || (fs::rename(path, half, ec), ec)) {
            // Files claimed so far get their staged names back, so the ones that are present need
            // not be sent again.
            for (std::size_t i = 0; i < sealing.size(); ++i) fs::rename(sealing[i], staged[i], ec);
            return std::unexpected("An upload is missing: attach it again.");
        }
        uploads.forget(path);
        sealing.push_back(half);
    }
    auto drop_sealing = [&] {
        for (const fs::path& half : sealing) fs::remove(half, ec);
    };
    // stage_chunk limits each file, this limits the message: two files of 15 MiB pass there but
    // make 30 MiB here. A file whose size cannot be read adds 0.
    std::uint64_t total = 0;
    for (const fs::path& half : sealing) {
        const auto size = fs::file_size(half, ec);
        total += ec ? 0 : size;
    }
    if (total > kMaxUploadBytes) {
        drop_sealing();
        return std::unexpected("Those files are too big for a channel message (25 MB in all).");
    }
    const std::string stamp = stamp_now();
    std::vector<fs::path> finals;
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        // At most 18 bytes of stamp, 16 of token, 200 of name and two dashes, 236 in all, which
        // fits the usual limit of 255. The token part keeps files of equal name and stamp apart.
        const fs::path final_path =
            folder / fmt::format("{}-{}-{}", stamp, attachments[i].upload.substr(0, 16), names[i]);
        std::string error;
        bool reserved = false;
        // rename would silently replace an existing file. O_EXCL fails if the name is taken and
        // otherwise leaves an empty file, which the rename below then replaces.
        if (auto reservation = open_no_follow(final_path, O_WRONLY | O_CREAT | O_EXCL, 0600); !reservation) {
            error = reservation.error();
        } else {
            reserved = true;
            fs::rename(sealing[i], final_path, ec);
            if (ec) error = ec.message();
        }
        if (!error.empty()) {
            // Finished files go back to their ".seal-" names so that drop_sealing deletes them
            // with the rest. The empty reservation is removed separately, and only if this call
            // made it, so a file that already had the name survives.
            for (std::size_t j = 0; j < finals.size(); ++j) fs::rename(finals[j], sealing[j], ec);
            if (reserved) fs::remove(final_path, ec);
            drop_sealing();
            return std::unexpected(error);
        }
        finals.push_back(final_path);
    }
    std::vector<std::string> out;
    for (const fs::path& path : finals) out.push_back(util::from_utf8_lossy(path.string()));
    return out;
}

void restage_sealed_uploads(StagedUploads& uploads, const fs::path& files_dir, const std::string& id,
                            const std::vector<Attachment>& attachments,
                            const std::vector<std::string>& sealed) {
    auto folder = channel_folder(files_dir, id);
    std::error_code ec;
    // sealed[i] belongs to attachments[i], the order seal_channel_uploads returns. Without a
    // partner, or without a valid channel folder, the sealed file is deleted.
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        std::optional<fs::path> staged;
        // A plain file already under the staged name is a newer upload with the same token. It
        // wins, and the sealed file is deleted instead of replacing it.
        if (folder && i < attachments.size())
            if (auto name = stage_upload_name(*folder, attachments[i].upload); name && !is_plain_file(*name))
                staged = std::move(*name);
        if (!staged) {
            fs::remove(sealed[i], ec);
            continue;
        }
        fs::rename(sealed[i], *staged, ec);
        if (ec) {
            fs::remove(sealed[i], ec);
            continue;
        }
        const auto size = fs::file_size(*staged, ec);
        // Registered even when the size cannot be read, then as 0, so the file still counts
        // towards the number of staged files.
        uploads.remember(*staged, ec ? 0 : size);
    }
}

void unstage_uploads(StagedUploads& uploads, const fs::path& files_dir, const std::string& id,
                     const std::vector<std::string>& tokens) {
    auto folder = channel_folder(files_dir, id);
    if (!folder) return;
    std::error_code ec;
    for (const std::string& token : tokens) {
        // An invalid token is skipped and the remaining ones are still handled.
        auto staged = stage_upload_name(*folder, token);
        if (!staged) continue;
        uploads.forget(*staged);
        fs::remove(*staged, ec);
        // Covers an upload that a post had claimed but not finished; usually there is no such
        // file, and the error is ignored.
        fs::remove(sealing_path(*staged), ec);
    }
}

bool channel_is_open(ChannelStore& store, const std::string& id) {
    return store.read_data([&](const ChannelData& data) {
        return std::ranges::any_of(data.channels,
                                   [&](const Channel& c) { return c.id == id && !c.archived; });
    });
}

bool channel_has_file(ChannelStore& store, const std::string& id, const std::string& path) {
    return store.read_data([&](const ChannelData& data) {
        for (const Channel& c : data.channels) {
            if (c.id != id) continue;
            // Files are listed by turn number, and a listing counts only while that turn is still
            // in the channel, so a file of a removed turn is no longer served.
            for (const auto& [n, files] : c.files)
                if (std::ranges::find(files, path) != files.end() &&
                    std::ranges::find(c.turns, n, &Turn::n) != c.turns.end())
                    return true;
        }
        return false;
    });
}

std::expected<json::ordered_json, std::string> channel_file_chunk(ChannelStore& store, const std::string& id,
                                                                  const std::string& path,
                                                                  std::uint64_t offset) {
    // The path comes from the caller, so it must match a stored one exactly before anything on
    // disk is touched.
    if (!channel_has_file(store, id, path)) return std::unexpected("Not a file of this channel.");
    const fs::path real = TRY(resolve_channel_file(store.files_dir(), id, path));
    const auto mime = files::image_mime_type(util::from_utf8_lossy(real.string()));
    if (!mime) return std::unexpected("Not an image.");
    process::UniqueFd file = TRY(open_no_follow(real, O_RDONLY));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return std::unexpected(os_text(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // An offset past the end becomes the end and yields empty data, not an error. For a file of
    // 1,000,000 bytes, offset 786,432 leaves 213,568 to read, less than a full chunk of 393,216.
    const std::uint64_t start = std::min(offset, size);
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunkBytes, size - start)), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pread(file.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(start + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_text(errno));
        // The file became shorter after fstat; what was read so far is returned.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    json::ordered_json out = json::ordered_json::object();
    out["mime"] = *mime;
    // The size of the whole file, not of this chunk, so the reader can tell when it has
    // everything.
    out["size"] = size;
    out["data"] = util::base64_encode(bytes);
    return out;
}

}  // namespace trelvin::app::channels
