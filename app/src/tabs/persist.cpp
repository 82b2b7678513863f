#include "tabs/persist.hpp"

#include <atomic>
#include <cstdio>
#include <optional>
#include <utility>

#include "error/try.hpp"
#include "session/queries_async.hpp"
#include "session/routing_header.hpp"
#include "session/search_text.hpp"
#include "sessions/manager.hpp"
#include "tabs/stored_messages.hpp"
#include "tabs/turn_accounting.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::tabs {

namespace {

constexpr std::string_view kStartConversation =
    "INSERT INTO sessions (title, folder, agent) VALUES (?, ?, ?) RETURNING id";
constexpr std::string_view kStoreMessage = "INSERT INTO messages (session_id, payload) VALUES (?, ?)";
constexpr std::string_view kIndexMessage = "INSERT INTO chat_fts (body, session_id) VALUES (?, ?)";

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
                           const std::string& search) {
    return pool.with([&](sqlite::Connection& conn) -> Result<void> {
        // The message and its search entry in one commit: one journal and
        // one sync instead of two, and never a message the search misses.
        sqlite::Transaction tx = TRY(sqlite::Transaction::begin(conn));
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

// Jobs for the blocking pool, built outside the coroutine (g++ 12 mishandles
// init-captures inside coroutines).
auto start_job(std::shared_ptr<session::Pool> pool, Beginning start) {
    return [pool = std::move(pool), start = std::move(start)] { return start_conversation(*pool, start); };
}

auto store_job(std::shared_ptr<session::Pool> pool, std::int64_t id, std::string payload,
               std::string search) {
    return [pool = std::move(pool), id, payload = std::move(payload), search = std::move(search)] {
        return store_message(*pool, id, payload, search);
    };
}

}  // namespace

std::string title_rule(std::string_view source) {
    return util::take_chars(session::strip_routing_header(source), kTitleChars);
}

provider::Message text_message(provider::Role role, std::string text) {
    provider::Message message;
    message.role = role;
    message.content.push_back(provider::Text{std::move(text)});
    return message;
}

boost::asio::awaitable<void> persist_messages(TabServices& services, sessions::Session& tab,
                                              provider::Message message, std::string first_prompt) {
    auto& manager = services.manager();
    const auto store = co_await sessions::history_store(manager, tab);
    auto conversation = co_await tab.conversation.lock();
    conversation->messages.push_back(message);
    if (!store) co_return;

    if (!conversation->id) {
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
        if (start.title == kNewSessionTitle) start.title = std::move(first_prompt);
        start.title = title_rule(start.title);
        auto job = start_job(store->pool, std::move(start));
        auto started = co_await manager.runtime().run_blocking(std::move(job));
        if (!started) {
            report(services, "could not start a stored conversation: " + started.error().message());
            co_return;
        }
        conversation->id = *started;
        // Renames, turn records and resuming find the conversation through
        // the tab's saved_id (lock order: conversation, then state).
        auto state = co_await tab.state.write();
        state->saved_id = *started;
    }

    std::string payload;
    if (auto written = write_stored_message(message, payload); !written) {
        report(services, "could not save a message: " + written.error().message());
        co_return;
    }
    std::string search = store->search_index ? session::message_search_text(payload) : std::string();
    auto job = store_job(store->pool, *conversation->id, std::move(payload), std::move(search));
    auto stored = co_await manager.runtime().run_blocking(std::move(job));
    if (!stored) report(services, "could not save a message: " + stored.error().message());
}

boost::asio::awaitable<void> title_from_prompt(sessions::Session& tab, std::string_view prompt) {
    std::string title = title_rule(prompt);
    auto state = co_await tab.state.write();
    if (state->title == kNewSessionTitle) state->title = std::move(title);
}

}  // namespace trelvin::app::tabs
