#include "mcp/stdio_transport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "error/try.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/protocol.hpp"

namespace trelvin::mcp {

namespace asio = boost::asio;

Result<std::shared_ptr<StdioTransport>> StdioTransport::spawn(asio::any_io_executor executor,
                                                              process::Command command,
                                                              std::chrono::milliseconds close_grace) {
    command.stdin_io = process::Stdio::pipe();
    command.stdout_io = process::Stdio::pipe();
    command.stderr_io = process::Stdio::inherit();
    command.new_process_group = true;
    auto child = TRY(process::Child::spawn(command));
    auto in = TRY(child.stdin_stream(executor));
    auto out = TRY(child.stdout_stream(executor));
    return std::make_shared<StdioTransport>(std::move(executor), std::move(child), std::move(in),
                                            std::move(out), close_grace);
}

StdioTransport::StdioTransport(asio::any_io_executor executor, process::Child child,
                               asio::posix::stream_descriptor in, asio::posix::stream_descriptor out,
                               std::chrono::milliseconds close_grace)
    : strand_(asio::make_strand(executor)),
      close_grace_(close_grace),
      pid_(child.pid()),
      in_(std::move(in)),
      out_(std::move(out)),
      child_(std::move(child)) {}

void StdioTransport::start(MessageSink sink, EndSink on_end) {
    asio::co_spawn(strand_, read_loop(std::move(sink), std::move(on_end)), asio::detached);
}

asio::awaitable<void> StdioTransport::read_loop(MessageSink sink, EndSink on_end) {
    auto self = shared_from_this();
    std::string buffer;
    std::size_t scanned = 0;
    std::vector<char> chunk(64 * 1024);
    std::string why = "the server process ended";
    for (;;) {
        boost::system::error_code ec;
        std::size_t n =
            co_await out_.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
        if (ec || n == 0) break;
        buffer.append(chunk.data(), n);
        std::size_t start = 0;
        for (;;) {
            auto newline = buffer.find('\n', scanned);
            if (newline == std::string::npos) break;
            std::string_view line(buffer.data() + start, newline - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // Lines that are not JSON (a server that prints a banner) are passed over.
            if (auto value = json::read(line, json::ReadOptions{json::Duplicates::KeepLast}))
                sink(std::move(*value));
            start = newline + 1;
            scanned = start;
        }
        buffer.erase(0, start);
        scanned = buffer.size();
        if (buffer.size() > kMaxMessageBytes) {
            why = "the server sent a line longer than " + std::to_string(kMaxMessageBytes) + " bytes";
            break;
        }
    }
    on_end(why);
}

asio::awaitable<Result<void>> StdioTransport::send(ordered_json message) {
    auto self = shared_from_this();
    auto text = json::write_compact(message);
    if (!text) co_return std::unexpected(CoreError::provider(text.error().message()));
    text->push_back('\n');
    auto guard = co_await write_lock_.lock();
    if (!in_.is_open()) co_return std::unexpected(CoreError::provider("the connection is closed"));
    boost::system::error_code ec;
    co_await asio::async_write(in_, asio::buffer(*text), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(CoreError::provider("writing to the server failed: " + ec.message()));
    co_return Result<void>{};
}

asio::awaitable<void> StdioTransport::close() {
    if (closed_.exchange(true)) co_return;
    auto self = shared_from_this();
    {
        // End of input is the stdio transport's polite way to ask for the end.
        auto guard = co_await write_lock_.lock();
        boost::system::error_code ignored;
        in_.close(ignored);
    }
    {
        auto guard = co_await child_lock_.lock();
        (void)co_await child_.async_kill_group(close_grace_);
    }
    // The reader ends at the end of the pipe; a stray holder of the pipe
    // (a grandchild that left the group) must not keep it waiting.
    asio::post(strand_, [self] {
        boost::system::error_code ignored;
        self->out_.cancel(ignored);
    });
}

}  // namespace trelvin::mcp
