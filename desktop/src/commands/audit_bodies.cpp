#include "commands/audit_bodies.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>

#include "async/timeout.hpp"
#include "tabs/audit_reading.hpp"

namespace trelvin::desktop {

namespace tabs = app::tabs;

namespace {

// The file is read on the blocking pool: a long log must not hold an I/O
// thread. The records queued before the call are there first, as far as
// the writer gets to them within the bound.
constexpr std::chrono::milliseconds kQueuedRecordsBound{1000};
// A file system that stops answering holds a read for ever: the command
// answers within this, and while that read is still out, no second one
// joins it on the pool.
constexpr std::chrono::seconds kReadBound{5};

std::string stuck_text(const std::filesystem::path& path) {
    return fmt::format("The audit log {} did not answer within {} seconds; its file system may be stuck.",
                       path.string(), kReadBound.count());
}

// A read of the log is out on the pool (of either row).
const std::shared_ptr<std::atomic<bool>>& reading_flag() {
    static const auto reading = std::make_shared<std::atomic<bool>>(false);
    return reading;
}

// One read of the log at a time, each bounded.
template <typename Read>
boost::asio::awaitable<CommandResult> bounded_read(AuditState state, Read read) {
    const auto reading = reading_flag();
    const std::filesystem::path path = state->audit->path();
    if (reading->exchange(true)) co_return CommandResult(std::unexpect, stuck_text(path));
    auto job = [read = std::move(read), reading = reading] {
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag.store(false); }
        } done{*reading};
        return read();
    };
    auto answered = co_await async::with_timeout(state->runtime->run_blocking(std::move(job)), kReadBound);
    if (!answered) co_return CommandResult(std::unexpect, stuck_text(path));
    co_return CommandResult(std::move(*answered));
}

}  // namespace

boost::asio::awaitable<CommandResult> audit_tail(AuditState state, std::optional<std::uint64_t> limit) {
    auto read = [audit = state->audit, limit = limit.value_or(tabs::kDefaultAuditTail)] {
        (void)audit->flush(kQueuedRecordsBound);
        return tabs::audit_tail_json(audit->path(), limit);
    };
    co_return co_await bounded_read(state, std::move(read));
}

boost::asio::awaitable<CommandResult> audit_counts(AuditState state, std::uint64_t since_ms,
                                                   std::optional<std::uint64_t> until_ms) {
    auto count = [audit = state->audit, since_ms,
                  until_ms = until_ms.value_or(std::numeric_limits<std::uint64_t>::max())] {
        (void)audit->flush(kQueuedRecordsBound);
        return tabs::audit_counts_json(tabs::count_audit_decisions(audit->path(), since_ms, until_ms));
    };
    co_return co_await bounded_read(state, std::move(count));
}

}  // namespace trelvin::desktop
