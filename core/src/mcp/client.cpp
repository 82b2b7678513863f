/*
 * Pairs requests to a server with their answers over one shared transport. A request registers a
 * one-shot sender under its id, sends the message and waits; the transport's message callback
 * finds that sender by the answer's id and hands it the outcome. State shared by the client, the
 * callbacks and running requests holds the waiting senders and the ended flag under one mutex.
 * Once the connection ends, from either side, the waiting requests fail and later ones are
 * refused.
 */
#include "mcp/client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include "acp/messages.hpp"
#include "async/timeout.hpp"

namespace trelvin::mcp {

namespace asio = boost::asio;

namespace {

// Takes its arguments by value, so a detached run owns them after the spawning function has
// returned; a failed send is dropped.
asio::awaitable<void> send_quietly(std::shared_ptr<Transport> transport, ordered_json message) {
    (void)co_await transport->send(std::move(message));
}

asio::awaitable<void> close_transport(std::shared_ptr<Transport> transport) { co_await transport->close(); }

}  // namespace

McpClient::McpClient(asio::any_io_executor executor, std::shared_ptr<Transport> transport,
                     std::chrono::steady_clock::duration call_limit)
    : state_(std::make_shared<State>()) {
    state_->executor = std::move(executor);
    state_->transport = std::move(transport);
    state_->call_limit = call_limit;
    // The transport holds the state only weakly, so the last holder of the
    // client still ends the connection.
    std::weak_ptr<State> weak = state_;
    // Started last, because a message handled in the callback may need the executor and transport
    // set above.
    state_->transport->start(
        [weak](ordered_json message) {
            if (auto state = weak.lock()) state->receive(std::move(message));
        },
        [weak](std::string reason) {
            if (auto state = weak.lock()) {
                {
                    // Stored before the waiters are failed, so a caller woken by the failure can
                    // already read it through end_reason().
                    std::lock_guard lock(state->mutex);
                    state->end_reason = reason;
                }
                state->fail_all(reason);
            }
        });
}

McpClient::~McpClient() {
    state_->fail_all("the connection was closed");
    // A destructor cannot await, so closing is spawned; the coroutine's own pointer keeps the
    // transport alive until it is done.
    asio::co_spawn(state_->executor, close_transport(state_->transport), asio::detached);
}

void McpClient::State::receive(ordered_json message) {
    if (message.is_array()) {
        // A batch is handled element by element, in order.
        for (auto& one : message) receive(std::move(one));
        return;
    }
    auto incoming = acp::read_rpc_message(std::move(message));
    if (auto* response = std::get_if<acp::Response>(&incoming)) {
        std::optional<async::OneshotSender<Result<ordered_json>>> waiter;
        {
            std::lock_guard lock(mutex);
            // An answer whose id is not waiting, such as a late or repeated one, is dropped.
            if (auto it = pending.find(response->id); it != pending.end()) {
                waiter.emplace(std::move(it->second));
                pending.erase(it);
            }
        }
        // Sent after the lock is released, so the mutex is not held while the waiter is woken.
        if (waiter) waiter->send(std::move(response->outcome));
    } else if (auto* asked = std::get_if<acp::AgentRequest>(&incoming)) {
        answer_server(std::move(asked->id), std::move(asked->method));
    }
    // Notifications of the server (progress, logs, list changes) change nothing here.
}

void McpClient::State::fail_all(const std::string& reason) {
    std::unordered_map<std::uint64_t, async::OneshotSender<Result<ordered_json>>> waiting;
    {
        std::lock_guard lock(mutex);
        // Set under the same lock as the swap: a request either registered earlier and is failed
        // below, or sees the flag and is refused. A second call finds nobody waiting.
        ended = true;
        waiting.swap(pending);
    }
    for (auto& [id, waiter] : waiting) waiter.send(std::unexpected(CoreError::provider(reason)));
}

void McpClient::State::answer_server(ordered_json id, std::string method) {
    ordered_json answer =
        method == "ping"
            ? acp::success_answer(std::move(id), ordered_json::object())
            : acp::failure_answer(std::move(id),
                                  acp::RequestFailure{acp::rpc_error::kMethodNotFound, "Method not found"});
    // Not awaited here: the sink runs on the reading task, which must not wait.
    asio::co_spawn(executor, send_quietly(transport, std::move(answer)), asio::detached);
}

asio::awaitable<Result<ordered_json>> McpClient::request(std::string method, ordered_json params) {
    // This copy keeps the state alive if the client is destroyed while the request is suspended.
    auto state = state_;
    auto [tx, rx] = async::oneshot<Result<ordered_json>>();
    const std::uint64_t id = state->next_id.fetch_add(1);
    {
        std::lock_guard lock(state->mutex);
        if (state->ended) co_return std::unexpected(CoreError::provider("the connection is closed"));
        // Registered before sending, since the answer may arrive before the send resumes.
        state->pending.emplace(id, std::move(tx));
    }
    auto forget = [&] {
        std::lock_guard lock(state->mutex);
        state->pending.erase(id);
    };
    // Given up (by the caller, or past the limit): the server may stop
    // working on it. initialize is never cancelled.
    auto give_up = [&] {
        // Forgotten first, so an answer still on its way finds no waiter. For request 7 the server
        // is then told requestId 7.
        forget();
        if (method == "initialize") return;
        ordered_json params = {{"requestId", id}, {"reason", "the request was abandoned"}};
        // Spawned because the catch block below, which also comes here, may not contain co_await.
        asio::co_spawn(state->executor,
                       send_quietly(state->transport,
                                    acp::notification_message("notifications/cancelled", std::move(params))),
                       asio::detached);
    };
    try {
        auto sent = co_await state->transport->send(acp::request_message(id, method, std::move(params)));
        if (!sent) {
            forget();
            co_return std::unexpected(sent.error());
        }
        auto answer = co_await async::with_timeout(rx.recv(), state->call_limit);
        if (!answer) {
            give_up();
            co_return std::unexpected(
                CoreError::provider(fmt::format("the server did not answer `{}` in time", method)));
        }
        // The outer layer was the time limit, this one is a sender gone without sending, and the
        // innermost is the outcome itself, including the error fail_all sends.
        if (!*answer)
            co_return std::unexpected(CoreError::provider("the connection closed before the answer"));
        co_return std::move(**answer);
    } catch (...) {
        give_up();
        throw;
    }
}

std::optional<std::string> McpClient::end_reason() const {
    std::lock_guard lock(state_->mutex);
    return state_->end_reason;
}

asio::awaitable<Result<void>> McpClient::notify(std::string method, ordered_json params) {
    co_return co_await state_->transport->send(acp::notification_message(method, std::move(params)));
}

asio::awaitable<void> McpClient::close() {
    // Waiters fail before the transport's close is awaited, so they do not wait for it.
    state_->fail_all("the connection was closed");
    co_await state_->transport->close();
}

}  // namespace trelvin::mcp
