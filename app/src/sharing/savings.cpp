#include "sharing/savings.hpp"

#include <cstdio>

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
        auto locked = co_await tab.conversation.lock();
        conversation = locked->id;
    }
    const std::int64_t at_ms = std::max<std::int64_t>(util::now_ms(), 0);
    auto insert = [at_ms, conversation, kind = std::move(kind), before, after](session::Pool& pool) {
        return session::insert_saving(pool, at_ms, conversation, kind, before, after);
    };
    auto done = co_await session::on_pool(manager.runtime(), store->pool, std::move(insert));
    if (!done)
        std::fprintf(stderr, "warning: could not record a saving: %s\n", done.error().message().c_str());
}

}  // namespace trelvin::app::sharing
