/*
 * Takes body pieces from the queue in the transfer's shared state and waits on its wake signal
 * while that queue is empty. next_chunk does the locking and waiting; read_all loops over it and
 * joins the pieces into one string.
 */
#include "http/response.hpp"

#include <charconv>

#include "error/try.hpp"

namespace trelvin::http {

std::optional<std::uint64_t> Response::content_length() const {
    return headers_.get_length("content-length");
}

boost::asio::awaitable<HttpResult<std::optional<std::string>>> Response::next_chunk(CancelToken* cancel) {
    detail::TransferState& state = transfer_.state();
    for (;;) {
        // Listening starts before the queue is looked at, so that a wake sent between the check
        // and the wait is not lost.
        auto registration = state.wake.listen();
        std::optional<std::string> chunk;
        std::optional<Error> error;
        bool ended = false;
        bool resume = false;
        {
            std::lock_guard lock(state.mutex);
            // Queued pieces go out before the end or an error is reported, so a transfer that
            // fails late still delivers what had arrived.
            if (!state.chunks.empty()) {
                chunk = std::move(state.chunks.front());
                state.chunks.pop_front();
                state.buffered -= chunk->size();
                // Waiting until less than half the high mark is left keeps a nearly full queue
                // from switching between paused and running at each piece.
                if (state.paused && state.buffered < detail::TransferState::kHighWater / 2) {
                    state.paused = false;
                    resume = true;
                }
            } else if (state.done) {
                ended = true;
                error = state.error;
            }
        }
        if (resume) transfer_.resume();
        if (chunk) co_return std::optional<std::string>(std::move(chunk));
        if (error) co_return std::unexpected(std::move(*error));
        if (ended) co_return std::optional<std::string>();
        if (!co_await detail::wait_or_cancel(registration, cancel)) {
            transfer_.abort();
            co_return std::unexpected(Error(ErrorKind::Cancelled, "the request was cancelled"));
        }
    }
}

boost::asio::awaitable<HttpResult<std::string>> Response::read_all(std::optional<std::size_t> limit,
                                                                   CancelToken* cancel) {
    std::string body;
    for (;;) {
        auto next = co_await next_chunk(cancel);
        auto chunk = CO_TRY(std::move(next));
        if (!chunk) co_return body;
        // Checked before appending, so a body of exactly the limit still passes.
        if (limit && body.size() + chunk->size() > *limit) {
            transfer_.abort();
            co_return std::unexpected(
                Error(ErrorKind::TooLarge, fmt::format("the response body is larger than {} bytes", *limit)));
        }
        body += *chunk;
    }
}

}  // namespace trelvin::http
