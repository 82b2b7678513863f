#pragma once
// The outgoing queue of one relay connection: frame texts, first in first
// out, from any number of writers on any thread to the one reader (the
// connection's writer task). It closes when its last writer handle goes, or
// when a text would take the bytes it holds past its cap: a relay that stops
// reading must not grow the process without end, so the connection is given
// up instead (the reader drains what is queued, then sees the end).
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace trelvin::app::remote {

inline constexpr std::size_t kOutboxByteCap = std::size_t{32} << 20;

struct Outbox;

namespace detail {
struct OutboxQueue;
struct OutboxWriters;
}  // namespace detail

class OutboxWriter {
public:
    // Queues `text`; never waits. False, the text dropped, when the queue is
    // closed, its reader has ended, or the text would pass the byte cap (which
    // closes the queue).
    bool push(std::string text) const;

private:
    friend Outbox make_outbox(std::size_t byte_cap);
    explicit OutboxWriter(std::shared_ptr<detail::OutboxWriters> writers) : writers_(std::move(writers)) {}
    std::shared_ptr<detail::OutboxWriters> writers_;
};

class OutboxReader {
public:
    OutboxReader(OutboxReader&&) noexcept = default;
    OutboxReader& operator=(OutboxReader&&) noexcept;
    // The reader ends with it: later pushes are dropped, queued texts freed.
    ~OutboxReader();

    // The next text, waiting for one; none once the queue is closed and
    // drained. Cancelling the wait takes no text.
    boost::asio::awaitable<std::optional<std::string>> next();

private:
    friend Outbox make_outbox(std::size_t byte_cap);
    explicit OutboxReader(std::shared_ptr<detail::OutboxQueue> queue) : queue_(std::move(queue)) {}
    void end();
    std::shared_ptr<detail::OutboxQueue> queue_;
};

struct Outbox {
    OutboxWriter writer;
    OutboxReader reader;
};

Outbox make_outbox(std::size_t byte_cap = kOutboxByteCap);

}  // namespace trelvin::app::remote
