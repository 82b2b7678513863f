/*
 * Runs fixed SQL over the stored sessions and turns the rows into plain records. The functions
 * borrow the connection through Pool::with, prepare and bind inside the lambda, and step until the
 * rows run out. The statement is local to that lambda, so it is gone before the lease ends, and
 * the results own their data. Turns take an extra step: read_turn fills cost and cache savings
 * from the model price table where the row has none.
 */
#include "session/queries.hpp"

#include <algorithm>
#include <limits>

#include "error/try.hpp"
#include "json/reader.hpp"
#include "provider/prices.hpp"
#include "util/text.hpp"

namespace trelvin::session {
namespace {

// A NULL parameter switches its filter off, so one statement serves all four combinations of time
// and session. The LEFT JOIN keeps turns whose session row is missing or whose session_id is NULL;
// their title is then NULL.
constexpr std::string_view kListTurns =
    "SELECT t.session_id, t.agent, t.provider, t.model, t.started_ms, t.ms, t.input_tokens, t.output_tokens, "
    "t.cache_read_tokens, t.cache_write_tokens, t.cost, t.saved_read, t.saved_write, t.saved_usd, t.tools, "
    "t.ok, t.tab, t.project, t.branch, s.title FROM turns t LEFT JOIN sessions s ON s.id = t.session_id "
    "WHERE (?1 IS NULL OR t.started_ms >= ?1) AND (?2 IS NULL OR t.session_id = ?2) ORDER BY t.started_ms";
constexpr std::string_view kListSavedFilters =
    "SELECT id, name, body FROM saved_filters WHERE connection = ? AND table_name = ? ORDER BY id";
constexpr std::string_view kListSavedQueries =
    "SELECT id, name, sql_text FROM saved_queries WHERE connection = ? ORDER BY id DESC";
constexpr std::string_view kInsertSaving =
    "INSERT INTO savings (at_ms, session_id, kind, before, after) VALUES (?, ?, ?, ?, ?)";
// The two-argument MAX is per row: 100 to 40 cuts 60, while 40 to 100 cuts 0 instead of lowering
// the sum. A row with a NULL size gives NULL, which SUM skips, yet COUNT(*) still counts it.
// COALESCE turns the sum of a kind with only such rows into 0.
constexpr std::string_view kSavingsSummary =
    "SELECT kind, COUNT(*) AS n, COALESCE(SUM(MAX(before - after, 0)), 0) AS cut FROM savings WHERE at_ms >= "
    "?1 AND (?2 IS NULL OR session_id = ?2) GROUP BY kind ORDER BY kind";
// strftime yields text in whole seconds, hence the cast here and the factor of 1000 in
// last_message_time.
constexpr std::string_view kLastMessageTime =
    "SELECT CAST(strftime('%s', MAX(created_at)) AS INTEGER) AS at FROM messages WHERE session_id = ?";
// EXISTS rather than a join, so a session with many matching messages still appears once. The
// first EXISTS drops sessions without messages even when their title matches.
constexpr std::string_view kSearchSessions =
    "SELECT s.id, s.title FROM sessions s WHERE EXISTS (SELECT 1 FROM messages m WHERE m.session_id = s.id) "
    "AND (s.title LIKE ?1 OR EXISTS ( SELECT 1 FROM messages m WHERE m.session_id = s.id AND m.payload LIKE "
    "?1)) ORDER BY s.id DESC";
// The newest message is the one with the highest id: one step down the
// (session_id, id) index, however long the conversation.
constexpr std::string_view kChatFacts =
    "SELECT s.folder, s.agent, (SELECT CAST(strftime('%s', m.created_at) AS INTEGER) FROM messages m WHERE "
    "m.session_id = s.id ORDER BY m.id DESC LIMIT 1) FROM sessions s WHERE s.id = ?";
constexpr std::string_view kLoadMessages = "SELECT payload FROM messages WHERE session_id = ? ORDER BY id";
constexpr std::string_view kSetSessionTitle = "UPDATE sessions SET title = ? WHERE id = ?";

// Column positions of kListTurns.
enum TurnColumn {
    // Enumerators count from 0 and must stay in step with the SELECT list: a column added in the
    // middle there needs its name at the same place here, or the later fields read the wrong
    // column.
    kSessionId,
    kAgent,
    kProvider,
    kModel,
    kStartedMs,
    kMs,
    kInput,
    kOutput,
    kCacheRead,
    kCacheWrite,
    kCost,
    kSavedRead,
    kSavedWrite,
    kSavedUsd,
    kTools,
    kOk,
    kTab,
    kProject,
    kBranch,
    kTitle,
};

// None for a model without a price, so an unknown cost stays distinct from a cost of zero. The
// token counts are passed by position.
std::optional<double> derived_cost(const TurnStat& t) {
    auto price = provider::model_price(t.model);
    if (!price) return std::nullopt;
    return provider::cost_usd(*price, {t.input, t.output, t.cache_read, t.cache_write});
}

// The cache factors are relative to the plain input price. With factors 0.1 for reads and 1.25 for
// writes, 1,000,000 tokens read save 900,000 and 100,000 written add 25,000; at 3 dollars per
// million input tokens the net is 875,000 * 3 / 1,000,000 = 2.625 dollars. The result is negative
// when the writes cost more than the reads save. None without a price or cache factors.
std::optional<CacheSavings> derived_savings(const TurnStat& t) {
    auto price = provider::model_price(t.model);
    if (!price || !price->cache) return std::nullopt;
    CacheSavings s;
    s.read = (1.0 - price->cache->read) * static_cast<double>(t.cache_read);
    s.write = (price->cache->write - 1.0) * static_cast<double>(t.cache_write);
    s.usd = (s.read - s.write) * price->input / 1'000'000.0;
    return s;
}

TurnStat read_turn(const sqlite::Statement& row) {
    TurnStat t;
    t.session_id = row.column_optional_int64(kSessionId);
    t.agent = row.column_text(kAgent);
    t.provider = row.column_text(kProvider);
    t.model = row.column_text(kModel);
    t.started_ms = row.column_int64(kStartedMs);
    t.ms = row.column_int64(kMs);
    t.input = row.column_int64(kInput);
    t.output = row.column_int64(kOutput);
    t.cache_read = row.column_int64(kCacheRead);
    t.cache_write = row.column_int64(kCacheWrite);
    t.cost = row.column_optional_double(kCost);
    auto saved_read = row.column_optional_double(kSavedRead);
    auto saved_write = row.column_optional_double(kSavedWrite);
    auto saved_usd = row.column_optional_double(kSavedUsd);
    // All three or none: a partly stored set is dropped here and derived as a whole below, so
    // stored and derived figures never mix.
    if (saved_read && saved_write && saved_usd) t.saved = CacheSavings{*saved_read, *saved_write, *saved_usd};
    // Only another program could store a count outside u32; keep it in range.
    t.tools = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(row.column_int64(kTools), 0, std::numeric_limits<std::uint32_t>::max()));
    t.ok = row.column_int64(kOk) != 0;
    t.tab = row.column_optional_text(kTab);
    t.project = row.column_optional_text(kProject);
    t.branch = row.column_optional_text(kBranch);
    t.title = row.column_optional_text(kTitle);
    // These come after the fields above because they compute from the model and token counts
    // already in t. Stored values win over derived ones.
    if (!t.cost) t.cost = derived_cost(t);
    if (!t.saved) t.saved = derived_savings(t);
    return t;
}

}  // namespace

Result<std::vector<TurnStat>> list_turns(Pool& pool, std::optional<std::int64_t> since_ms,
                                         std::optional<std::int64_t> session_id) {
    // The lease lasts for the whole lambda, so other users of the pool wait until the last row has
    // been read.
    return pool.with([&](sqlite::Connection& conn) -> Result<std::vector<TurnStat>> {
        sqlite::Statement stmt = TRY(conn.prepare(kListTurns));
        TRY_VOID(stmt.bind(1, since_ms));
        TRY_VOID(stmt.bind(2, session_id));
        std::vector<TurnStat> turns;
        while (TRY(stmt.step())) turns.push_back(read_turn(stmt));
        return turns;
    });
}

Result<std::vector<SavedFilter>> list_saved_filters(Pool& pool, std::string_view connection,
                                                    std::string_view table) {
    return pool.with([&](sqlite::Connection& conn) -> Result<std::vector<SavedFilter>> {
        sqlite::Statement stmt = TRY(conn.prepare(kListSavedFilters));
        TRY_VOID(stmt.bind(1, connection));
        TRY_VOID(stmt.bind(2, table));
        std::vector<SavedFilter> filters;
        while (TRY(stmt.step())) {
            // The body starts as null and is replaced only when it parses, so one unreadable
            // filter keeps its id and name and doesn't fail the list.
            SavedFilter f{stmt.column_int64(0), std::string(stmt.column_text(1)), nullptr};
            auto body = json::read(stmt.column_text(2), {.duplicates = json::Duplicates::KeepLast});
            if (body) f.body = std::move(*body);
            filters.push_back(std::move(f));
        }
        return filters;
    });
}

Result<std::vector<SavedQuery>> list_saved_queries(Pool& pool, std::string_view connection) {
    return pool.with([&](sqlite::Connection& conn) -> Result<std::vector<SavedQuery>> {
        sqlite::Statement stmt = TRY(conn.prepare(kListSavedQueries));
        TRY_VOID(stmt.bind(1, connection));
        std::vector<SavedQuery> queries;
        while (TRY(stmt.step()))
            queries.push_back(
                {stmt.column_int64(0), std::string(stmt.column_text(1)), std::string(stmt.column_text(2))});
        return queries;
    });
}

Result<std::vector<SavingCount>> savings_summary(Pool& pool, std::int64_t since_ms,
                                                 std::optional<std::int64_t> session_id) {
    return pool.with([&](sqlite::Connection& conn) -> Result<std::vector<SavingCount>> {
        sqlite::Statement stmt = TRY(conn.prepare(kSavingsSummary));
        TRY_VOID(stmt.bind(1, since_ms));
        TRY_VOID(stmt.bind(2, session_id));
        std::vector<SavingCount> counts;
        // One row per kind found; with no savings in the range the list is empty, not a row of
        // zeros.
        while (TRY(stmt.step()))
            counts.push_back({std::string(stmt.column_text(0)), stmt.column_int64(1), stmt.column_int64(2)});
        return counts;
    });
}

Result<void> insert_saving(Pool& pool, std::int64_t at_ms, std::optional<std::int64_t> session_id,
                           std::string_view kind, std::optional<std::int64_t> before,
                           std::optional<std::int64_t> after) {
    return pool.with([&](sqlite::Connection& conn) -> Result<void> {
        sqlite::Statement stmt = TRY(conn.prepare(kInsertSaving));
        TRY_VOID(stmt.bind(1, at_ms));
        TRY_VOID(stmt.bind(2, session_id));
        // An absent before or after still makes a row, which savings_summary counts without adding
        // to the cut.
        TRY_VOID(stmt.bind(3, kind));
        TRY_VOID(stmt.bind(4, before));
        TRY_VOID(stmt.bind(5, after));
        return stmt.run();
    });
}

Result<std::optional<std::int64_t>> last_message_time(Pool& pool, std::int64_t session_id) {
    return pool.with([&](sqlite::Connection& conn) -> Result<std::optional<std::int64_t>> {
        sqlite::Statement stmt = TRY(conn.prepare(kLastMessageTime));
        TRY_VOID(stmt.bind(1, session_id));
        // MAX without GROUP BY gives one row even when there are no messages, so that case arrives
        // as the NULL tested below, not as a missing row.
        if (!TRY(stmt.step())) return std::nullopt;
        auto seconds = stmt.column_optional_int64(0);
        if (!seconds) return std::nullopt;
        return *seconds * 1000;
    });
}

Result<std::vector<SessionMatch>> search_sessions(Pool& pool, std::optional<std::string_view> query) {
    // " foo " becomes "%foo%"; an absent or blank query becomes "%%", which matches any text. The
    // string is built outside the lambda and so outlives the statement it is bound to.
    std::string pattern = "%";
    pattern += util::trim(query.value_or(""));
    pattern += "%";
    return pool.with([&](sqlite::Connection& conn) -> Result<std::vector<SessionMatch>> {
        sqlite::Statement stmt = TRY(conn.prepare(kSearchSessions));
        TRY_VOID(stmt.bind(1, std::string_view(pattern)));
        std::vector<SessionMatch> matches;
        while (TRY(stmt.step())) matches.push_back({stmt.column_int64(0), std::string(stmt.column_text(1))});
        return matches;
    });
}

Result<std::vector<ChatFacts>> chat_facts(Pool& pool, std::span<const std::int64_t> ids) {
    // Answers without waiting for the connection.
    if (ids.empty()) return std::vector<ChatFacts>{};
    return pool.with([&](sqlite::Connection& conn) -> Result<std::vector<ChatFacts>> {
        sqlite::Statement stmt = TRY(conn.prepare_cached(kChatFacts));
        std::vector<ChatFacts> out;
        out.reserve(ids.size());
        for (const std::int64_t id : ids) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // each round must begin with this.
            stmt.reset();
            TRY_VOID(stmt.bind(1, id));
            ChatFacts facts;
            if (TRY(stmt.step())) {
                facts.folder = stmt.column_optional_text(0);
                facts.agent = stmt.column_optional_text(1);
                if (auto seconds = stmt.column_optional_int64(2)) facts.at_ms = *seconds * 1000;
            }
            // Pushed even when no row was found, so out[i] belongs to ids[i] and a repeated id
            // gets its own entry.
            out.push_back(std::move(facts));
        }
        return out;
    });
}

Result<std::vector<provider::Message>> load_messages(Pool& pool, std::int64_t session_id) {
    return pool.with([&](sqlite::Connection& conn) -> Result<std::vector<provider::Message>> {
        sqlite::Statement stmt = TRY(conn.prepare(kLoadMessages));
        TRY_VOID(stmt.bind(1, session_id));
        std::vector<provider::Message> messages;
        while (TRY(stmt.step())) {
            auto message = provider::read_message(stmt.column_text(0));
            // The messages read so far are discarded: the caller gets the whole conversation or an
            // error, never a shortened one.
            if (!message) return std::unexpected(CoreError::database(message.error().message()));
            messages.push_back(std::move(*message));
        }
        return messages;
    });
}

Result<void> set_session_title(Pool& pool, std::string_view title, std::int64_t session_id) {
    return pool.with([&](sqlite::Connection& conn) -> Result<void> {
        sqlite::Statement stmt = TRY(conn.prepare(kSetSessionTitle));
        TRY_VOID(stmt.bind(1, title));
        TRY_VOID(stmt.bind(2, session_id));
        return stmt.run();
    });
}

}  // namespace trelvin::session
