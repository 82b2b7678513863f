#pragma once
// Undo images in sessions.db: storing one (and pruning old ones) for the
// statement runner.
#include <cstdint>
#include <memory>
#include <string_view>

#include "async/runtime.hpp"
#include "db/write_log.hpp"
#include "session/pool.hpp"

namespace trelvin::session {

// Images older than this go at every store, whatever their connection.
inline constexpr std::int64_t kUndoMaxAgeMs = 604800000;
// Images a connection keeps.
inline constexpr int kUndoKeepPerConnection = 50;

// Inserts the image made at `now_ms` and prunes; gives its id. Password
// literals in the statement are redacted before it is stored.
Result<std::int64_t> store_undo_image(Pool& pool, std::string_view connection, std::string_view sql,
                                      const sql::Image& image, std::int64_t now_ms);

// The store the runner is handed: runs on the blocking pool, clock read at
// each store.
class SessionUndoStore final : public db::UndoStore {
public:
    SessionUndoStore(async::Runtime& rt, std::shared_ptr<Pool> pool) : rt_(rt), pool_(std::move(pool)) {}
    boost::asio::awaitable<Result<std::int64_t>> store_undo_image(std::string connection, std::string sql,
                                                                  sql::Image image) override;

private:
    async::Runtime& rt_;
    std::shared_ptr<Pool> pool_;
};

}  // namespace trelvin::session
