#include "remote/outbox.hpp"

#include <atomic>

#include "async/channel.hpp"

namespace trelvin::app::remote {

namespace detail {

struct OutboxQueue {
    explicit OutboxQueue(std::size_t cap) : byte_cap(cap) {}
    async::Channel<std::string> texts;
    const std::size_t byte_cap;
    // Bytes of the texts queued and not yet taken.
    std::atomic<std::size_t> bytes{0};
    std::atomic<bool> reader_ended{false};
};

// Shared by every copy of the writer handle; the last copy closes the queue.
struct OutboxWriters {
    explicit OutboxWriters(std::shared_ptr<OutboxQueue> q) : queue(std::move(q)) {}
    ~OutboxWriters() { queue->texts.close(); }
    std::shared_ptr<OutboxQueue> queue;
};

}  // namespace detail

bool OutboxWriter::push(std::string text) const {
    detail::OutboxQueue& queue = *writers_->queue;
    if (queue.reader_ended.load()) return false;
    const std::size_t size = text.size();
    // Counted before the send so that concurrent pushes never pass the cap together.
    if (queue.bytes.fetch_add(size) + size > queue.byte_cap) {
        queue.bytes.fetch_sub(size);
        queue.texts.close();
        return false;
    }
    if (queue.texts.send(std::move(text))) return true;
    queue.bytes.fetch_sub(size);
    return false;
}

OutboxReader& OutboxReader::operator=(OutboxReader&& other) noexcept {
    if (this != &other) {
        end();
        queue_ = std::move(other.queue_);
    }
    return *this;
}

OutboxReader::~OutboxReader() { end(); }

void OutboxReader::end() {
    if (!queue_) return;
    queue_->reader_ended.store(true);
    queue_->texts.close();
    while (queue_->texts.try_recv()) {
    }
    queue_.reset();
}

boost::asio::awaitable<std::optional<std::string>> OutboxReader::next() {
    std::optional<std::string> text = co_await queue_->texts.recv();
    if (text) queue_->bytes.fetch_sub(text->size());
    co_return text;
}

Outbox make_outbox(std::size_t byte_cap) {
    auto queue = std::make_shared<detail::OutboxQueue>(byte_cap);
    return Outbox{OutboxWriter(std::make_shared<detail::OutboxWriters>(queue)), OutboxReader(queue)};
}

}  // namespace trelvin::app::remote
