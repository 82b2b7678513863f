/*
 * Serves one companion request from start to end. ask_companion cancels the request before it,
 * warms the model up while related_notes_text looks for similar notes on the blocking pool, then
 * streams the reply to the event sink piece by piece and closes with one final event. Two tokens
 * can stop it: its own, held in the shared slot and cancelled by the next request, and the
 * shutdown token, which also silences the final event. CompanionConnections lets successive
 * requests share one HTTP client, so the warm-up and the model call can reuse a connection.
 */
#include "notes/companion.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <mutex>

#include "async/timeout.hpp"
#include "cancel/cancel.hpp"
#include "http/client.hpp"
#include "json/writer.hpp"
#include "notes/links.hpp"
#include "notes/notes_db.hpp"
#include "notes/ollama.hpp"
#include "notes/sql_functions.hpp"
#include "provider/model_client.hpp"
#include "util/chars.hpp"

namespace trelvin::app::notes {
namespace {

namespace core_notes = trelvin::notes;

// Ollama never looks at the key; the client needs one.
constexpr std::string_view kPlaceholderKey = "ollama";

constexpr std::string_view kSources[] = {"ollama"};

// The token of the latest request; replaced, never emptied.
std::mutex g_slot_mutex;
std::shared_ptr<CancelToken> g_slot;

// Cancelling the old token and storing the new one happen under one lock, so of two requests
// starting together the later to lock always cancels the earlier. The caller holds its own
// reference, so its token outlives its replacement in the slot.
std::shared_ptr<CancelToken> take_over_slot() {
    auto token = std::make_shared<CancelToken>();
    std::lock_guard lock(g_slot_mutex);
    if (g_slot) g_slot->cancel();
    g_slot = token;
    return token;
}

// A piece carries its text in delta with done false and error null; the final event carries a null
// delta, done true, and null or a message in error. A sink that throws is ignored, so a failed
// delivery does not break off the request.
void send(events::EventSink* events, std::uint64_t id, json::ordered_json delta, bool done,
          json::ordered_json error) {
    if (!events) return;
    json::ordered_json payload;
    payload["id"] = id;
    payload["delta"] = std::move(delta);
    payload["done"] = done;
    payload["error"] = std::move(error);
    try {
        events->emit(std::string(kCompanionEvent), payload);
    } catch (...) {
    }
}

// A warm-up answer is short and comes at once; read this long and no more,
// so that a finished one leaves its connection for the model call.
constexpr std::size_t kWarmUpBodyCap = 64 * 1024;
constexpr std::chrono::milliseconds kWarmUpDrain{2};

// A generate request without a prompt makes Ollama load the model and answer without writing text;
// keep_alive holds it in memory for 30 minutes. The arguments are taken by value because the
// coroutine is created first and awaited later, when temporaries at the call would be gone.
boost::asio::awaitable<void> warm_up(std::shared_ptr<http::Client> client, std::string url, std::string model,
                                     std::chrono::milliseconds limit) {
    http::Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.add("Content-Type", "application/json");
    json::ordered_json body;
    body["model"] = std::move(model);
    body["keep_alive"] = "30m";
    request.body = json::write_compact(body).value_or("{}");
    request.timeout = limit;
    auto response = co_await client->send(std::move(request));
    // A failed warm-up is not reported: the model call follows anyway and brings its own error.
    if (!response) co_return;
    // The answer is never looked at; one that has not ended by then closes
    // its connection when dropped.
    auto draining = response->read_all(kWarmUpBodyCap);
    auto drained = co_await async::with_timeout(std::move(draining), kWarmUpDrain);
    (void)drained;
}

}  // namespace

// The current client is fetched at each call only to compare certificates; while they match, the
// kept client and its connections are returned. A request still using a replaced client keeps it
// alive through its own shared pointer.
std::shared_ptr<http::Client> CompanionConnections::client() {
    auto fresh = http::http_client();
    std::lock_guard lock(mutex_);
    if (!client_ || client_->options().extra_ca != fresh->options().extra_ca) client_ = std::move(fresh);
    return client_;
}

json::ReadResult<void> read_value(const json::Node& node, CompanionAsk& out) {
    // The word is checked against kSources and then dropped, as CompanionAsk has no field for it;
    // another word fails the whole record.
    auto source = [](const json::Node& n) -> json::ReadResult<void> {
        auto word = json::read_word(n, kSources);
        if (!word) return std::unexpected(word.error());
        return {};
    };
    return json::read_record(
        node, "struct CompanionAsk",
        {json::required("id", out.id), json::required("model", out.model), json::required("vault", out.vault),
         json::required("path", out.path), json::required("text", out.text),
         json::required("paragraph", out.paragraph), json::optional("reading", out.reading),
         json::field_with("source", json::Presence::Required, source),
         json::required("base_url", out.base_url)});
}

// Failures are silent, because related notes are an extra: one before the list of paths is
// complete gives empty text, and one on a single note skips just that note.
std::string related_notes_text(std::string_view vault, std::string_view path) {
    std::string out;
    // Only read: a vault never indexed has no related notes, and asking must
    // not make its index.
    core_notes::register_notes_sql_functions();
    auto conn = sqlite::Connection::open(core_notes::notes_db_file(std::string(vault)), SQLITE_OPEN_READONLY);
    if (!conn) return out;
    sqlite3_busy_timeout(conn->handle(), core_notes::kNotesBusyTimeoutMs);
    // The similar notes alone: the links and mentions are not used here.
    auto similar = conn->prepare(core_notes::kSimilarStatement);
    if (!similar || !similar->bind(1, path) || !similar->bind(2, path)) return out;
    std::vector<std::string> paths;
    for (;;) {
        auto row = similar->step();
        if (!row) return out;
        if (!*row) break;
        paths.emplace_back(similar->column_text(0));
    }
    // The limit counts paths tried, not notes found: with four similar paths whose second has no
    // row, the text holds the first and third, and the fourth is not tried.
    for (std::size_t i = 0; i < paths.size() && i < kRelatedNotes; ++i) {
        const std::string& other = paths[i];
        auto stmt = conn->prepare("SELECT body FROM notes WHERE path = ?");
        if (!stmt || !stmt->bind(1, std::string_view(other))) continue;
        auto row = stmt->step();
        if (!row || !*row) continue;
        out += "\n### " + other + "\n" + util::take_chars(stmt->column_text(0), kRelatedChars) + "\n";
    }
    return out;
}

// Without related notes a "(none yet)" line stands under their header. The paragraph is used only
// when writing; it is sent whole beside the note, so it reaches the model even when it lies past
// the note's cut.
std::string companion_message(const CompanionAsk& ask, std::string related) {
    if (related.empty()) related = "\n(none yet)";
    const std::string note = util::take_chars(ask.text, ask.reading ? kReadingNoteChars : kWritingNoteChars);
    constexpr std::string_view kRelatedHeader =
        "\n\n--- related notes from the same vault (reference only; their language does not set yours) ---";
    if (ask.reading)
        return "The writer opened this document to read it; they are not writing. In its language, say in at "
               "most three short bullets: what it is, the one or two facts in it that matter most, and "
               "whether it connects to a related note below. Under 60 words.\n\nDocument: " +
               ask.path + "\n\n--- the document ---\n" + note + std::string(kRelatedHeader) + related;
    return "Note: " + ask.path + "\n\n--- the note so far ---\n" + note +
           "\n\n--- the paragraph being written now ---\n" + ask.paragraph + std::string(kRelatedHeader) +
           related;
}

boost::asio::awaitable<void> ask_companion(async::Runtime& runtime, CompanionAsk ask,
                                           std::shared_ptr<events::EventSink> events, CompanionLimits limits,
                                           std::shared_ptr<CancelToken> shutdown,
                                           std::shared_ptr<CompanionConnections> connections) {
    // Taken before the first wait, so the older request is cancelled at once and not after this
    // one's warm-up.
    auto token = take_over_slot();

    auto client =
        provider::ModelClient::new_with_api_key(ask.base_url, std::string(kPlaceholderKey), ask.model);
    client.set_sampling({0.7, 700});
    // Must come before client.http() is read below, so that the warm-up goes out on the same
    // connections as the model call.
    if (connections) client.use_http(connections->client());

    // The lookup is local and needs nothing from the server, so it runs while
    // the warm-up is in flight; the model call still waits for both.
    auto warming = async::with_timeout(
        warm_up(client.http(), ollama_url(ask.base_url, "/api/generate"), ask.model, limits.warm_up),
        limits.warm_up);
    auto lookup = runtime.run_blocking(
        [vault = ask.vault, path = ask.path] { return related_notes_text(vault, path); });
    using namespace boost::asio::experimental::awaitable_operators;
    // Element 0 is the warm-up's result, ignored even when it timed out; element 1 is the lookup's
    // text.
    auto together = co_await (std::move(warming) && std::move(lookup));
    std::string related = std::move(std::get<1>(together));

    provider::Message message;
    message.role = provider::Role::User;
    message.content.push_back(provider::Text{companion_message(ask, std::move(related))});
    const std::vector<provider::Message> messages{std::move(message)};
    const std::vector<provider::ToolSpec> tools;
    const std::uint64_t id = ask.id;
    events::EventSink* sink = events.get();
    // The raw sink pointer stays valid because this coroutine's frame holds the shared pointer
    // until the stream has ended.
    const provider::OnText on_text = [sink, id](std::string_view piece) {
        send(sink, id, json::ordered_json(std::string(piece)), false, nullptr);
    };
    auto streaming = client.stream_reply(kCompanionSystemPrompt, messages, tools, on_text, *token);
    auto bounded = async::with_timeout(std::move(streaming), limits.call);
    // Without a shutdown token a fresh one that nobody cancels stands in, so the race below needs
    // no second form.
    if (!shutdown) shutdown = std::make_shared<CancelToken>();
    auto quitting = shutdown->cancelled();
    // Whichever side ends first cancels the other. The token is tested as well as the index, since
    // a quit can arrive just as the call finishes.
    auto raced = co_await (std::move(bounded) || std::move(quitting));
    // At quit the call is dropped and nothing more goes to the windows.
    if (raced.index() == 1 || shutdown->is_cancelled()) {
        token->cancel();
        co_return;
    }
    auto& outcome = std::get<0>(raced);

    // The outcome has two layers: the outer one is empty when the time limit struck, the inner one
    // holds the call's own error. Null is left for success.
    json::ordered_json error = nullptr;
    if (!outcome)
        error = std::string(kCompanionTooLong);
    else if (!*outcome)
        error = outcome->error().message();
    // A request that a newer one has cancelled sends no final event, so its end is not mistaken
    // for the newer one's.
    if (!token->is_cancelled()) send(sink, id, nullptr, true, std::move(error));
}

}  // namespace trelvin::app::notes
