#include "mcp/stdio_transport.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "async/timeout.hpp"
#include "error/try.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/line_reader.hpp"
#include "mcp/protocol.hpp"

namespace trelvin::mcp {

namespace asio = boost::asio;

namespace {

// The last line of the child's standard error: kept up to this many bytes,
// shown up to this many characters.
constexpr std::size_t kStderrLineBytes = 4096;
constexpr std::size_t kStderrLineChars = 300;

}  // namespace

Result<std::shared_ptr<StdioTransport>> StdioTransport::spawn(asio::any_io_executor executor,
                                                              process::Command command,
                                                              std::chrono::milliseconds close_grace,
                                                              std::size_t max_line) {
    command.stdin_io = process::Stdio::pipe();
    command.stdout_io = process::Stdio::pipe();
    command.stderr_io = process::Stdio::pipe();
    command.new_process_group = true;
    auto child = TRY(process::Child::spawn(command));
    auto in = TRY(child.stdin_stream(executor));
    auto out = TRY(child.stdout_stream(executor));
    auto err = TRY(child.stderr_stream(executor));
    return std::make_shared<StdioTransport>(std::move(executor), std::move(child), std::move(in),
                                            std::move(out), std::move(err), close_grace, max_line);
}

StdioTransport::StdioTransport(asio::any_io_executor executor, process::Child child,
                               asio::posix::stream_descriptor in, asio::posix::stream_descriptor out,
                               asio::posix::stream_descriptor err, std::chrono::milliseconds close_grace,
                               std::size_t max_line)
    : strand_(asio::make_strand(executor)),
      close_grace_(close_grace),
      max_line_(max_line),
      pid_(child.pid()),
      in_(std::move(in)),
      out_(std::move(out)),
      err_(std::move(err)),
      child_(std::move(child)) {}

void StdioTransport::LastLine::feed(std::string_view bytes) {
    for (char c : bytes) {
        if (c == '\n') {
            if (!one_line_excerpt(current_, kStderrLineChars).empty()) last_ = std::move(current_);
            current_.clear();
        } else if (current_.size() < kStderrLineBytes) {
            current_.push_back(c);
        }
    }
}

std::string StdioTransport::LastLine::text() const {
    std::string line = one_line_excerpt(current_, kStderrLineChars);
    return line.empty() ? one_line_excerpt(last_, kStderrLineChars) : line;
}

void StdioTransport::start(MessageSink sink, EndSink on_end) {
    auto [ended, stderr_ended] = async::oneshot<bool>();
    asio::co_spawn(strand_, stderr_loop(std::move(ended)), asio::detached);
    asio::co_spawn(strand_, read_loop(std::move(sink), std::move(on_end), std::move(stderr_ended)),
                   asio::detached);
}

asio::awaitable<void> StdioTransport::stderr_loop(async::OneshotSender<bool> ended) {
    auto self = shared_from_this();
    std::array<char, 16 * 1024> chunk;
    for (;;) {
        auto [ec, n] =
            co_await err_.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        if (ec || n == 0) break;
        std::string_view bytes(chunk.data(), n);
        last_stderr_.feed(bytes);
        // Still the person's to read where the application's own standard error goes.
        while (!bytes.empty()) {
            ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    ended.send(true);
}

asio::awaitable<std::string> StdioTransport::reap(async::OneshotReceiver<bool> stderr_ended) {
    std::optional<process::ExitStatus> status;
    {
        auto guard = co_await child_lock_.lock();
        // A child that closed its output but lives on is of no more use either.
        if (auto reaped = co_await child_.async_kill_group(close_grace_)) status = *reaped;
    }
    // What it wrote last may still be on its way.
    (void)co_await async::with_timeout(stderr_ended.recv(), close_grace_);
    std::string why = status ? "stopped (" + status->to_string() + ")" : "stopped";
    if (std::string line = last_stderr_.text(); !line.empty()) why += ": " + line;
    co_return why;
}

asio::awaitable<void> StdioTransport::read_loop(MessageSink sink, EndSink on_end,
                                                async::OneshotReceiver<bool> stderr_ended) {
    auto self = shared_from_this();
    LineReader lines(max_line_);
    auto on_line = [&](std::string_view line) {
        if (auto value = json::read(line, json::ReadOptions{json::Duplicates::KeepLast})) {
            sink(std::move(*value));
            return;
        }
        // Lines that are not JSON (a server that prints a banner) are passed
        // over, but one that names the call it answers (cut short, not
        // UTF-8) fails that call rather than leave it waiting.
        MemberScanner scanner;
        scanner.feed(line);
        LongLine found = scanner.result();
        if (!found.id || found.has_method) return;
        ordered_json failure = {{"code", -32603}, {"message", "the server's answer is not valid JSON"}};
        sink({{"jsonrpc", "2.0"}, {"id", std::move(*found.id)}, {"error", std::move(failure)}});
    };
    auto on_long = [&](LongLine line) {
        // The call it answers fails in words; a request or notification of the
        // server that long is dropped.
        if (!line.id || line.has_method) return;
        ordered_json failure = {
            {"code", -32603},
            {"message", fmt::format("the server's answer is larger than {} MiB", max_line_ >> 20)}};
        sink({{"jsonrpc", "2.0"}, {"id", std::move(*line.id)}, {"error", std::move(failure)}});
    };
    for (;;) {
        auto room = lines.space();
        boost::system::error_code ec;
        std::size_t n = co_await out_.async_read_some(asio::buffer(room.data(), room.size()),
                                                      asio::redirect_error(asio::use_awaitable, ec));
        if (ec || n == 0) break;
        lines.commit(n, on_line, on_long);
    }
    if (closed_) {
        on_end("the connection was closed");
        co_return;
    }
    auto why = co_await reap(std::move(stderr_ended));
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
        self->err_.cancel(ignored);
    });
}

}  // namespace trelvin::mcp
