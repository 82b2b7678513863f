#include "tabs/usage_stats.hpp"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "error/try.hpp"
#include "session/queries_async.hpp"
#include "sqlite/sqlite.hpp"
#include "tabs/saved_chats.hpp"
#include "tabs/stored_messages.hpp"

namespace trelvin::app::tabs {

namespace asio = boost::asio;
using json::ordered_json;

namespace {

constexpr const char* kTurnTotals =
    "SELECT COALESCE(SUM(input_tokens + cache_read_tokens + cache_write_tokens), 0) AS i, "
    "COALESCE(SUM(output_tokens), 0) AS o FROM turns WHERE session_id = ?";
constexpr const char* kSessionCounters = "SELECT input_tokens, output_tokens FROM sessions WHERE id = ?";
// usage_by_model is never filled: the recorded turns are what holds tokens
// per model.
constexpr const char* kModelUsage =
    "SELECT t.session_id, s.title, t.provider, t.model, "
    "SUM(t.input_tokens + t.cache_read_tokens + t.cache_write_tokens), SUM(t.output_tokens) "
    "FROM turns t JOIN sessions s ON s.id = t.session_id "
    "GROUP BY t.session_id, t.provider, t.model ORDER BY t.provider, t.model, t.session_id DESC";

struct Totals {
    std::int64_t input = 0;
    std::int64_t output = 0;
};

Result<Totals> conversation_totals(session::Pool& pool, std::int64_t id) {
    return pool.with([&](sqlite::Connection& c) -> Result<Totals> {
        auto turns = TRY(c.prepare(kTurnTotals));
        TRY_VOID(turns.bind(1, id));
        Totals totals;
        if (TRY(turns.step())) totals = {turns.column_int64(0), turns.column_int64(1)};
        if (totals.input != 0 || totals.output != 0) return totals;
        auto counters = TRY(c.prepare(kSessionCounters));
        TRY_VOID(counters.bind(1, id));
        if (!TRY(counters.step()))
            return std::unexpected(CoreError::database("no stored conversation has that id"));
        return Totals{counters.column_int64(0), counters.column_int64(1)};
    });
}

Result<ordered_json> model_usage(session::Pool& pool) {
    return pool.with([&](sqlite::Connection& c) -> Result<ordered_json> {
        auto stmt = TRY(c.prepare(kModelUsage));
        ordered_json list = ordered_json::array();
        while (TRY(stmt.step())) {
            ordered_json row = ordered_json::object();
            row["session_id"] = stmt.column_int64(0);
            row["title"] = std::string(stmt.column_text(1));
            row["provider"] = std::string(stmt.column_text(2));
            row["model"] = std::string(stmt.column_text(3));
            row["input"] = stmt.column_int64(4);
            row["output"] = stmt.column_int64(5);
            list.push_back(std::move(row));
        }
        return list;
    });
}

// What a turn recorded without its tab is answered with.
struct ShownBy {
    std::string agent_name;
    std::string group;
    std::optional<std::string> branch;
};

}  // namespace

asio::awaitable<UsageAnswer> session_usage(sessions::SessionsManager& manager, std::int64_t id) {
    if (!manager.store) co_return std::unexpected(std::string(kHistoryUnavailable));
    auto read = [id](session::Pool& pool) { return conversation_totals(pool, id); };
    auto totals = co_await session::on_pool(manager.runtime(), manager.store->pool, std::move(read));
    if (!totals) co_return std::unexpected(totals.error().message());
    ordered_json out = ordered_json::object();
    out["input"] = totals->input;
    out["output"] = totals->output;
    co_return out;
}

asio::awaitable<UsageAnswer> usage_breakdown(sessions::SessionsManager& manager) {
    if (!manager.store) co_return ordered_json::array();
    auto read = [](session::Pool& pool) { return model_usage(pool); };
    auto rows = co_await session::on_pool(manager.runtime(), manager.store->pool, std::move(read));
    if (!rows) co_return std::unexpected(rows.error().message());
    co_return std::move(*rows);
}

asio::awaitable<UsageAnswer> turn_stats(sessions::SessionsManager& manager, std::int64_t since_ms) {
    if (!manager.store) co_return ordered_json::array();
    auto turns_or =
        co_await session::list_turns(manager.runtime(), manager.store->pool, since_ms, std::nullopt);
    if (!turns_or) co_return std::unexpected(turns_or.error().message());
    std::vector<session::TurnStat> turns = std::move(*turns_or);

    // The later tab in rail order wins when two show one conversation.
    std::map<std::int64_t, ShownBy> shown;
    for (const sessions::SessionPtr& tab : co_await sessions::list_sessions(manager)) {
        auto state = co_await tab->state.read();
        if (state->saved_id) shown[*state->saved_id] = {state->agent_name, state->group, state->auto_branch};
    }
    for (session::TurnStat& turn : turns) {
        if (turn.tab || !turn.session_id) continue;
        auto it = shown.find(*turn.session_id);
        if (it == shown.end()) continue;
        turn.tab = it->second.agent_name;
        turn.project = it->second.group;
        turn.branch = it->second.branch;
    }
    co_return turn_stats_json(turns);
}

}  // namespace trelvin::app::tabs
