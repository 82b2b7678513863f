/*
 * Carries MCP messages over HTTP. An outgoing message is a POST whose response, JSON or an event
 * stream, is passed to the sink given to start, which must therefore come before the first send.
 * After opened(), a background loop also keeps a GET open for messages the server sends by itself.
 * All requests leave through exchange, which handles redirects. The session id, protocol version,
 * saved initialize body and closed flag are shared under mutex_, which is never held across a
 * wait; close() stops sends and listener through cancel_.
 */
#include "mcp/http_transport.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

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
// An error body is shown as one line of at most this many characters, read
// from at most this many bytes.
constexpr std::size_t kErrorBodyChars = 200;
constexpr std::size_t kErrorBodyBytes = 4096;
// Same-origin redirects followed in a row; more is a loop.
constexpr int kMaxRedirects = 5;
// Attempts in a row at the server's own event stream that bring no event;
// past them the stream is given up.
constexpr int kEventStreamAttempts = 5;

// Parameters and the blanks before them are cut off first, so "application/json ; charset=utf-8"
// matches "application/json". A missing header matches nothing.
bool media_type_is(std::optional<std::string_view> content_type, std::string_view wanted) {
    if (!content_type) return false;
    std::string_view type = *content_type;
    if (auto semicolon = type.find(';'); semicolon != std::string_view::npos)
        type = type.substr(0, semicolon);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    return util::ascii_iequal(type, wanted);
}

CoreError transport_error(const http::Error& error) { return CoreError::provider(error.text()); }

std::uint16_t effective_port(const boost::urls::url_view& url) {
    if (url.has_port() && !url.port().empty()) return url.port_number();
    return util::ascii_iequal(url.scheme(), "https") ? 443 : 80;
}

bool same_origin(const boost::urls::url_view& a, const boost::urls::url_view& b) {
    return util::ascii_iequal(a.scheme(), b.scheme()) &&
           util::ascii_iequal(a.encoded_host(), b.encoded_host()) && effective_port(a) == effective_port(b);
}

// "HTTP 502: <one line of the body>", or the status alone.
asio::awaitable<CoreError> status_error(http::Response& response) {
    std::string bytes;
    while (bytes.size() < kErrorBodyBytes) {
        auto chunk = co_await response.next_chunk();
        // A failed read ends the loop like a normal end does, and whatever arrived before it is
        // still shown.
        if (!chunk || !*chunk) break;
        bytes.append(**chunk);
    }
    // Whole chunks are appended, so the loop can overshoot: two chunks of 3000 bytes make 6000,
    // cut here to 4096.
    bytes.resize(std::min(bytes.size(), kErrorBodyBytes));
    std::string detail = one_line_excerpt(http::body_text(bytes, response.headers()), kErrorBodyChars);
    co_return CoreError::provider(detail.empty() ? fmt::format("HTTP {}", response.status())
                                                 : fmt::format("HTTP {}: {}", response.status(), detail));
}

}  // namespace

HttpTransport::HttpTransport(asio::any_io_executor executor, std::string url,
                             std::optional<std::string> token, std::chrono::milliseconds retry_delay)
    : executor_(std::move(executor)),
      url_(std::move(url)),
      token_(std::move(token)),
      retry_delay_(retry_delay),
      client_(http::http_client()) {}

// The end callback is ignored, as this transport never reports an end by itself. A server that has
// gone away shows up as failing sends.
void HttpTransport::start(MessageSink sink, EndSink) { sink_ = std::move(sink); }

void HttpTransport::set_protocol_version(std::string version) {
    std::lock_guard lock(mutex_);
    protocol_version_ = std::move(version);
}

std::optional<std::string> HttpTransport::session_id() const {
    std::lock_guard lock(mutex_);
    return session_id_;
}

// Takes the session and version as they are at this moment. A request to be repeated after the
// session changed must be built anew, because the old one keeps its old headers.
http::Request HttpTransport::request(std::string method) const {
    http::Request request;
    request.method = std::move(method);
    request.url = url_;
    {
        std::lock_guard lock(mutex_);
        if (session_id_) request.headers.add("Mcp-Session-Id", *session_id_);
        if (protocol_version_) request.headers.add("MCP-Protocol-Version", *protocol_version_);
    }
    if (token_) request.headers.add("Authorization", "Bearer " + *token_);
    request.connect_timeout = kConnectTimeout;
    return request;
}

http::Request HttpTransport::post(std::string body) const {
    http::Request post = request("POST");
    post.body = std::move(body);
    post.headers.add("Content-Type", "application/json");
    // The server may choose either form for its answer, and send handles both.
    post.headers.add("Accept", "application/json, text/event-stream");
    post.max_body = kMaxMessageBytes;
    return post;
}

// Error responses such as 404 or 500 come back as successful results, so callers must check the
// status themselves. Only transport failures and refused redirects are errors here.
asio::awaitable<Result<http::Response>> HttpTransport::exchange(http::Request request, CancelToken* cancel) {
    // Followed here, not by the HTTP client: only within the origin, so the
    // credential never goes elsewhere, and with the method and body kept.
    request.follow_redirects = false;
    for (int redirects = 0;; ++redirects) {
        auto sent = co_await client_->send(request, cancel);
        if (!sent) co_return std::unexpected(transport_error(sent.error()));
        const long status = sent->status();
        auto location = sent->headers().get("location");
        // A 3xx without a Location header, such as a plain 304, is returned like any other
        // response.
        if (status < 300 || status > 399 || !location) co_return std::move(*sent);
        // Resolved against the URL of the latest hop, which matters for relative targets. As no
        // hop may leave the origin, the last URL still shares that of the first.
        auto target = http::redirect_target(request.url, *location);
        bool follow = (status == 307 || status == 308) && target &&
                      same_origin(*http::parse_web_url(request.url), *http::parse_web_url(*target));
        // 301, 302 and 303 are refused even within the origin, since HTTP clients may turn a POST
        // into a GET on them.
        if (!follow)
            co_return std::unexpected(CoreError::provider(fmt::format(
                "the server redirects to {} (HTTP {}); only 307 and 308 redirects to the same scheme, host "
                "and port are followed",
                one_line_excerpt(target ? *target : *location, kErrorBodyChars), status)));
        // The counter holds the redirects already followed: five are followed, and a sixth in a
        // row is the error.
        if (redirects == kMaxRedirects)
            co_return std::unexpected(
                CoreError::provider(fmt::format("the server redirected more than {} times", kMaxRedirects)));
        request.url = std::move(*target);
    }
}

asio::awaitable<Result<void>> HttpTransport::send(ordered_json message) {
    // Keeps the transport alive while this coroutine is suspended, even if the client lets go of
    // it.
    auto self = shared_from_this();
    // Checked on every send: entries reach the configuration from sync,
    // backups and hand edits, not only through the settings' URL check.
    if (token_ && !http::may_carry_credential(url_))
        co_return std::unexpected(
            CoreError::provider("the token is sent only over https or to this computer's loopback address"));
    auto body = json::write_compact(message);
    if (!body) co_return std::unexpected(CoreError::provider(body.error().message()));
    // Only a message with both id and method is a request that needs an answer. For a
    // notification, or our reply to a server's request (an id but no method), this stays null and
    // the checks for an answer are skipped.
    ordered_json sent_id = message.is_object() && message.contains("id") && message.contains("method")
                               ? message["id"]
                               : ordered_json();
    const bool initialize = !sent_id.is_null() && message["method"] == "initialize";
    if (initialize) {
        std::lock_guard lock(mutex_);
        // Saved as sent, so that renew_session can post the same handshake again.
        initialize_ = *body;
    }
    // Read before the exchange: a 404 is taken as a lost session only if one was held when the
    // message went out.
    const bool had_session = session_id().has_value();
    auto sent = co_await exchange(post(*body), cancel_.get());
    if (!sent) co_return std::unexpected(sent.error());
    // A server that forgot the session (it restarted) answers 404: one new
    // session, and the message again; a second 404 is the server's word.
    if (sent->status() == 404 && had_session && !initialize && co_await renew_session()) {
        // Goes through post() again so that the headers carry the new session id. The body can be
        // moved now, as there is no third try.
        sent = co_await exchange(post(std::move(*body)), cancel_.get());
        if (!sent) co_return std::unexpected(sent.error());
    }
    http::Response& response = *sent;
    const long status = response.status();
    if (status < 200 || status > 299) co_return std::unexpected(co_await status_error(response));
    // A response without this header leaves the known session id as it is.
    if (auto id = response.headers().get("mcp-session-id")) {
        std::lock_guard lock(mutex_);
        session_id_ = std::string(*id);
    }
    auto content_type = response.headers().get("content-type");
    if (media_type_is(content_type, "text/event-stream")) co_return co_await read_events(response, sent_id);
    auto text = co_await response.read_all(kMaxMessageBytes);
    if (!text) co_return std::unexpected(transport_error(text.error()));
    // For a notification or a reply any 2xx will do; the body has been read but is not looked at.
    if (sent_id.is_null()) co_return Result<void>{};
    // A request's POST carries its answer: without one the call would wait
    // for ever.
    if (status == 202 || util::trim(*text).empty())
        co_return std::unexpected(CoreError::provider(
            fmt::format("the server did not answer the request (HTTP {} with no answer)", status)));
    if (!media_type_is(content_type, "application/json"))
        co_return std::unexpected(CoreError::provider(fmt::format(
            "the server answered with {} instead of JSON", content_type ? *content_type : "no type")));
    auto value = json::read(*text, json::ReadOptions{json::Duplicates::KeepLast});
    if (!value)
        co_return std::unexpected(
            CoreError::provider("the server's answer is not JSON: " + value.error().message()));
    // A message with a method is the server's own request, whose ids are numbered independently of
    // ours: a ping with id 3 does not answer our request 3.
    auto answers_it = [&](const ordered_json& one) {
        if (!one.is_object() || one.contains("method")) return false;
        auto id = one.find("id");
        return id != one.end() && *id == sent_id;
    };
    // Worked out before the value is moved into the sink. An array counts as an answer if any of
    // its elements is one.
    bool answered = answers_it(*value);
    if (value->is_array()) answered = std::any_of(value->begin(), value->end(), answers_it);
    sink_(std::move(*value));
    // The sink has received the message all the same, since it may concern someone else. Only this
    // send fails, so that its caller does not wait for an answer that is not coming.
    if (!answered)
        co_return std::unexpected(CoreError::provider("the server's answer is for another request"));
    co_return Result<void>{};
}

// Serves two callers. For a POST, sent_id is set and reading stops at its answer; for the
// listener, sent_id is null, the cursor records progress and reading goes on until the stream
// ends.
asio::awaitable<Result<void>> HttpTransport::read_events(http::Response& response,
                                                         const ordered_json& sent_id, EventCursor* cursor) {
    SseParser parser(kMaxMessageBytes);
    bool answered = false;
    auto on_event = [&](SseEvent event) {
        if (cursor) {
            // Set for any event, even one that is ignored below, because it shows that the stream
            // works.
            cursor->delivered = true;
            // An event without an id leaves the last known one in place for resuming.
            if (event.id) cursor->last_id = std::move(event.id);
        }
        if (event.event != "message") return;
        auto value = json::read(event.data, json::ReadOptions{json::Duplicates::KeepLast});
        // An event that is not valid JSON is dropped and the stream read on.
        if (!value) return;
        // The answer to this POST ends the stream's use for us.
        if (!sent_id.is_null() && value->is_object() && !value->contains("method")) {
            // This only stops the loop before its next read; the answer itself still goes to the
            // sink below.
            if (auto id = value->find("id"); id != value->end() && *id == sent_id) answered = true;
        }
        sink_(std::move(*value));
    };
    while (!answered) {
        auto chunk = co_await response.next_chunk(cancel_.get());
        if (!chunk) co_return std::unexpected(transport_error(chunk.error()));
        // A successful read without a chunk is the normal end of the body.
        if (!*chunk) break;
        if (auto fed = parser.feed(**chunk, on_event); !fed) co_return std::unexpected(fed.error());
    }
    if (!answered && !sent_id.is_null())
        co_return std::unexpected(CoreError::provider("the server's event stream ended without an answer"));
    co_return Result<void>{};
}

asio::awaitable<bool> HttpTransport::renew_session() {
    std::optional<std::string> first;
    {
        std::lock_guard lock(mutex_);
        // Cleared first, because request() would otherwise put the forgotten session id on the new
        // initialize.
        session_id_.reset();
        first = initialize_;
    }
    // Without a saved handshake nothing can be renewed, and the caller reports the 404.
    if (!first) co_return false;
    auto answered = co_await exchange(post(*first), cancel_.get());
    if (!answered || answered->status() < 200 || answered->status() > 299) co_return false;
    auto id = answered->headers().get("mcp-session-id");
    // Without a session id in the answer the connection carries on with none, and the renewal
    // still counts as done.
    std::optional<std::string> session = id ? std::optional<std::string>(std::string(*id)) : std::nullopt;
    // Its answer (read, or left unread as the response goes) is of the
    // first handshake, which the client took long ago.
    {
        std::lock_guard lock(mutex_);
        session_id_ = std::move(session);
    }
    (void)co_await exchange(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), cancel_.get());
    // The outcome of the notification is not examined; the message that send repeats next shows
    // whether the server accepts it.
    co_return true;
}

// The listener holds its own reference to the transport, so letting go of it elsewhere does not
// stop the loop; close() does, through cancel_.
void HttpTransport::opened() { asio::co_spawn(executor_, listen(shared_from_this()), asio::detached); }

asio::awaitable<void> HttpTransport::listen(std::shared_ptr<HttpTransport> self) {
    using namespace asio::experimental::awaitable_operators;
    // Lives across attempts: last_id carries over so that a new stream can resume there, while
    // delivered is reset for each attempt.
    EventCursor cursor;
    int fruitless = 0;
    while (!self->cancel_->is_cancelled()) {
        cursor.delivered = false;
        if (!co_await self->listen_once(cursor)) co_return;
        // Counts attempts without an event in a row. Four silent ones followed by one that
        // delivers bring it back to 0; five silent ones end the listener.
        fruitless = cursor.delivered ? 0 : fruitless + 1;
        if (fruitless == kEventStreamAttempts || self->cancel_->is_cancelled()) co_return;
        asio::steady_timer pause(self->executor_, self->retry_delay_);
        // Whichever comes first ends the pause, so closing does not have to wait out the retry
        // delay; the loop condition then sees the cancellation.
        co_await (pause.async_wait(asio::use_awaitable) || self->cancel_->cancelled());
    }
}

// True means another attempt may help, as after a broken connection or a 500. False ends the
// listener for good: the token may not travel to this URL, the server answered 405, or the content
// is not an event stream.
asio::awaitable<bool> HttpTransport::listen_once(EventCursor& cursor) {
    if (token_ && !http::may_carry_credential(url_)) co_return false;
    http::Request get = request("GET");
    get.headers.add("Accept", "text/event-stream");
    // Tells the server where the previous stream stopped, so that it can continue from there.
    if (cursor.last_id) get.headers.add("Last-Event-ID", *cursor.last_id);
    auto sent = co_await exchange(std::move(get), cancel_.get());
    if (!sent) co_return true;
    const long status = sent->status();
    if (status == 405) co_return false;  // the server offers no stream of its own
    if (status < 200 || status > 299) co_return true;
    if (!media_type_is(sent->headers().get("content-type"), "text/event-stream")) co_return false;
    // How it ended (the server closed it, the connection broke) changes
    // nothing: the stream is opened again from the last event.
    (void)co_await read_events(*sent, ordered_json(), &cursor);
    co_return true;
}

asio::awaitable<void> HttpTransport::close() {
    auto self = shared_from_this();
    std::optional<std::string> session;
    {
        std::lock_guard lock(mutex_);
        // Only the first call does the work. A later one returns at once, even while the first is
        // still waiting for its DELETE.
        if (closed_) co_return;
        closed_ = true;
        session = session_id_;
    }
    // Ends running sends and the listener before the session is given up.
    cancel_->cancel();
    if (!session || (token_ && !http::may_carry_credential(url_))) co_return;
    http::Request request;
    request.method = "DELETE";
    request.url = url_;
    request.headers.add("Mcp-Session-Id", *session);
    if (token_) request.headers.add("Authorization", "Bearer " + *token_);
    request.connect_timeout = kConnectTimeout;
    // Bounds how long closing can take, as cancel_ can no longer interrupt this request.
    request.timeout = std::chrono::seconds(5);
    request.max_body = 64 * 1024;
    // Passes no cancel token, since cancel_ has already fired and would stop the DELETE too. A
    // failure is ignored: the connection is over on this side either way.
    if (auto response = co_await exchange(std::move(request), nullptr)) (void)co_await response->read_all();
}

}  // namespace trelvin::mcp
