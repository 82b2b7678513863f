#include "commands/audit_bodies.hpp"

#include <chrono>
#include <limits>

#include "tabs/audit_reading.hpp"

namespace trelvin::desktop {

namespace tabs = app::tabs;

// The file is read on the blocking pool: a long log must not hold an I/O
// thread. The records queued before the call are there first, as far as
// the writer gets to them within the bound.
constexpr std::chrono::milliseconds kQueuedRecordsBound{1000};

boost::asio::awaitable<CommandResult> audit_tail(AuditState state, std::optional<std::uint64_t> limit) {
    auto read = [audit = state->audit, limit = limit.value_or(tabs::kDefaultAuditTail)] {
        (void)audit->flush(kQueuedRecordsBound);
        return tabs::audit_tail_json(audit->path(), limit);
    };
    co_return co_await state->runtime->run_blocking(std::move(read));
}

boost::asio::awaitable<CommandResult> audit_counts(AuditState state, std::uint64_t since_ms,
                                                   std::optional<std::uint64_t> until_ms) {
    auto count = [audit = state->audit, since_ms,
                  until_ms = until_ms.value_or(std::numeric_limits<std::uint64_t>::max())] {
        (void)audit->flush(kQueuedRecordsBound);
        return tabs::audit_counts_json(tabs::count_audit_decisions(audit->path(), since_ms, until_ms));
    };
    co_return co_await state->runtime->run_blocking(std::move(count));
}

}  // namespace trelvin::desktop
