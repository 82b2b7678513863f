#include "commands/audit_bodies.hpp"

#include <limits>

#include "tabs/audit_reading.hpp"

namespace trelvin::desktop {

namespace tabs = app::tabs;

// The file is read on the blocking pool: a long log must not hold an I/O thread.
boost::asio::awaitable<CommandResult> audit_tail(AuditState state, std::optional<std::uint64_t> limit) {
    auto read = [path = state->audit->path(), limit = limit.value_or(tabs::kDefaultAuditTail)] {
        return tabs::audit_tail_json(path, limit);
    };
    co_return co_await state->runtime->run_blocking(std::move(read));
}

boost::asio::awaitable<CommandResult> audit_counts(AuditState state, std::uint64_t since_ms,
                                                   std::optional<std::uint64_t> until_ms) {
    auto count = [path = state->audit->path(), since_ms,
                  until_ms = until_ms.value_or(std::numeric_limits<std::uint64_t>::max())] {
        return tabs::audit_counts_json(tabs::count_audit_decisions(path, since_ms, until_ms));
    };
    co_return co_await state->runtime->run_blocking(std::move(count));
}

}  // namespace trelvin::desktop
