/*
 * Hands text to a clipboard program, saves a recorded clip and reads picked files into JSON. The
 * text goes through a child's standard input, which must be closed before the wait for its exit.
 * Saving checks the request before touching the disk, then claims a free name and writes through
 * the descriptor that claimed it. Failures come back as sentences, except that a picked file that
 * can't be read is skipped.
 */
#include "files/clipboard.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "files/file_text.hpp"
#include "process/child.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::files {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// The shortest name is one character and ".mp4", as in "a.mp4".
constexpr std::size_t kMinClipName = 5, kMaxClipName = 120;
constexpr int kMaxClipNumber = 999;

// The name as a quoted text with its escapes; only visible ASCII and tab
// reach here.
std::string quoted_name(std::string_view name) {
    // The name a"b comes out as "a\"b", and a tab as a backslash and a t.
    std::string out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\t') {
            out += "\\t";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

bool header_text(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    return true;
}

// A clip file made exclusively, open for writing.
struct Created {
    fs::path path;
    util::UniqueFd fd;
};

}  // namespace

// The text is taken by value, so it lives in the coroutine's frame while the asynchronous write
// still points into it.
asio::awaitable<FileAnswer> copy_text(std::string text) {
    const bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
    process::Command cmd;
    cmd.program = wayland ? "wl-copy" : "xclip";
    if (!wayland) cmd.args = {"-selection", "clipboard"};
    cmd.env = process::Environment::current();
    // LC_ALL outranks LC_CTYPE, so the setting below would have no effect while it remains.
    cmd.env.remove("LC_ALL");
    cmd.env.set("LC_CTYPE", "UTF-8");
    cmd.stdin_io = process::Stdio::pipe();
    cmd.stdout_io = process::Stdio::inherit();
    cmd.stderr_io = process::Stdio::inherit();
    auto child = process::Child::spawn(cmd);
    if (!child) co_return std::unexpected(fmt::format("{}: {}", cmd.program, file_error_text(child.error())));
    const auto executor = co_await asio::this_coro::executor;
    {
        auto input = child->stdin_stream(executor);
        if (!input) co_return std::unexpected(file_error_text(input.error()));
        boost::system::error_code ec;
        co_await asio::async_write(*input, asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            (void)child->kill();
            // The killed child is still waited for, so it doesn't stay behind as a zombie. Its
            // status is dropped, as the write error is what gets reported.
            auto reaped = co_await child->async_wait();
            (void)reaped;
            co_return std::unexpected(os_error_text(ec.value()));
        }
    }  // closes the pipe: the program reads the end of the text
    auto status = co_await child->async_wait();
    if (!status) co_return std::unexpected(file_error_text(status.error()));
    if (!status->success())
        co_return std::unexpected(fmt::format("{} exited {}", cmd.program, status->to_string()));
    co_return json::ordered_json(nullptr);
}

bool is_clip_name(std::string_view name) {
    if (name.size() < kMinClipName || name.size() > kMaxClipName || name.front() == '.') return false;
    for (char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '_' || c == '.';
        if (!allowed) return false;
    }
    return name.ends_with(".mp4") || name.ends_with(".webm");
}

FileAnswer export_clip(const ClipRequest& clip, const std::expected<fs::path, std::string>& downloads) {
    if (clip.json_body) return std::unexpected(std::string("expected the clip's bytes"));
    // A missing name, or one with other characters, becomes empty and fails the next check, so the
    // refusal quotes only visible ASCII and tabs.
    const std::string name = clip.name && header_text(*clip.name) ? *clip.name : std::string();
    if (!is_clip_name(name))
        return std::unexpected(fmt::format("not a clip's file name: {}", quoted_name(name)));
    // Refused before a byte is written: the clip would stay behind in a
    // temporary folder every account can list.
    if (clip.to && *clip.to == "clipboard") return std::unexpected(std::string(kClipToClipboard));
    if (!downloads) return std::unexpected(std::string("unknown path"));
    const fs::path& folder = *downloads;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", folder.string(), os_error_text(ec.value())));

    // The checked ending guarantees a dot. The last one splits the name: "a.b.mp4" gives "a.b" and
    // "mp4", and the next free name tried is "a.b (2).mp4".
    const std::size_t dot = name.rfind('.');
    const std::string stem = name.substr(0, dot), extension = name.substr(dot + 1);
    std::optional<Created> created;
    for (int n = 1; n <= kMaxClipNumber && !created; ++n) {
        fs::path path = folder / (n == 1 ? name : fmt::format("{} ({}).{}", stem, n, extension));
        // O_EXCL tests and creates in one step, so an existing file is not overwritten and two
        // saves can't claim one name. Only a taken name moves on to the next number; another error
        // ends the search.
        util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (fd) {
            created = Created{std::move(path), std::move(fd)};
        } else if (errno != EEXIST) {
            return std::unexpected(fmt::format("{}: {}", path.string(), os_error_text(errno)));
        }
    }
    if (!created) return std::unexpected(fmt::format("{}: too many clips named {}", folder.string(), name));
    std::string_view rest = clip.body;
    while (!rest.empty()) {
        // A write may take only part of the bytes, so the rest is offered again until none is
        // left.
        const ssize_t n = ::write(created->fd.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so EIO is given as the reason.
            const int err = n == 0 ? EIO : errno;
            return std::unexpected(fmt::format("{}: {}", created->path.string(), os_error_text(err)));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Closed by hand because close can report a write error that came late; releasing first keeps
    // the descriptor from being closed a second time.
    if (::close(created->fd.release()) != 0)
        return std::unexpected(fmt::format("{}: {}", created->path.string(), os_error_text(errno)));
    return json::ordered_json(util::from_utf8_lossy(created->path.string()));
}

json::ordered_json read_picked_files(const std::vector<std::string>& chosen) {
    json::ordered_json out = json::ordered_json::array();
    for (const auto& entry : chosen) {
        const fs::path path(entry);
        if (!path.is_absolute()) continue;
        auto bytes = util::read_regular_file(path, kPickedFileLimitBytes, util::FinalLink::Follow);
        if (!bytes) continue;
        json::ordered_json record = json::ordered_json::object();
        record["name"] = util::from_utf8_lossy(path.filename().string());
        // A JSON string must be UTF-8 while a file may hold any bytes, so they travel as base64.
        record["data"] = util::base64_encode(*bytes);
        out.push_back(std::move(record));
    }
    return out;
}

}  // namespace trelvin::app::files
