/*
 * Sends a conversation to the model server and turns the streamed answer into one reply.
 * stream_reply drives the rest: it serialises the body once through request_body, then on each
 * pass asks the credential for its key, builds a fresh request and acts on the outcome. A 200 goes
 * to read_stream, which feeds the chunks to a ReplyStream; network failures and busy statuses wait
 * in pause and loop; a first 401 renews the credential. Model name and sampling sit behind their
 * own reader-writer locks and are copied out, so a change reaches only bodies built afterwards.
 */
#include "provider/model_client.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <mutex>

#include "error/try.hpp"
#include "json/writer.hpp"
#include "provider/retry.hpp"

namespace trelvin::provider {

namespace {

using boost::asio::awaitable;

// A request may be sent this many times (a renewal after 401 costs none).
constexpr std::uint32_t kAttempts = 3;
// An error page is read for its message; one larger than this counts as
// unreadable rather than filling memory.
constexpr std::size_t kErrorBodyLimit = 1024 * 1024;

// Statuses that a later attempt with the same body may get past. One not listed, such as 400, ends
// the call at its first answer.
bool worth_retrying(long status) {
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504 || status == 529;
}

// For a cancel that comes before a stream is read, so content and usage stay empty. A cancel
// during the stream goes through ReplyStream::finish(true) instead, which keeps what had arrived.
ModelReply cancelled_reply() {
    ModelReply reply;
    reply.stop_reason = {StopReason::Kind::Cancelled, {}};
    return reply;
}

awaitable<void> real_sleep(std::chrono::milliseconds delay) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

// The whole body as text; a body that cannot be read is the empty text.
awaitable<std::string> read_body_text(http::Response& response) {
    auto bytes = co_await response.read_all(kErrorBodyLimit);
    co_return bytes ? http::body_text(*bytes, response.headers()) : std::string();
}

}  // namespace

// Trailing slashes go because attempt_request appends "/v1/messages": "host//" becomes "host", and
// the URL gets a single slash there.
ModelClient::ModelClient(std::string base_url, std::shared_ptr<CredentialSource> credential,
                         std::string model)
    : base_url_(std::move(base_url)),
      http_(http::http_client()),
      credential_(std::move(credential)),
      model_(std::move(model)) {
    while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

ModelClient ModelClient::new_with_credential(std::string base_url,
                                             std::shared_ptr<CredentialSource> credential,
                                             std::string model) {
    // Built directly in the caller's object: with the copy operations deleted there is no move
    // either, so a named local could not be returned here.
    return ModelClient(std::move(base_url), std::move(credential), std::move(model));
}

ModelClient ModelClient::new_with_api_key(std::string base_url, std::string key, std::string model) {
    return new_with_credential(std::move(base_url), std::make_shared<FixedKey>(std::move(key)),
                               std::move(model));
}

// The exclusive lock makes temperature and max_tokens change together; a request never mixes an
// old one with a new one.
void ModelClient::set_sampling(Sampling sampling) {
    std::unique_lock lock(sampling_lock_);
    sampling_ = sampling;
}

std::string ModelClient::current_model() const {
    std::shared_lock lock(model_lock_);
    return model_;
}

Sampling ModelClient::current_sampling() const {
    std::shared_lock lock(sampling_lock_);
    return sampling_;
}

std::string ModelClient::request_body(std::string_view system, const std::vector<Message>& messages,
                                      const std::vector<ToolSpec>& tools) const {
    // A named local, because BodyOptions holds only a view of the name and build_request_body
    // reads it after this line.
    std::string model = current_model();
    BodyOptions options{model, current_sampling(), no_thinking};
    json::ordered_json body = build_request_body(options, system, messages, tools);
    if (auto text = json::write_compact(body)) return std::move(*text);
    // Only strings built in memory from bytes that are not UTF-8 get here.
    return body.dump(-1, ' ', false, json::ordered_json::error_handler_t::replace);
}

// Only one of the two credential headers is set: an API key goes in "x-api-key", any other
// credential as a bearer token. The body is copied, so the caller's text is still whole for the
// next attempt.
http::Request ModelClient::attempt_request(const std::string& body, const std::string& key,
                                           bool api_key) const {
    http::Request request;
    request.method = "POST";
    request.url = base_url_ + "/v1/messages";
    request.headers.add("anthropic-version", "2023-06-01");
    request.headers.add("content-type", "application/json");
    if (api_key)
        request.headers.add("x-api-key", key);
    else
        request.headers.add("authorization", "Bearer " + key);
    request.body = body;
    return request;
}

// True when the full delay passed, false when the cancel came first; the caller must then stop
// rather than send again.
awaitable<bool> ModelClient::pause(std::chrono::milliseconds delay, CancelToken& cancel) const {
    using namespace boost::asio::experimental::awaitable_operators;
    // A token cancelled before the wait ends it here, without a timer being started.
    if (cancel.is_cancelled()) co_return false;
    // Named first: g++ 12 mishandles a conditional expression inside co_await.
    awaitable<void> wait = sleeper ? sleeper(delay) : real_sleep(delay);
    // Runs both waits and resumes when one completes, cancelling the other. Index 0 is the left
    // operand, the sleep.
    auto winner = co_await (std::move(wait) || cancel.cancelled());
    co_return winner.index() == 0;
}

// A chunk has three outcomes: an error, an empty value at the end of the body, or bytes to feed. A
// cancel is turned into a normal reply, other read errors into a provider error that discards the
// partial reply.
awaitable<Result<ModelReply>> ModelClient::read_stream(http::Response& response, const OnText& on_text,
                                                       CancelToken& cancel) const {
    ReplyStream stream;
    for (;;) {
        auto chunk = co_await response.next_chunk(&cancel);
        if (!chunk) {
            if (chunk.error().cancelled()) co_return std::move(stream).finish(true);
            co_return std::unexpected(CoreError::provider(chunk.error().text()));
        }
        if (!*chunk) break;  // the body ended: a line without its line feed is dropped
        auto step = CO_TRY(stream.feed(**chunk, on_text));
        // The stream can announce its end before the body does; the rest of the body is then not
        // waited for.
        if (step == ReplyStream::Step::Ended) break;
    }
    co_return std::move(stream).finish(false);
}

awaitable<Result<ModelReply>> ModelClient::stream_reply(std::string_view system,
                                                        const std::vector<Message>& messages,
                                                        const std::vector<ToolSpec>& tools,
                                                        const OnText& on_text, CancelToken& cancel) const {
    // Built once, before the loop, so every attempt sends the same bytes even if set_sampling runs
    // in between.
    const std::string body = request_body(system, messages, tools);
    std::uint32_t attempt = 0;
    bool renewed = false;
    for (;;) {
        ++attempt;
        // Asked again on each pass, so the pass after a renewal picks up the new key. A failure to
        // get a key is returned at once, without a retry.
        auto current = co_await credential_->current_key();
        auto key = CO_TRY(std::move(current));
        bool api_key = co_await credential_->is_api_key();
        auto sent = co_await http_->send(attempt_request(body, key, api_key), cancel);
        if (!sent) {
            if (sent.error().cancelled()) co_return cancelled_reply();
            if (attempt >= kAttempts) co_return std::unexpected(CoreError::provider(sent.error().text()));
            fmt::print(stderr, "note: retrying after a network failure: {}\n", sent.error().text());
            // No response means no headers to take a delay from; the null makes retry_delay use
            // its own back-off.
            if (!co_await pause(retry_delay(nullptr, attempt), cancel)) co_return cancelled_reply();
            continue;
        }
        http::Response response = std::move(*sent);
        const long status = response.status();
        // Nothing after this point is retried: on_text may already have passed on part of the
        // answer, and a second attempt would deliver it twice.
        if (status == 200) co_return co_await read_stream(response, on_text, cancel);
        if (status == 401) {
            // A second 401 ends the call. With one renewal allowed, the loop sends at most
            // kAttempts + 1 = 4 requests.
            if (renewed) {
                std::string text = co_await read_body_text(response);
                co_return std::unexpected(CoreError::provider(
                    fmt::format("the renewed credential was rejected too: {}", error_text(text))));
            }
            auto renewal = co_await credential_->renew();
            if (renewal) {
                renewed = true;
                // Cannot wrap below zero, since the top of the loop has just added one. A 401 on
                // attempt 1 brings it to 0, and the next pass is attempt 1 again.
                --attempt;  // a renewal costs no attempt
                continue;
            }
            std::string text = co_await read_body_text(response);
            co_return std::unexpected(
                CoreError::provider(fmt::format("not signed in, or the credential was revoked: {} — {}",
                                                error_text(text), renewal.error().message())));
        }
        if (status == 402)
            co_return std::unexpected(CoreError::quota_exhausted(co_await read_body_text(response)));
        if (worth_retrying(status)) {
            // With three 503 answers, attempts 1 and 2 wait and loop, and attempt 3 returns the
            // error with "after 3 attempts". A last 429 has its own error kind, which carries the
            // count and not the body.
            if (attempt >= kAttempts) {
                if (status == 429) co_return std::unexpected(CoreError::rate_limited(attempt));
                std::string text = co_await read_body_text(response);
                co_return std::unexpected(CoreError::provider(
                    fmt::format("{} (HTTP {}, after {} attempts)", error_text(text), status, attempt)));
            }
            // Must come before the response is moved away, because the delay is read from its
            // headers.
            std::chrono::milliseconds delay = retry_delay(&response.headers(), attempt);
            { http::Response unread = std::move(response); }  // dropped unread: its connection closes
            if (!co_await pause(delay, cancel)) co_return cancelled_reply();
            continue;
        }
        std::string text = co_await read_body_text(response);
        co_return std::unexpected(CoreError::provider(fmt::format("{} (HTTP {})", error_text(text), status)));
    }
}

}  // namespace trelvin::provider
