#include "mcp/http_transport.hpp"

#include <fmt/format.h>

#include "http/web_url.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/protocol.hpp"
#include "mcp/sse.hpp"
#include "util/ascii.hpp"
#include "util/text.hpp"

namespace trelvin::mcp {

namespace asio = boost::asio;

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr std::size_t kErrorBodyChars = 200;

bool media_type_is(std::optional<std::string_view> content_type, std::string_view wanted) {
    if (!content_type) return false;
    std::string_view type = *content_type;
    if (auto semicolon = type.find(';'); semicolon != std::string_view::npos)
        type = type.substr(0, semicolon);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    return util::ascii_iequal(type, wanted);
}

CoreError transport_error(const http::Error& error) { return CoreError::provider(error.text()); }

}  // namespace

HttpTransport::HttpTransport(std::string url, std::optional<std::string> token)
    : url_(std::move(url)), token_(std::move(token)), client_(http::http_client()) {}

void HttpTransport::start(MessageSink sink, EndSink) { sink_ = std::move(sink); }

void HttpTransport::set_protocol_version(std::string version) {
    std::lock_guard lock(mutex_);
    protocol_version_ = std::move(version);
}

std::optional<std::string> HttpTransport::session_id() const {
    std::lock_guard lock(mutex_);
    return session_id_;
}

http::Request HttpTransport::post(std::string body) const {
    http::Request request;
    request.method = "POST";
    request.url = url_;
    request.body = std::move(body);
    request.headers.add("Content-Type", "application/json");
    request.headers.add("Accept", "application/json, text/event-stream");
    {
        std::lock_guard lock(mutex_);
        if (session_id_) request.headers.add("Mcp-Session-Id", *session_id_);
        if (protocol_version_) request.headers.add("MCP-Protocol-Version", *protocol_version_);
    }
    if (token_) request.headers.add("Authorization", "Bearer " + *token_);
    request.connect_timeout = kConnectTimeout;
    request.max_body = kMaxMessageBytes;
    request.follow_redirects = false;
    return request;
}

asio::awaitable<Result<void>> HttpTransport::send(ordered_json message) {
    auto self = shared_from_this();
    // Checked on every send: entries reach the configuration from sync,
    // backups and hand edits, not only through the settings' URL check.
    if (token_ && !http::may_carry_credential(url_))
        co_return std::unexpected(
            CoreError::provider("the token is sent only over https or to this computer's loopback address"));
    auto body = json::write_compact(message);
    if (!body) co_return std::unexpected(CoreError::provider(body.error().message()));
    ordered_json sent_id = message.is_object() && message.contains("id") && message.contains("method")
                               ? message["id"]
                               : ordered_json();
    auto sent = co_await client_->send(post(std::move(*body)));
    if (!sent) co_return std::unexpected(transport_error(sent.error()));
    http::Response& response = *sent;
    const long status = response.status();
    if (status < 200 || status > 299) {
        auto text = co_await response.read_all(64 * 1024);
        std::string detail = text ? std::string(util::trim(text->substr(0, kErrorBodyChars))) : "";
        co_return std::unexpected(CoreError::provider(
            detail.empty() ? fmt::format("HTTP {}", status) : fmt::format("HTTP {}: {}", status, detail)));
    }
    if (auto id = response.headers().get("mcp-session-id")) {
        std::lock_guard lock(mutex_);
        session_id_ = std::string(*id);
    }
    auto content_type = response.headers().get("content-type");
    if (media_type_is(content_type, "text/event-stream")) co_return co_await read_events(response, sent_id);
    auto text = co_await response.read_all(kMaxMessageBytes);
    if (!text) co_return std::unexpected(transport_error(text.error()));
    if (sent_id.is_null() || util::trim(*text).empty()) co_return Result<void>{};
    if (!media_type_is(content_type, "application/json"))
        co_return std::unexpected(CoreError::provider(fmt::format(
            "the server answered with {} instead of JSON", content_type ? *content_type : "no type")));
    auto value = json::read(*text, json::ReadOptions{json::Duplicates::KeepLast});
    if (!value)
        co_return std::unexpected(
            CoreError::provider("the server's answer is not JSON: " + value.error().message()));
    sink_(std::move(*value));
    co_return Result<void>{};
}

asio::awaitable<Result<void>> HttpTransport::read_events(http::Response& response,
                                                         const ordered_json& sent_id) {
    SseParser parser(kMaxMessageBytes);
    bool answered = false;
    auto on_event = [&](SseEvent event) {
        if (event.event != "message") return;
        auto value = json::read(event.data, json::ReadOptions{json::Duplicates::KeepLast});
        if (!value) return;
        // The answer to this POST ends the stream's use for us.
        if (!sent_id.is_null() && value->is_object() && !value->contains("method")) {
            if (auto id = value->find("id"); id != value->end() && *id == sent_id) answered = true;
        }
        sink_(std::move(*value));
    };
    while (!answered) {
        auto chunk = co_await response.next_chunk();
        if (!chunk) co_return std::unexpected(transport_error(chunk.error()));
        if (!*chunk) break;
        if (auto fed = parser.feed(**chunk, on_event); !fed) co_return std::unexpected(fed.error());
    }
    if (!answered && !sent_id.is_null())
        co_return std::unexpected(CoreError::provider("the server's event stream ended without an answer"));
    co_return Result<void>{};
}

asio::awaitable<void> HttpTransport::close() {
    auto self = shared_from_this();
    std::optional<std::string> session;
    {
        std::lock_guard lock(mutex_);
        if (closed_) co_return;
        closed_ = true;
        session = session_id_;
    }
    if (!session || (token_ && !http::may_carry_credential(url_))) co_return;
    http::Request request;
    request.method = "DELETE";
    request.url = url_;
    request.headers.add("Mcp-Session-Id", *session);
    if (token_) request.headers.add("Authorization", "Bearer " + *token_);
    request.connect_timeout = kConnectTimeout;
    request.timeout = std::chrono::seconds(5);
    request.follow_redirects = false;
    request.max_body = 64 * 1024;
    if (auto response = co_await client_->send(std::move(request))) (void)co_await response->read_all();
}

}  // namespace trelvin::mcp
