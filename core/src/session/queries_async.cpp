/*
 * Wraps the blocking queries as coroutines with the same names. Each one packs its arguments into
 * a lambda taking a Pool&, then hands that lambda and the shared pool to on_pool and awaits the
 * result. Inside the lambda the call passes a Pool first and no Runtime, so overload resolution
 * picks the blocking function and not the coroutine itself. Errors come back in the Result just as
 * the blocking form returned them.
 */
#include "session/queries_async.hpp"

namespace trelvin::session {

// Arguments are captured by value: the blocking job may outlive the caller's
// frame when the wait is cancelled.

boost::asio::awaitable<Result<std::vector<TurnStat>>> list_turns(async::Runtime& rt,
                                                                 std::shared_ptr<Pool> pool,
                                                                 std::optional<std::int64_t> since_ms,
                                                                 std::optional<std::int64_t> session_id) {
    // The default capture takes only what the body uses, here the two optionals; the pool arrives
    // as p.
    auto fn = [=](Pool& p) { return list_turns(p, since_ms, session_id); };
    co_return co_await on_pool(rt, std::move(pool), std::move(fn));
}

boost::asio::awaitable<Result<std::vector<SavedFilter>>> list_saved_filters(async::Runtime& rt,
                                                                            std::shared_ptr<Pool> pool,
                                                                            std::string connection,
                                                                            std::string table) {
    // The blocking form takes string views. They point into the strings this lambda owns, so they
    // stay valid for as long as the query runs, whatever becomes of the coroutine's parameters.
    auto fn = [connection = std::move(connection), table = std::move(table)](Pool& p) {
        return list_saved_filters(p, connection, table);
    };
    co_return co_await on_pool(rt, std::move(pool), std::move(fn));
}

boost::asio::awaitable<Result<std::vector<SavedQuery>>> list_saved_queries(async::Runtime& rt,
                                                                           std::shared_ptr<Pool> pool,
                                                                           std::string connection) {
    auto fn = [connection = std::move(connection)](Pool& p) { return list_saved_queries(p, connection); };
    co_return co_await on_pool(rt, std::move(pool), std::move(fn));
}

boost::asio::awaitable<Result<std::vector<SavingCount>>> savings_summary(
    async::Runtime& rt, std::shared_ptr<Pool> pool, std::int64_t since_ms,
    std::optional<std::int64_t> session_id) {
    auto fn = [=](Pool& p) { return savings_summary(p, since_ms, session_id); };
    co_return co_await on_pool(rt, std::move(pool), std::move(fn));
}

boost::asio::awaitable<Result<std::optional<std::int64_t>>> last_message_time(async::Runtime& rt,
                                                                              std::shared_ptr<Pool> pool,
                                                                              std::int64_t session_id) {
    auto fn = [=](Pool& p) { return last_message_time(p, session_id); };
    co_return co_await on_pool(rt, std::move(pool), std::move(fn));
}

boost::asio::awaitable<Result<std::vector<SessionMatch>>> search_sessions(async::Runtime& rt,
                                                                          std::shared_ptr<Pool> pool,
                                                                          std::optional<std::string> query) {
    auto fn = [query = std::move(query)](Pool& p) {
        // Written out because the optional string must become an optional view of the captured
        // text; an absent query stays absent.
        return search_sessions(p, query ? std::optional<std::string_view>(*query) : std::nullopt);
    };
    co_return co_await on_pool(rt, std::move(pool), std::move(fn));
}

boost::asio::awaitable<Result<std::vector<provider::Message>>> load_messages(async::Runtime& rt,
                                                                             std::shared_ptr<Pool> pool,
                                                                             std::int64_t session_id) {
    auto fn = [=](Pool& p) { return load_messages(p, session_id); };
    co_return co_await on_pool(rt, std::move(pool), std::move(fn));
}

boost::asio::awaitable<Result<void>> set_session_title(async::Runtime& rt, std::shared_ptr<Pool> pool,
                                                       std::string title, std::int64_t session_id) {
    // Since the job can go on after a cancelled wait, the title may still change even though the
    // caller never saw the result.
    auto fn = [title = std::move(title), session_id](Pool& p) {
        return set_session_title(p, title, session_id);
    };
    co_return co_await on_pool(rt, std::move(pool), std::move(fn));
}

}  // namespace trelvin::session
