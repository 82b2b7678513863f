#pragma once
// Internal to the client: libcurl's multi interface driven by Asio. One
// Driver per client and io_context holds the connection pool; its curl calls
// all run on its own strand. Sockets are watched with Asio descriptors and
// curl's timer with a steady_timer, so no thread ever blocks in curl.
//
// The consumer of a transfer (a task awaiting headers or body pieces) meets
// the driver only in TransferState, under its mutex, and is woken through its
// Notifier. Lock order: the state's mutex is released before the Notifier is
// touched, and no curl call is made while it is held.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "async/notifier.hpp"
#include "cancel/cancel.hpp"
#include "http/error.hpp"
#include "http/headers.hpp"
#include "http/options.hpp"
#include "http/request.hpp"

namespace trelvin::http::detail {

// What one transfer has delivered so far.
struct TransferState {
    // Body bytes held for the consumer before the transfer is paused; a slow
    // reader slows the connection instead of filling memory.
    static constexpr std::size_t kHighWater = 256 * 1024;

    std::mutex mutex;
    std::deque<std::string> chunks;
    std::size_t buffered = 0;
    bool paused = false;
    bool head_ready = false;
    bool done = false;
    std::optional<Error> error;
    long status = 0;
    Headers headers;

    async::Notifier wake;
};

class Driver : public std::enable_shared_from_this<Driver> {
public:
    Driver(boost::asio::any_io_executor executor, std::shared_ptr<const ClientOptions> options);
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    ~Driver();

    boost::asio::execution_context& context() const;

    // All three are callable from any thread; the work happens on the strand.
    // Called from a thread of the driver's context while the strand is free,
    // start and resume run at once rather than waking another thread: a
    // request on a kept connection then goes out without a hop. Never called
    // from curl's callbacks (our waiters are always resumed by a post).
    void start(std::shared_ptr<TransferState> state, Request request);
    // Ends the transfer and closes its connection unless it is complete.
    void abort(std::shared_ptr<TransferState> state);
    // Lets a paused transfer read again.
    void resume(std::shared_ptr<TransferState> state);

private:
    struct Active;
    struct Watch;

    void add(std::shared_ptr<TransferState> state, Request request);
    void remove(TransferState* state, std::optional<Error> error);
    void action(int socket, int flags);
    void collect_done();
    void arm(Watch& watch);
    void on_ready(int socket, std::uint64_t id, int flag, const boost::system::error_code& ec);
    void forget(int socket);

    static int on_socket(void* easy, int socket, int what, void* userp, void* socketp);
    static int on_timer(void* multi, long timeout_ms, void* userp);

    boost::asio::any_io_executor executor_;
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::shared_ptr<const ClientOptions> options_;
    void* multi_ = nullptr;
    boost::asio::steady_timer timer_;
    std::map<int, std::unique_ptr<Watch>> watches_;
    std::map<TransferState*, std::unique_ptr<Active>> active_;
    std::uint64_t next_watch_id_ = 0;
    bool closing_ = false;
};

// The consumer's hold on one transfer: dropping it unfinished aborts it.
class TransferHandle {
public:
    TransferHandle() = default;
    TransferHandle(std::shared_ptr<Driver> driver, std::shared_ptr<TransferState> state)
        : driver_(std::move(driver)), state_(std::move(state)) {}
    TransferHandle(TransferHandle&&) noexcept = default;
    TransferHandle& operator=(TransferHandle&& other) noexcept;
    TransferHandle(const TransferHandle&) = delete;
    TransferHandle& operator=(const TransferHandle&) = delete;
    ~TransferHandle() { abort(); }

    TransferState& state() const { return *state_; }
    void resume() const { driver_->resume(state_); }
    // Aborts unless the transfer is complete; idempotent.
    void abort();

private:
    std::shared_ptr<Driver> driver_;
    std::shared_ptr<TransferState> state_;
};

// Waits for the registration; false when the token (if any) fired first.
boost::asio::awaitable<bool> wait_or_cancel(async::Notifier::Registration& registration, CancelToken* cancel);

}  // namespace trelvin::http::detail
