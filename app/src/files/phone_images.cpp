/*
 * Serves an image file piece by piece, and only when its path stands as a whole path in the tab's
 * conversation. A request's arguments are picked apart, the conversation's strings are gathered on
 * the coroutine with a newline after each, so that two strings never join into one path, and the
 * search and the file read then run as one blocking job. Nothing is kept between requests: each
 * piece gathers the text, checks the path and opens the file again, so the conversation must still
 * name the path when the last piece is asked for.
 */
#include "files/phone_images.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <utility>
#include <vector>

#include "files/images.hpp"
#include "files/local_files.hpp"
#include "phone/transcript.hpp"
#include "provider/message.hpp"
#include "sessions/session.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::files {

namespace {

// Alphabetic or numeric in the Unicode sense; ASCII without the tables.
bool alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const auto code = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(code);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Decides where a path may end: a space, quote, bracket, comma, colon or newline is no path
// character. U+FFFD is none either, so bytes that are not UTF-8 act as a boundary.
bool path_char(char32_t c) {
    return c == '/' || c == '.' || c == '_' || c == '-' || c == '~' || alphanumeric(c);
}

// The character that ends at `end` (exclusive); an ill-formed byte counts as
// a character that is no path character.
char32_t char_before(std::string_view text, std::size_t end) {
    // Needs `end` above 0, which counts_at checks first. At most three continuation bytes are
    // stepped over, the longest tail a UTF-8 character has: for "é" (C3 A9) ending at 2, `start`
    // goes from 1 to 0.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto decoded = util::decode_utf8(text, start);
    if (!decoded || start + decoded->length != end) return U'\uFFFD';
    return decoded->value;
}

struct At {
    char32_t value;
    std::size_t length;
};

At char_at(std::string_view text, std::size_t pos) {
    const auto decoded = util::decode_utf8(text, pos);
    if (!decoded) return {U'\uFFFD', 1};
    return {decoded->value, decoded->length};
}

// For the path "/tmp/a.png", the text "see /tmp/a.png." counts, as the full stop ends it.
// "/tmp/a.png.bak" does not, since "b" follows the full stop, nor does "/home/tmp/a.png", where
// "e" comes just before.
bool counts_at(std::string_view text, std::size_t start, std::size_t end) {
    if (start > 0 && path_char(char_before(text, start))) return false;
    if (end == text.size()) return true;
    const At after = char_at(text, end);
    if (!path_char(after.value)) return true;
    if (after.value != '.') return false;
    const std::size_t next = end + after.length;
    return next == text.size() || !path_char(char_at(text, next).value);
}

std::string not_in_conversation(std::string_view path) {
    return fmt::format("{} is not in this tab's conversation.", path);
}

std::string text_member(const json::ordered_json& args, const char* key) {
    if (!args.is_object()) return {};
    const auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing, negative, fractional or textual offset reads as 0, which gives the first piece and no
// error.
std::uint64_t offset_member(const json::ordered_json& args) {
    if (!args.is_object()) return 0;
    const auto it = args.find("offset");
    if (it == args.end() || !it->is_number_unsigned()) return 0;
    return it->get<std::uint64_t>();
}

}  // namespace

void collect_json_strings(const json::ordered_json& value, std::string& out) {
    // A stack of its own: the values are deep only as far as a reader let
    // them be, but no walk should rest on that.
    std::vector<const json::ordered_json*> pending{&value};
    // For {"a":"x","b":["y","z"]} the stack holds b below a: a gives "x\n", then b pushes z and y,
    // and the result is "x\ny\nz\n". The pointers lead into `value`, which must not change during
    // the walk.
    while (!pending.empty()) {
        const json::ordered_json* at = pending.back();
        pending.pop_back();
        if (at->is_string()) {
            out += at->get_ref<const std::string&>();
            out += '\n';
        } else if (at->is_array() || at->is_object()) {
            // Pushed last to first, so that they come out in stored order.
            for (auto it = at->rbegin(); it != at->rend(); ++it) pending.push_back(&*it);
        }
    }
}

bool conversation_names_path(std::string_view conversation, std::string_view path) {
    if (path.empty()) return false;
    // The search goes on one byte after a refused occurrence, so a path first met inside a longer
    // one is still found where it stands alone later.
    for (std::size_t at = conversation.find(path); at != std::string_view::npos;
         at = conversation.find(path, at + 1))
        if (counts_at(conversation, at, at + path.size())) return true;
    return false;
}

std::expected<json::ordered_json, std::string> read_chat_image_chunk(std::string_view conversation,
                                                                     std::string_view path,
                                                                     std::uint64_t offset) {
    // Trimming only tests for a blank path; the search takes the path as sent. This comes before
    // the file system is asked, so a path outside the conversation gets the same answer whether or
    // not a file is there.
    if (util::trim(path).empty() || !conversation_names_path(conversation, path))
        return std::unexpected(not_in_conversation(path));
    auto image = chat_image_path(path);
    if (!image) return std::unexpected(std::move(image.error()));
    // Opened without blocking on a FIFO; sized on the open file.
    util::UniqueFd fd(::open(image->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::unexpected(path_error_text(path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(path_error_text(path, errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(path_error_text(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kImageLimitBytes) return std::unexpected(fmt::format("{} is too big to show here.", path));
    // An offset past the end is cut to the size and gives an empty piece, not an error. A
    // 500,000-byte file gives 393,216 bytes from offset 0 and the other 106,784 from offset
    // 393,216.
    const std::uint64_t from = std::min(offset, size);
    if (::lseek(fd.get(), static_cast<off_t>(from), SEEK_SET) < 0)
        return std::unexpected(path_error_text(path, errno));
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(kPhoneImagePieceBytes, size - from)),
                      '\0');
    std::size_t got = 0;
    // One read may return less than was asked, and a short piece in the middle would spoil the
    // joined base64, so the loop fills the piece. If the file has shrunk since fstat, read returns
    // 0 and the piece ends early.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(path_error_text(path, errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    json::ordered_json piece = json::ordered_json::object();
    piece["mime"] = std::move(image->mime);
    piece["size"] = size;
    piece["data"] = util::base64_encode(bytes);
    return piece;
}

boost::asio::awaitable<std::optional<std::string>> tab_conversation_text(sessions::SessionsManager& manager,
                                                                         std::string id) {
    const sessions::SessionPtr tab = co_await sessions::find_session(manager, id);
    if (!tab) co_return std::nullopt;
    std::string text;
    // Without a transcript the text comes from the messages alone, or stays empty, and an empty
    // text names no path.
    if (auto entries = co_await phone::phone_transcript(manager, id))
        collect_json_strings(phone::write_transcript_entries(*entries), text);
    // A reply being written is not waited for.
    if (auto conversation = tab->conversation.try_lock()) {
        json::ordered_json messages = json::ordered_json::array();
        for (const provider::Message& message : (*conversation)->messages)
            messages.push_back(provider::message_to_json(message));
        collect_json_strings(messages, text);
    }
    co_return text;
}

boost::asio::awaitable<std::expected<json::ordered_json, std::string>> phone_read_tab_file(
    sessions::SessionsManager& manager, json::ordered_json args) {
    std::optional<std::string> conversation =
        co_await tab_conversation_text(manager, text_member(args, "session"));
    if (!conversation) co_return std::unexpected(std::string(kTabNotOpen));
    // The job owns its text, path and offset, so it refers to nothing in this coroutine's frame.
    auto read = [conversation = std::move(*conversation), path = text_member(args, "path"),
                 offset = offset_member(args)]() -> std::expected<json::ordered_json, std::string> {
        try {
            return read_chat_image_chunk(conversation, path, offset);
        } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
        }
    };
    co_return co_await manager.runtime().run_blocking(std::move(read));
}

}  // namespace trelvin::app::files
