/*
 * Declares the coroutine forms of the queries and the template that carries them to the blocking
 * pool. on_pool bundles the shared pool and the query into one job, so the job owns what it
 * touches, and the query's return type passes through unchanged. An awaitable does nothing until
 * it is awaited or spawned, and the Runtime is held by reference, so it must live until the
 * coroutine has finished.
 */
#pragma once
// The stored-session queries as awaitables: each runs its blocking form on
// the runtime's blocking pool, so no I/O thread ever waits for SQLite.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "async/runtime.hpp"
#include "session/queries.hpp"

namespace trelvin::session {

// fn(Pool&) on the blocking pool; the pool stays alive until fn ends, even
// when the awaiting task gives up first.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F&, Pool&>> on_pool(async::Runtime& rt,
                                                                std::shared_ptr<Pool> pool, F fn) {
    // Mutable because fn is called as a non-const F&, matching the invoke_result_t above. The
    // reference given to fn comes from the shared_ptr held in the same closure.
    auto job = [pool = std::move(pool), fn = std::move(fn)]() mutable { return fn(*pool); };
    co_return co_await rt.run_blocking(std::move(job));
}

boost::asio::awaitable<Result<std::vector<TurnStat>>> list_turns(async::Runtime& rt,
                                                                 std::shared_ptr<Pool> pool,
                                                                 std::optional<std::int64_t> since_ms,
                                                                 std::optional<std::int64_t> session_id);
// Text is taken as std::string, not as a view: the coroutine may start after the caller's buffer
// is gone, and by-value parameters are kept in its own frame.
boost::asio::awaitable<Result<std::vector<SavedFilter>>> list_saved_filters(async::Runtime& rt,
                                                                            std::shared_ptr<Pool> pool,
                                                                            std::string connection,
                                                                            std::string table);
boost::asio::awaitable<Result<std::vector<SavedQuery>>> list_saved_queries(async::Runtime& rt,
                                                                           std::shared_ptr<Pool> pool,
                                                                           std::string connection);
boost::asio::awaitable<Result<std::vector<SavingCount>>> savings_summary(
    async::Runtime& rt, std::shared_ptr<Pool> pool, std::int64_t since_ms,
    std::optional<std::int64_t> session_id);
boost::asio::awaitable<Result<std::optional<std::int64_t>>> last_message_time(async::Runtime& rt,
                                                                              std::shared_ptr<Pool> pool,
                                                                              std::int64_t session_id);
// Takes an optional string so that the text, if present, can be moved into the job.
boost::asio::awaitable<Result<std::vector<SessionMatch>>> search_sessions(async::Runtime& rt,
                                                                          std::shared_ptr<Pool> pool,
                                                                          std::optional<std::string> query);
boost::asio::awaitable<Result<std::vector<provider::Message>>> load_messages(async::Runtime& rt,
                                                                             std::shared_ptr<Pool> pool,
                                                                             std::int64_t session_id);
boost::asio::awaitable<Result<void>> set_session_title(async::Runtime& rt, std::shared_ptr<Pool> pool,
                                                       std::string title, std::int64_t session_id);

}  // namespace trelvin::session
