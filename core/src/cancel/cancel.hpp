#pragma once
// A one-way cancellation flag shared (as std::shared_ptr<CancelToken>) between the task that
// cancels and the tasks doing the work. Once cancelled it stays cancelled; there is no reset.
//
//     auto r = co_await (do_work() || token->cancelled());   // r.index() == 1: cancelled
//
// `||` ends when one side succeeds; if do_work() can throw, carry its failure as a value (as
// with_timeout in async/timeout.hpp does) or the race waits for the cancel.
#include "async/notifier.hpp"

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstddef>

namespace trelvin {

class CancelToken {
public:
    CancelToken() = default;
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    // Sets the flag, then wakes every task waiting in cancelled(). Callable from any thread; never
    // blocks for long; calling it again changes nothing.
    void cancel();

    // Whether the token has been cancelled.
    bool is_cancelled() const;

    // Completes once the token is cancelled, at once if it already is. Dropping the wait (the
    // losing branch of a race, which Asio ends with operation_aborted) removes it from the token.
    boost::asio::awaitable<void> cancelled();

    // Tasks waiting in cancelled() now, for diagnostics and tests.
    std::size_t waiter_count() const;

private:
    async::Notifier wake_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace trelvin
