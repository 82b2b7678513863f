#include "cancel/cancel.hpp"

namespace trelvin {

void CancelToken::cancel() {
    cancelled_.store(true, std::memory_order_seq_cst);
    wake_.notify_all();
}

bool CancelToken::is_cancelled() const { return cancelled_.load(std::memory_order_seq_cst); }

boost::asio::awaitable<void> CancelToken::cancelled() {
    // Registering before reading the flag closes the gap: a cancel after this line wakes the
    // registration, a cancel before it is seen in the flag.
    auto registration = wake_.listen();
    if (is_cancelled()) co_return;
    co_await registration.wait();
}

std::size_t CancelToken::waiter_count() const { return wake_.waiter_count(); }

}  // namespace trelvin
