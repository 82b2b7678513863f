#pragma once
// The fixed read queries over sessions.db, and the one title update. Each
// borrows the pool's connection for one statement; every failure is a
// Database error with SQLite's (or the message reader's) text. These block:
// tasks use the awaitable forms in queries_async.hpp.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "provider/message.hpp"
#include "session/pool.hpp"
#include "session/records.hpp"

namespace trelvin::session {

// Turns started at or after `since_ms` (all when none) of one conversation
// (all when none), oldest first. A turn without a stored cost is priced from
// the model price table; without all three stored savings they are derived
// from the table's cache factors.
Result<std::vector<TurnStat>> list_turns(Pool& pool, std::optional<std::int64_t> since_ms,
                                         std::optional<std::int64_t> session_id);

// In id order; a body that is not JSON comes back as null.
Result<std::vector<SavedFilter>> list_saved_filters(Pool& pool, std::string_view connection,
                                                    std::string_view table);

// Newest first.
Result<std::vector<SavedQuery>> list_saved_queries(Pool& pool, std::string_view connection);

// Savings at or after `since_ms`, per kind in ascending kind order.
Result<std::vector<SavingCount>> savings_summary(Pool& pool, std::int64_t since_ms,
                                                 std::optional<std::int64_t> session_id);

// One row of the savings table; sizes absent are NULL.
Result<void> insert_saving(Pool& pool, std::int64_t at_ms, std::optional<std::int64_t> session_id,
                           std::string_view kind, std::optional<std::int64_t> before,
                           std::optional<std::int64_t> after);

// Milliseconds since the epoch of the conversation's newest message; none
// when it has none.
Result<std::optional<std::int64_t>> last_message_time(Pool& pool, std::int64_t session_id);

// Conversations with at least one message whose title or raw message JSON is
// LIKE "%query%" (query trimmed; its own % and _ stay wildcards), newest
// first. An absent or blank query lists them all.
Result<std::vector<SessionMatch>> search_sessions(Pool& pool, std::optional<std::string_view> query);

// The facts of each conversation, in the order of `ids`; an id without a
// row gives empty facts.
Result<std::vector<ChatFacts>> chat_facts(Pool& pool, std::span<const std::int64_t> ids);

// The conversation's messages in order; the first stored payload that does
// not read as a message fails the whole load.
Result<std::vector<provider::Message>> load_messages(Pool& pool, std::int64_t session_id);

// An id without a row changes nothing and succeeds.
Result<void> set_session_title(Pool& pool, std::string_view title, std::int64_t session_id);

}  // namespace trelvin::session
