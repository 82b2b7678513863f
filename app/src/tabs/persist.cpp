#include "tabs/persist.hpp"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "error/try.hpp"
#include "session/queries_async.hpp"
#include "session/routing_header.hpp"
#include "session/search_text.hpp"
#include "session/store.hpp"
#include "sessions/manager.hpp"
#include "sessions/rail.hpp"
#include "tabs/stored_messages.hpp"
#include "tabs/turn_accounting.hpp"
#include "util/notices.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::tabs {

namespace {

constexpr std::string_view kStartConversation =
    "INSERT INTO sessions (title, folder, agent) VALUES (?, ?, ?) RETURNING id";
constexpr std::string_view kStoreMessage = "INSERT INTO messages (session_id, payload) VALUES (?, ?)";
constexpr std::string_view kIndexMessage = "INSERT INTO chat_fts (body, session_id) VALUES (?, ?)";
constexpr std::string_view kDropStreamed = "DELETE FROM messages WHERE id = ? AND session_id = ?";
constexpr std::string_view kRewriteStreamed =
    "UPDATE messages SET payload = ? WHERE id = ? AND session_id = ? RETURNING id";
constexpr std::string_view kStoreStreamed =
    "INSERT INTO messages (session_id, payload) VALUES (?, ?) RETURNING id";

// Said in the window in place of sessions::kHistoryNotSavedNotice once
// saving works again.
constexpr std::string_view kHistorySavedAgainNotice = "history-saved-again";

// Only the first failure of the process reaches the window.
std::atomic<bool> g_reported{false};

void report(TabServices& services, const std::string& sentence) {
    std::fprintf(stderr, "warning: %s\n", sentence.c_str());
    if (g_reported.exchange(true)) return;
    services.events().emit(std::string(kPersistErrorEvent),
                           json::ordered_json("This conversation is no longer being saved — " + sentence));
}

// What the list of stored conversations shows beside the title.
struct Beginning {
    std::string title;
    std::optional<std::string> folder;
    std::string agent;
};

Result<std::int64_t> start_conversation(session::Pool& pool, const Beginning& start) {
    return pool.with([&](sqlite::Connection& conn) -> Result<std::int64_t> {
        sqlite::Statement stmt = TRY(conn.prepare(kStartConversation));
        TRY_VOID(stmt.bind(1, std::string_view(start.title)));
        TRY_VOID(stmt.bind(2, start.folder));
        TRY_VOID(stmt.bind(3, std::string_view(start.agent)));
        const bool row = TRY(stmt.step());
        if (!row) return std::unexpected(CoreError::database("no id returned"));
        return stmt.column_int64(0);
    });
}

Result<void> store_message(session::Pool& pool, std::int64_t id, const std::string& payload,
                           const std::string& search, std::optional<std::int64_t> replaces) {
    return pool.with([&](sqlite::Connection& conn) -> Result<void> {
        // The message and its search entry in one commit: one journal and
        // one sync instead of two, and never a message the search misses.
        sqlite::Transaction tx = TRY(sqlite::Transaction::begin(conn));
        // The answer's streamed copy leaves as the whole answer comes, in
        // the same commit: never both, never neither.
        if (replaces) {
            sqlite::Statement drop = TRY(conn.prepare(kDropStreamed));
            TRY_VOID(drop.bind(1, *replaces));
            TRY_VOID(drop.bind(2, id));
            TRY_VOID(drop.run());
        }
        sqlite::Statement stmt = TRY(conn.prepare(kStoreMessage));
        TRY_VOID(stmt.bind(1, id));
        TRY_VOID(stmt.bind(2, std::string_view(payload)));
        TRY_VOID(stmt.run());
        if (!search.empty()) {
            sqlite::Statement index = TRY(conn.prepare(kIndexMessage));
            TRY_VOID(index.bind(1, std::string_view(search)));
            TRY_VOID(index.bind(2, id));
            TRY_VOID(index.run());
        }
        return tx.commit();
    });
}

// Writes the streamed copy of an answer: over its row when it has one,
// else (or when the row has gone) as a new row. Gives the row.
Result<std::int64_t> store_streamed(session::Pool& pool, std::int64_t id, std::optional<std::int64_t> row,
                                    const std::string& payload) {
    return pool.with([&](sqlite::Connection& conn) -> Result<std::int64_t> {
        if (row) {
            sqlite::Statement stmt = TRY(conn.prepare(kRewriteStreamed));
            TRY_VOID(stmt.bind(1, std::string_view(payload)));
            TRY_VOID(stmt.bind(2, *row));
            TRY_VOID(stmt.bind(3, id));
            const bool found = TRY(stmt.step());
            if (found) return *row;
        }
        sqlite::Statement stmt = TRY(conn.prepare(kStoreStreamed));
        TRY_VOID(stmt.bind(1, id));
        TRY_VOID(stmt.bind(2, std::string_view(payload)));
        const bool stored = TRY(stmt.step());
        if (!stored) return std::unexpected(CoreError::database("no id returned"));
        return stmt.column_int64(0);
    });
}

// Jobs for the blocking pool, built outside the coroutine (g++ 12 mishandles
// init-captures inside coroutines).
auto start_job(std::shared_ptr<session::Pool> pool, Beginning start) {
    return [pool = std::move(pool), start = std::move(start)] { return start_conversation(*pool, start); };
}

auto store_job(std::shared_ptr<session::Pool> pool, std::int64_t id, std::string payload, std::string search,
               std::optional<std::int64_t> replaces) {
    return [pool = std::move(pool), id, payload = std::move(payload), search = std::move(search), replaces] {
        return store_message(*pool, id, payload, search, replaces);
    };
}

auto streamed_job(std::shared_ptr<session::Pool> pool, std::int64_t id, std::optional<std::int64_t> row,
                  std::string payload) {
    return [pool = std::move(pool), id, row, payload = std::move(payload)] {
        return store_streamed(*pool, id, row, payload);
    };
}

}  // namespace

std::string_view without_looking_at(std::string_view text) {
    constexpr std::string_view kOpen = "\n\n<looking_at note=\"";
    constexpr std::string_view kClose = "</looking_at>";
    if (!text.ends_with(kClose)) return text;
    const auto at = text.rfind(kOpen);
    return at == std::string_view::npos ? text : text.substr(0, at);
}

std::string title_rule(std::string_view source) {
    return util::take_chars(without_looking_at(session::strip_routing_header(source)), kTitleChars);
}

namespace {

std::atomic<std::int64_t> g_retry_ms{30'000};

// The message at `at` is stored, or lost for good (which keeps the streamed
// copy, if it has one): the copy is no longer its to replace.
void settle_streamed(sessions::Conversation& conversation, std::size_t at) {
    if (conversation.replaces_streamed != at) return;
    conversation.replaces_streamed.reset();
    conversation.streamed_row.reset();
}

void say_unsaved(const std::string& text, const std::string& db) {
    util::tell_person(std::string(sessions::kHistoryNotSavedNotice), text, db);
}

// Saving works again: the banner that said it did not (here or at start)
// goes, and the person is told.
void say_saving_again() {
    if (!util::notice_told(sessions::kHistoryNotSavedNotice)) return;
    std::fputs("note: conversation history is being saved again\n", stderr);
    util::tell_person_instead(std::string(sessions::kHistoryNotSavedNotice),
                              std::string(kHistorySavedAgainNotice),
                              "Conversation history is being saved again.");
}

// Stores the tab's unsaved messages in order, starting its stored
// conversation first when it has none. Gives the sentence of the failure
// that stopped it, if one did: a failure that may pass keeps the message
// and those after it for the next try; any other loses that message alone,
// as the store would never take it.
boost::asio::awaitable<std::optional<std::string>> store_unsaved(async::Runtime& runtime,
                                                                 const session::SessionStore& store,
                                                                 sessions::Session& tab,
                                                                 sessions::Conversation& conversation) {
    std::optional<std::string> failure;
    conversation.unsaved = std::min(conversation.unsaved, conversation.messages.size());
    if (conversation.unsaved == 0) co_return failure;
    if (!conversation.id) {
        Beginning start;
        {
            auto state = co_await tab.state.read();
            start.title = state->title;
            if (state->remote)
                start.folder = state->remote->host + ":" + state->remote->path;
            else if (state->space)
                start.folder = util::from_utf8_lossy(state->space->string());
            start.agent = state->acp_agent.value_or(std::string(kDefaultAgent));
        }
        if (start.title == kNewSessionTitle) start.title = conversation.title_source;
        start.title = title_rule(start.title);
        auto job = start_job(store.pool, std::move(start));
        auto started = co_await runtime.run_blocking(std::move(job));
        if (!started) {
            if (!session::is_passing_failure(started.error())) conversation.unsaved = 0;
            co_return "could not start a stored conversation: " + started.error().message();
        }
        conversation.id = *started;
        conversation.title_source.clear();
        // Renames, turn records and resuming find the conversation through
        // the tab's saved_id (lock order: conversation, then state).
        auto state = co_await tab.state.write();
        state->saved_id = *started;
    }
    while (conversation.unsaved > 0) {
        const std::size_t at = conversation.messages.size() - conversation.unsaved;
        const provider::Message& message = conversation.messages[at];
        std::string payload;
        if (auto written = write_stored_message(message, payload); !written) {
            --conversation.unsaved;
            settle_streamed(conversation, at);
            failure = "could not save a message: " + written.error().message();
            continue;
        }
        std::string search = store.search_index ? session::message_search_text(payload) : std::string();
        std::optional<std::int64_t> replaces;
        if (conversation.replaces_streamed == at) replaces = conversation.streamed_row;
        auto job = store_job(store.pool, *conversation.id, std::move(payload), std::move(search), replaces);
        auto stored = co_await runtime.run_blocking(std::move(job));
        if (!stored) {
            if (session::is_passing_failure(stored.error()))
                co_return "could not save a message: " + stored.error().message();
            --conversation.unsaved;
            settle_streamed(conversation, at);
            failure = "could not save a message: " + stored.error().message();
            continue;
        }
        --conversation.unsaved;
        settle_streamed(conversation, at);
    }
    conversation.let_go_earlier();
    co_return failure;
}

// Tries the tab's unsaved messages again on a timer until they are stored,
// the tab is closed or the tries run out (a day of them), so a turn that
// finished on a full disk is kept once there is room, without a next message.
boost::asio::awaitable<void> retry_unsaved(async::Runtime& runtime, session::SessionStore store,
                                           std::weak_ptr<sessions::Session> weak) {
    constexpr int kTries = 2880;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (int attempt = 0; attempt < kTries; ++attempt) {
        timer.expires_after(std::chrono::milliseconds(g_retry_ms.load()));
        co_await timer.async_wait(boost::asio::use_awaitable);
        auto tab = weak.lock();
        if (!tab) co_return;
        auto conversation = co_await tab->conversation.lock();
        auto failure = co_await store_unsaved(runtime, store, *tab, *conversation);
        if (conversation->unsaved == 0) {
            conversation->retrying = false;
            if (!failure) say_saving_again();
            co_return;
        }
    }
    if (auto tab = weak.lock()) {
        auto conversation = co_await tab->conversation.lock();
        conversation->retrying = false;
    }
}

}  // namespace

void set_unsaved_retry_interval(std::chrono::milliseconds interval) { g_retry_ms.store(interval.count()); }

namespace {

// Appends and stores the message; true when this started the tab's stored
// conversation.
boost::asio::awaitable<bool> persist_one(TabServices& services, sessions::Session& tab,
                                         provider::Message message, std::string first_prompt,
                                         bool replaces_stream) {
    auto& manager = services.manager();
    const auto store = co_await sessions::history_store(manager, tab);
    // The handle a retry holds weakly, found before the conversation's lock
    // is taken: never the tabs' lock under it.
    std::weak_ptr<sessions::Session> self;
    if (store) self = co_await sessions::find_session(manager, tab.id);
    auto conversation = co_await tab.conversation.lock();
    conversation->messages.push_back(message);
    if (!store) co_return false;
    if (replaces_stream && conversation->streamed_row && !conversation->replaces_streamed)
        conversation->replaces_streamed = conversation->messages.size() - 1;
    ++conversation->unsaved;
    const bool had_id = conversation->id.has_value();
    if (!had_id && conversation->title_source.empty()) conversation->title_source = std::move(first_prompt);
    auto failure = co_await store_unsaved(manager.runtime(), *store, tab, *conversation);
    const bool started = !had_id && conversation->id.has_value();
    if (!failure) {
        if (conversation->unsaved == 0) say_saving_again();
        co_return started;
    }
    report(services, *failure);
    const std::string db = store->pool->path().string();
    if (conversation->unsaved == 0) {
        // Lost for good: the store would never take it.
        say_unsaved(fmt::format("A message of a conversation was not saved: {}.", *failure), db);
        co_return started;
    }
    say_unsaved(fmt::format("Conversation history is not being saved: {}. Trelvin keeps the messages and "
                            "stores them once it can write again.",
                            *failure),
                db);
    if (conversation->retrying || self.expired()) co_return started;
    conversation->retrying = true;
    manager.runtime().spawn(retry_unsaved(manager.runtime(), *store, self));
    co_return started;
}

boost::asio::awaitable<void> persist(TabServices& services, sessions::Session& tab, provider::Message message,
                                     std::string first_prompt, bool replaces_stream) {
    // The tab's record names its stored conversation from the first stored
    // message on, so a crash mid-turn leaves the two linked. Saved with no
    // conversation lock held: the rail takes the tabs' lock.
    const bool started =
        co_await persist_one(services, tab, std::move(message), std::move(first_prompt), replaces_stream);
    if (started) co_await sessions::save_rail(services.manager());
}

}  // namespace

boost::asio::awaitable<void> persist_messages(TabServices& services, sessions::Session& tab,
                                              provider::Message message, std::string first_prompt) {
    co_await persist(services, tab, std::move(message), std::move(first_prompt), false);
}

boost::asio::awaitable<void> persist_reply(TabServices& services, sessions::Session& tab,
                                           provider::Message message, std::string first_prompt) {
    co_await persist(services, tab, std::move(message), std::move(first_prompt), true);
}

boost::asio::awaitable<bool> store_streamed_reply(async::Runtime& runtime, sessions::Session& tab,
                                                  const session::SessionStore& store,
                                                  const provider::Message& message,
                                                  const std::function<bool()>& streaming) {
    auto conversation = co_await tab.conversation.lock();
    if (!streaming()) co_return false;
    // Behind messages still waiting for room, or before the prompt is
    // stored, the copy would come out of order: the whole answer is stored
    // at the turn's end as before.
    if (!conversation->id || conversation->unsaved > 0 || conversation->replaces_streamed) co_return false;
    std::string payload;
    if (!write_stored_message(message, payload)) co_return false;
    auto job = streamed_job(store.pool, *conversation->id, conversation->streamed_row, std::move(payload));
    auto stored = co_await runtime.run_blocking(std::move(job));
    if (!stored) {
        std::fprintf(stderr, "warning: could not keep a streaming answer: %s\n",
                     stored.error().message().c_str());
        co_return false;
    }
    conversation->streamed_row = *stored;
    co_return true;
}

boost::asio::awaitable<void> title_from_prompt(sessions::Session& tab, std::string_view prompt) {
    std::string title = title_rule(prompt);
    auto state = co_await tab.state.write();
    if (state->title == kNewSessionTitle) state->title = std::move(title);
}

namespace {

// Holds the services weakly: they hold, through the approvals registry and
// the channels, what holds this.
class ServiceTabMessages final : public sessions::TabMessages {
public:
    explicit ServiceTabMessages(std::weak_ptr<TabServices> services) : services_(std::move(services)) {}
    boost::asio::awaitable<void> persist_messages(sessions::Session& tab, provider::Message message,
                                                  std::string first_prompt) override {
        if (auto services = services_.lock())
            co_await tabs::persist_messages(*services, tab, std::move(message), std::move(first_prompt));
    }

private:
    std::weak_ptr<TabServices> services_;
};

}  // namespace

std::shared_ptr<sessions::TabMessages> tab_messages(std::weak_ptr<TabServices> services) {
    return std::make_shared<ServiceTabMessages>(std::move(services));
}

}  // namespace trelvin::app::tabs
