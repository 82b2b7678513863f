// How long a cancel takes to end a streamed model reply: the stream has
// delivered its first text and then goes quiet; another thread cancels; the
// time until stream_reply returns is measured. Goal: under 50 ms (it should
// be well under a millisecond: nothing polls).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "async/runtime.hpp"
#include "provider/model_client.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using trelvin::CancelToken;
using trelvin::provider::ModelClient;

// Errors come back as the first tuple element instead of being thrown, so a closed socket ends a
// coroutine with a plain co_return.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Answers every request with the head of an event stream and one text event,
// then waits for the client to go away.
asio::awaitable<void> quiet_stream(tcp::socket socket) {
    std::string request;
    // Waits for the end of the headers only; body bytes that arrive later are swallowed by the
    // read loop below.
    auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", kTuple);
    if (ec) co_return;
    std::string event =
        "data: "
        "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"hi\"}}"
        "\n\n";
    // The chunk size is in hex: the event's 90 bytes are announced as 5a. No zero-length chunk
    // follows, so the client sees the reply as still open.
    std::string answer = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: "
        "chunked\r\n\r\n{:x}\r\n{}\r\n",
        event.size(), event);
    auto [write_ec, written] = co_await asio::async_write(socket, asio::buffer(answer), kTuple);
    if (write_ec) co_return;
    char scratch[4096];
    for (;;) {
        auto [read_ec, got] = co_await socket.async_read_some(asio::buffer(scratch), kTuple);
        if (read_ec) co_return;
    }
}

// Holds the acceptor by reference, so the caller must keep it alive while the loop runs. Each
// connection gets its own coroutine, and a failed accept ends the loop.
asio::awaitable<void> accept_loop(tcp::acceptor& acceptor) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(kTuple);
        if (ec) co_return;
        asio::co_spawn(acceptor.get_executor(), quiet_stream(std::move(socket)), asio::detached);
    }
}

void BM_CancelMidStream(benchmark::State& state) {
    asio::io_context server_io;
    // Port 0 lets the system pick a free port, read back below for the client's address.
    tcp::acceptor acceptor(server_io, {asio::ip::make_address("127.0.0.1"), 0});
    // Spawned before run() is called, which would return at once if it had no work.
    asio::co_spawn(server_io, accept_loop(acceptor), asio::detached);
    std::thread server([&] { server_io.run(); });

    trelvin::async::Runtime rt;
    auto client = ModelClient::new_with_api_key(
        fmt::format("http://127.0.0.1:{}", acceptor.local_endpoint().port()), "k", "m");
    std::vector<trelvin::provider::Message> messages;
    for (auto _ : state) {
        auto cancel = std::make_shared<CancelToken>();
        std::promise<void> first_text;
        bool told = false;
        trelvin::provider::OnText on_text = [&](std::string_view) {
            // A promise can be set only once; a second set_value would throw.
            if (!told) first_text.set_value();
            told = true;
        };
        // The coroutine reaches its captures through this lambda object, so call has to live until
        // done.get() returns.
        auto call = [&]() -> asio::awaitable<bool> {
            auto reply = co_await client.stream_reply("", messages, {}, on_text, *cancel);
            co_return reply.has_value();
        };
        auto done = asio::co_spawn(rt.make_strand(), call(), asio::use_future);
        // Makes sure the cancel strikes a stream already delivering text, not one still
        // connecting.
        first_text.get_future().wait();
        auto start = std::chrono::steady_clock::now();
        cancel->cancel();
        bool ok = done.get();
        auto took = std::chrono::steady_clock::now() - start;
        // A cancelled call is expected to return a value; an error result marks the run as failed.
        if (!ok) state.SkipWithError("the cancelled call failed");
        state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    // The accept loop never finishes by itself, so run() has to be stopped before the join, and
    // the join must precede the destruction of acceptor and server_io.
    server_io.stop();
    server.join();
}
BENCHMARK(BM_CancelMidStream)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
