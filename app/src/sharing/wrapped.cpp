/*
 * Stores one folder per year, each holding wrapped.json and PNG images, and lists, reads and
 * deletes them; it also writes a single PNG to a private temporary folder for sharing. Images
 * arrive as base64, with or without a data URL prefix, and pass through decode_png_data_url before
 * anything is written from them. Saving, reading and deleting find a year through year_folder,
 * while listing scans the directory for names that read as a year. Failures come back as plain
 * text made by the io_text and fault_text helpers. No state is kept between calls beyond what is
 * on disk.
 */
#include "sharing/wrapped.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "paths/paths.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"
#include "util/fs.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::sharing {

namespace fs = std::filesystem;
using json::ordered_json;

namespace {

constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::array<std::string_view, 3> kImageKinds = {"post", "story", "buddy"};
constexpr std::size_t kMaxShareStem = 60;

// An Io error gives the message of the underlying system error; other kinds give their own.
std::string io_text(const CoreError& e) {
    return e.kind() == CoreError::Kind::Io ? e.io_error().message() : e.message();
}

// Goes through CoreError so that a filesystem error code reads the same as an error returned by
// the util functions.
std::string io_text(const std::error_code& ec) { return CoreError::io(ec).io_error().message(); }

std::string fault_text(const util::Base64Fault& fault) {
    using Kind = util::Base64Fault::Kind;
    switch (fault.kind) {
        case Kind::Symbol:
            return fmt::format("Invalid symbol {}, offset {}.", fault.byte, fault.offset);
        case Kind::Length:
            return fmt::format("Invalid input length: {}", fault.length);
        case Kind::Padding:
            return "Invalid padding";
        case Kind::LastSymbol:
            return fmt::format("Invalid last symbol {}, offset {}.", fault.byte, fault.offset);
    }
    // Reached only if the kind holds a value outside the cases above.
    return "Invalid base64";
}

// "+2025", "-7" and "0042" read; anything else, or out of range, does not.
std::optional<std::int32_t> year_of_name(std::string_view name) {
    std::size_t at = 0;
    bool negative = false;
    if (!name.empty() && (name[0] == '+' || name[0] == '-')) {
        negative = name[0] == '-';
        at = 1;
    }
    // An empty name, or a sign with nothing after it, is no year.
    if (at == name.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; at < name.size(); ++at) {
        const char c = name[at];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // The bound is one above the int32 maximum because the sign is applied later:
        // "-2147483648" has to pass here. Stopping at once also keeps the next multiplication by
        // ten far from int64 overflow, however long the name is.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    // Turns away "2147483648" without a minus sign, which the loop lets through.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// The top-level "year" as a whole number that fits 64 bits signed.
std::optional<std::int64_t> year_key(const ordered_json& value) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find("year");
    if (it == value.end()) return std::nullopt;
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    // Unsigned values are compared before the cast, since one above INT64_MAX would turn negative
    // and sort wrongly.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::uint64_t{INT64_MAX})
        return static_cast<std::int64_t>(it->get<std::uint64_t>());
    return std::nullopt;
}

fs::path year_folder(const fs::path& folder, std::int32_t year) { return folder / std::to_string(year); }

bool known_kind(std::string_view kind) {
    return std::find(kImageKinds.begin(), kImageKinds.end(), kind) != kImageKinds.end();
}

// A single write may take only part of the bytes, so the loop drops what was written and goes on
// with the rest. A call interrupted by a signal is repeated; any other error ends it, with the
// earlier bytes already in the file.
Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(CoreError::io_errno(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The share folder, made private when missing; one that stands already must
// be a real folder of this user's that nobody else can reach, or another
// local user could have planted it (or a link in it) in the shared /tmp.
Result<util::UniqueFd> open_share_folder(const fs::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) {
        fs::create_directories(dir.parent_path(), ec);
        if (ec) return std::unexpected(CoreError::io(ec));
    }
    // The mode is given at creation, so a new folder is never open to others, even briefly. EEXIST
    // is no failure here; the checks below decide whether the existing folder will do.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(CoreError::io_errno(errno));
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link. The checks then
    // run on the descriptor, so what was checked is what the caller writes into, even if the path
    // is swapped meanwhile.
    util::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(CoreError::io_errno(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(CoreError::io_errno(errno));
    // 077 covers all group and other bits: mode 0700 passes, while 0750 leaves 050 and is refused
    // with EPERM.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return std::unexpected(CoreError::io_errno(EPERM));
    return fd;
}

}  // namespace

// Strips the prefix as often as it is repeated, decodes the rest and requires the eight signature
// bytes at the start. Only the signature is compared, so a truncated or damaged image behind it
// still passes.
std::expected<std::string, std::string> decode_png_data_url(std::string_view payload) {
    while (payload.starts_with(kDataUrlPrefix)) payload.remove_prefix(kDataUrlPrefix.size());
    auto bytes = util::base64_decode_checked(payload, util::Base64::Standard);
    if (!bytes) return std::unexpected("not a PNG: " + fault_text(bytes.error()));
    if (!std::string_view(*bytes).starts_with(kPngSignature))
        return std::unexpected(std::string("not a PNG"));
    return std::move(*bytes);
}

fs::path wrapped_folder() { return paths::config_dir() / "wrapped"; }

// Builds the array from what can be read: an entry whose name is no year, or whose wrapped.json is
// missing, too large or not valid JSON, is skipped without an error. A missing folder gives an
// empty array.
ordered_json wrapped_list(const fs::path& folder) {
    std::vector<ordered_json> values;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!util::is_valid_utf8(name) || !year_of_name(name)) continue;
        auto text = util::read_regular_file(it->path() / "wrapped.json", util::kMaxStateFileBytes,
                                            util::FinalLink::Follow);
        if (!text) continue;
        auto value = json::read(*text, {json::Duplicates::KeepLast});
        if (!value) continue;
        values.push_back(std::move(*value));
    }
    // Sorting pairs of key and index leaves the JSON values in place until each is moved out once,
    // in final order.
    std::vector<std::pair<std::optional<std::int64_t>, std::size_t>> keys;
    keys.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) keys.emplace_back(year_key(values[i]), i);
    // Highest year first; values without a year after all of them.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        if (a.first && b.first) return *a.first > *b.first;
        return a.first.has_value() && !b.first.has_value();
    });
    ordered_json out = ordered_json::array();
    for (const auto& [key, index] : keys) out.push_back(std::move(values[index]));
    return out;
}

// Returns nothing while the year may still be saved, else the refusal text. For 2024 the open
// window is December 2024 and January 2025 in local time, as tm_mon counts from 0. If the local
// time can't be worked out, the year counts as frozen.
std::optional<std::string> wrapped_frozen(std::int32_t year, std::int64_t now_s) {
    const auto t = static_cast<std::time_t>(now_s);
    std::tm local{};
    // Widened first, because adding 1 to the largest int32 year would overflow.
    const std::int64_t next = std::int64_t{year} + 1;
    if (::localtime_r(&t, &local) != nullptr) {
        const std::int64_t this_year = std::int64_t{local.tm_year} + 1900;
        if ((this_year == year && local.tm_mon == 11) || (this_year == next && local.tm_mon == 0))
            return std::nullopt;
    }
    return fmt::format("Your {} Wrapped is frozen: it could be updated until 31 January {}.", year, next);
}

WrappedAnswer wrapped_save(const fs::path& folder, std::int32_t year, ordered_json snapshot,
                           std::string_view post, std::string_view story,
                           std::optional<std::string_view> buddy) {
    std::vector<std::pair<std::string_view, std::string_view>> images = {{"post", post}, {"story", story}};
    if (buddy) images.emplace_back("buddy", *buddy);
    const auto now_s =
        std::chrono::duration_cast<std::chrono::seconds>(util::now().time_since_epoch()).count();
    // The window and the snapshot are checked before the disk is touched, so a refusal here leaves
    // no folder behind.
    if (auto frozen = wrapped_frozen(year, now_s)) return std::unexpected(std::move(*frozen));
    if (snapshot.is_null()) snapshot = ordered_json::object();
    if (!snapshot.is_object()) return std::unexpected(std::string("snapshot must be an object"));
    // In place when it stands, else at the end.
    snapshot["year"] = year;
    auto text = json::write_pretty(snapshot);
    if (!text) return std::unexpected(text.error().message());

    const fs::path dir = year_folder(folder, year);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(io_text(ec));
    // Each image is decoded just before it is written, so a bad second image leaves the first one
    // already replaced.
    for (const auto& [kind, payload] : images) {
        auto bytes = decode_png_data_url(payload);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        auto wrote = util::write_atomic_with_mode(dir / (std::string(kind) + ".png"), *bytes, 0666);
        if (!wrote) return std::unexpected(io_text(wrote.error()));
    }
    // Written last: wrapped_list needs this file, so a new year whose images failed does not show
    // up there.
    auto wrote = util::write_atomic_with_mode(dir / "wrapped.json", *text, 0666);
    if (!wrote) return std::unexpected(io_text(wrote.error()));
    return ordered_json(nullptr);
}

WrappedAnswer wrapped_image(const fs::path& folder, std::int32_t year, std::string_view kind) {
    // The kind becomes part of a file name, so only the fixed names get as far as the path.
    if (!known_kind(kind)) return std::unexpected(fmt::format("unknown image {}", kind));
    auto bytes = util::read_regular_file(year_folder(folder, year) / (std::string(kind) + ".png"),
                                         util::kMaxStateFileBytes, util::FinalLink::Follow);
    if (!bytes) return std::unexpected(io_text(bytes.error()));
    // Plain base64, without the data URL prefix.
    return ordered_json(util::base64_encode(*bytes));
}

WrappedAnswer wrapped_delete(const fs::path& folder, std::int32_t year) {
    const fs::path dir = year_folder(folder, year);
    std::error_code ec;
    // The link's target decides whether anything is there; the link alone
    // is removed.
    if (!fs::exists(dir, ec)) {
        if (ec) return std::unexpected(io_text(ec));
        // Deleting a year that isn't there counts as success.
        return ordered_json(nullptr);
    }
    // If the status can't be read, the link test is false and ec is set, so nothing is removed and
    // the error is reported below.
    if (fs::is_symlink(fs::symlink_status(dir, ec)))
        fs::remove(dir, ec);
    else if (!ec)
        fs::remove_all(dir, ec);
    if (ec) return std::unexpected(io_text(ec));
    return ordered_json(nullptr);
}

fs::path share_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp != nullptr ? tmp : "/tmp") / "trelvin-share";
}

// Drops every byte but ASCII letters, digits and "-", so no slash or dot can lead out of the share
// folder: "My Wrapped 2024!" becomes "MyWrapped2024". The limit counts kept characters, and a name
// with none left gets the fallback.
std::string share_file_stem(std::string_view name) {
    std::string stem;
    for (const char c : name) {
        if (stem.size() == kMaxShareStem) break;
        const bool keep =
            c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (keep) stem += c;
    }
    return stem.empty() ? std::string("trelvin-wrapped") : stem;
}

WrappedAnswer share_png(const fs::path& share_dir, std::string_view name, std::string_view png) {
    auto bytes = decode_png_data_url(png);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto dir = open_share_folder(share_dir);
    if (!dir) return std::unexpected(io_text(dir.error()));
    const std::string file = share_file_stem(name) + ".png";
    // Opened relative to the checked folder descriptor, not by path. A link under this name is
    // refused, and an earlier file with the same stem is overwritten.
    util::UniqueFd fd(
        ::openat(dir->get(), file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(io_text(CoreError::io_errno(errno)));
    auto wrote = write_all(fd.get(), *bytes);
    if (!wrote) return std::unexpected(io_text(wrote.error()));
    // Closed by hand because some file systems report a failed write only at close.
    if (fd.close() != 0) return std::unexpected(io_text(CoreError::io_errno(errno)));
    return std::unexpected(std::string("The share sheet is macOS only."));
}

}  // namespace trelvin::app::sharing
