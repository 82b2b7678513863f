/*
 * Translates between HTTP requests and calls. read_ipc_request turns a request into an Invocation,
 * using ipc_call_origin to tell local from remote, and ipc_http_answer turns a command's result
 * into a status, headers and body. The key made by new_ipc_key reaches the page through
 * ipc_key_script and comes back in a request header, where it is compared. No state is kept here;
 * the caller holds the key and passes it in.
 */
#include "ipc/transport.hpp"

#include <sys/random.h>

#include <fmt/format.h>

#include <boost/url/parse.hpp>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

#include "ipc/app_origin.hpp"
#include "json/writer.hpp"
#include "json/written.hpp"
#include "util/ascii.hpp"
#include "util/hex.hpp"

namespace trelvin::desktop {
namespace {

// The first header of that name wins, whatever its case. The result is a view into `headers` and
// must not be used once they are changed or moved.
std::optional<std::string_view> header(const Headers& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (util::ascii_iequal(n, name)) return v;
    return std::nullopt;
}

bool json_content(const Headers& headers) {
    auto type = header(headers, "Content-Type");
    constexpr std::string_view json = "application/json";
    // Compares only the beginning, so "application/json; charset=utf-8" counts as JSON too.
    return type && util::ascii_iequal(type->substr(0, json.size()), json);
}

std::string command_of(std::string_view uri) {
    auto url = boost::urls::parse_uri(uri);
    if (!url) return {};
    std::string path = url->path();
    if (path.starts_with('/')) path.erase(0, 1);
    return path;
}

std::string json_text(const json::ordered_json& value) {
    auto text = json::write_compact(value);
    // A text that is not valid UTF-8 reaches the page with replacement characters.
    return text ? std::move(*text) : value.dump(-1, ' ', false, json::ordered_json::error_handler_t::replace);
}

IpcHttpAnswer json_answer(unsigned status, std::string body) {
    IpcHttpAnswer answer;
    answer.status = status;
    answer.content_type = "application/json";
    answer.headers = {{"Access-Control-Allow-Origin", std::string(kAppOrigin)},
                      {"Cache-Control", "no-store"}};
    answer.body = std::move(body);
    return answer;
}

IpcHttpAnswer bytes_answer(const json::ordered_json::binary_t& bytes) {
    IpcHttpAnswer answer = json_answer(200, std::string(bytes.begin(), bytes.end()));
    answer.content_type = "application/octet-stream";
    return answer;
}

}  // namespace

std::string new_ipc_key() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may be interrupted or deliver fewer bytes than asked, so the loop goes on
        // until all 32 are filled.
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) std::abort();  // without randomness no call could be told apart from a forged one
        got += static_cast<std::size_t>(n);
    }
    return util::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Gathers the differing bits of every byte without leaving early. Only a difference in length,
    // tested above, ends the comparison sooner.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string fixed_global_script(std::string_view name, std::string_view value) {
    // Both texts are written as JSON strings, so quotes and backslashes in them stay inside the
    // script's literals.
    return "Object.defineProperty(window," + json_text(std::string(name)) +
           ",{value:" + json_text(std::string(value)) +
           ",enumerable:false,writable:false,configurable:false});";
}

std::string ipc_key_script(std::string_view key) { return fixed_global_script(kIpcKeyGlobal, key); }

CallOrigin ipc_call_origin(const IpcHttpRequest& request, std::string_view key) {
    const auto origin = header(request.headers, "Origin");
    const auto sent_key = header(request.headers, kIpcKeyHeader);
    // All conditions must hold together; a call that misses one is remote, even with the right
    // key.
    if (origin && *origin == kAppOrigin && sent_key && same_secret(*sent_key, key) &&
        on_app_origin(request.page_uri))
        return CallOrigin::local();
    if (auto referer = header(request.headers, "Referer")) return CallOrigin::remote(std::string(*referer));
    // With neither header the URL is empty but still set, so is_local() stays false.
    return CallOrigin::remote(std::string(origin.value_or("")));
}

bool declares_body_over_bound(const Headers& headers) {
    auto length = header(headers, "Content-Length");
    if (!length) return false;
    std::uint64_t declared = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), declared);
    // A length too large to read is over the bound too.
    if (ec == std::errc::result_out_of_range) return true;
    // Exactly 134217728 bytes is still within the bound. A length that is not a plain number, such
    // as "12x", declares nothing here, and the size of the body actually read decides.
    return ec == std::errc() && end == length->data() + length->size() && declared > kMaxIpcBodyBytes;
}

std::expected<Invocation, IpcHttpAnswer> read_ipc_request(IpcHttpRequest request, std::string_view key) {
    if (request.method != "POST")
        return std::unexpected(
            IpcHttpAnswer{405,
                          "text/plain; charset=utf-8",
                          {{"Allow", "POST"}, {"Access-Control-Allow-Origin", std::string(kAppOrigin)}},
                          "IPC calls are POST requests"});
    if (request.body.size() > kMaxIpcBodyBytes || declares_body_over_bound(request.headers)) {
        IpcHttpAnswer too_large = ipc_http_answer(
            std::unexpected(fmt::format("A call's body is limited to {} MiB.", kMaxIpcBodyBytes >> 20)));
        // The answer was built as an ordinary error with status 400; only the status is changed.
        too_large.status = 413;
        return std::unexpected(std::move(too_large));
    }
    Invocation call;
    call.command = command_of(request.uri);
    // Must come before the key header is erased and the headers are moved away below, since it
    // reads both.
    call.origin = ipc_call_origin(request, key);
    call.body.kind = json_content(request.headers) ? IpcBody::Kind::Json : IpcBody::Kind::Bytes;
    call.body.bytes = std::move(request.body);
    // The key has done its work; no command gets to see it.
    std::erase_if(request.headers, [](const auto& h) { return util::ascii_iequal(h.first, kIpcKeyHeader); });
    call.body.headers = std::move(request.headers);
    return call;
}

namespace {

// Raw bytes, not JSON text already written (also carried as binary).
bool is_raw_bytes(const CommandResult& result) {
    return result && result->is_binary() && !json::is_written_json(*result);
}

}  // namespace

IpcHttpAnswer ipc_http_answer(const CommandResult& result) {
    if (is_raw_bytes(result)) return bytes_answer(result->get_binary());
    return json_answer(result ? 200 : 400, result ? json_text(*result) : json_text(result.error()));
}

IpcHttpAnswer ipc_http_answer(CommandResult&& result) {
    if (is_raw_bytes(result)) {
        IpcHttpAnswer answer = bytes_answer(result->get_binary());
        // Lets go of the result's own copy of the bytes now, not when the caller drops the result.
        result = json::ordered_json(nullptr);
        return answer;
    }
    // Errors and values other than text take the copying overload.
    if (!result || !result->is_string()) return ipc_http_answer(std::as_const(result));
    std::string text = std::move(result->get_ref<std::string&>());
    result = json::ordered_json(nullptr);
    // If the text cannot be turned into a JSON string where it lies, it goes through json_text,
    // which relies on the failed attempt leaving it usable.
    if (json::make_string_in_place(text)) return json_answer(200, std::move(text));
    return json_answer(200, json_text(json::ordered_json(std::move(text))));
}

}  // namespace trelvin::desktop
