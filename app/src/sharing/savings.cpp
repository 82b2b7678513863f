/*
 * Stores rows about saved tokens and reads them back as JSON for all tabs or for one. Writers find
 * the tab, take its conversation id under the lock and insert on the store's pool; a failed insert
 * only prints a warning. Readers go the other way, from the tab's conversation id to its turns and
 * counts, and do return database errors to the caller.
 */
#include "sharing/savings.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "session/queries_async.hpp"
#include "sessions/manager.hpp"
#include "sessions/session.hpp"
#include "util/clock.hpp"

namespace trelvin::app::sharing {

boost::asio::awaitable<void> record_saving(sessions::SessionsManager& manager, sessions::Session& tab,
                                           std::string kind, std::optional<std::int64_t> before,
                                           std::optional<std::int64_t> after) {
    auto store = co_await sessions::history_store(manager, tab);
    if (!store) co_return;
    std::optional<std::int64_t> conversation;
    {
        // The inner block frees the conversation before the database work is awaited, so a slow
        // insert does not hold up others who need the lock.
        auto locked = co_await tab.conversation.lock();
        conversation = locked->id;
    }
    // A clock set before 1970 gives 0 and not a negative time; tab_savings relies on this when it
    // asks for everything from 0 on.
    const std::int64_t at_ms = std::max<std::int64_t>(util::now_ms(), 0);
    // Captures copies, so the insert depends on no local of this coroutine wherever the pool runs
    // it.
    auto insert = [at_ms, conversation, kind = std::move(kind), before, after](session::Pool& pool) {
        return session::insert_saving(pool, at_ms, conversation, kind, before, after);
    };
    auto done = co_await session::on_pool(manager.runtime(), store->pool, std::move(insert));
    if (!done)
        std::fprintf(stderr, "warning: could not record a saving: %s\n", done.error().message().c_str());
}

std::int64_t stored_size(std::uint64_t size) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Without the cap, 2^63 would turn into the most negative number; with it, 2^63 - 1 is stored.
    return static_cast<std::int64_t>(std::min(size, largest));
}

boost::asio::awaitable<void> record_child_report(sessions::SessionsManager& manager, std::string_view tab_id,
                                                 std::uint64_t before, std::uint64_t after) {
    auto tab = co_await sessions::find_session(manager, tab_id);
    if (!tab) co_return;
    co_await record_saving(manager, *tab, "child_report", stored_size(before), stored_size(after));
}

boost::asio::awaitable<void> record_merged_message(sessions::SessionsManager& manager,
                                                   std::string_view tab_id) {
    auto tab = co_await sessions::find_session(manager, tab_id);
    if (!tab) co_return;
    // A merged message is counted without sizes, so both stay empty.
    co_await record_saving(manager, *tab, "merged_message", std::nullopt, std::nullopt);
}

json::ordered_json write_saving_counts(const std::vector<session::SavingCount>& counts) {
    json::ordered_json list = json::ordered_json::array();
    for (const auto& c : counts) {
        json::ordered_json entry = json::ordered_json::object();
        entry["kind"] = c.kind;
        entry["count"] = std::max<std::int64_t>(c.count, 0);
        // A sum below zero is shown as 0, so one kind never reports a negative saving.
        entry["cut"] = std::max<std::int64_t>(c.cut, 0);
        list.push_back(std::move(entry));
    }
    return list;
}

boost::asio::awaitable<SavingsAnswer> saving_counts(sessions::SessionsManager& manager,
                                                    std::int64_t since_ms) {
    if (!manager.store) co_return json::ordered_json::array();
    // No conversation as the last argument means no filter, hence the rows of every tab.
    auto counts =
        co_await session::savings_summary(manager.runtime(), manager.store->pool, since_ms, std::nullopt);
    if (!counts) co_return std::unexpected(counts.error().message());
    co_return write_saving_counts(*counts);
}

boost::asio::awaitable<SavingsAnswer> tab_savings(sessions::SessionsManager& manager,
                                                  std::string_view tab_id) {
    // Filled with both empty arrays first, so the early returns below have the same shape as a
    // full answer.
    json::ordered_json out = json::ordered_json::object();
    out["turns"] = json::ordered_json::array();
    out["counts"] = json::ordered_json::array();
    auto tab = co_await sessions::find_session(manager, tab_id);
    if (!tab) co_return out;
    auto store = co_await sessions::history_store(manager, *tab);
    if (!store) co_return out;
    std::optional<std::int64_t> conversation;
    {
        auto locked = co_await tab->conversation.lock();
        conversation = locked->id;
    }
    // This return is needed: passing an empty id on would drop the filter and count every tab's
    // savings, as saving_counts does on purpose.
    if (!conversation) co_return out;
    auto turns = co_await session::list_turns(manager.runtime(), store->pool, std::nullopt, conversation);
    if (!turns) co_return std::unexpected(turns.error().message());
    auto counts = co_await session::savings_summary(manager.runtime(), store->pool, 0, conversation);
    if (!counts) co_return std::unexpected(counts.error().message());
    // The turn records as the usage view writes them.
    for (const auto& turn : *turns) out["turns"].push_back(session::to_json(turn));
    // Reached only when both queries succeeded; an error in either returns no partial answer.
    out["counts"] = write_saving_counts(*counts);
    co_return out;
}

}  // namespace trelvin::app::sharing
