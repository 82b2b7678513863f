#pragma once
// MCP over a child's standard input and output: one JSON-RPC message per
// line, lines of up to `max_line` bytes (a whole number of MiB). A longer
// answer fails its call alone. The child's standard error passes through to
// ours; its last line is kept. A child that ends by itself is reaped as soon
// as its output ends, and the end's reason names its exit and that line.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/mutex.hpp"
#include "async/oneshot.hpp"
#include "mcp/protocol.hpp"
#include "mcp/transport.hpp"
#include "process/child.hpp"

namespace trelvin::mcp {

class StdioTransport : public Transport, public std::enable_shared_from_this<StdioTransport> {
public:
    // Starts `program` with its three standard streams piped, in a process
    // group of its own. Fails with the operating system's error.
    static Result<std::shared_ptr<StdioTransport>> spawn(boost::asio::any_io_executor executor,
                                                         process::Command command,
                                                         std::chrono::milliseconds close_grace,
                                                         std::size_t max_line = kMaxMessageBytes);

    StdioTransport(boost::asio::any_io_executor executor, process::Child child,
                   boost::asio::posix::stream_descriptor in, boost::asio::posix::stream_descriptor out,
                   boost::asio::posix::stream_descriptor err, std::chrono::milliseconds close_grace,
                   std::size_t max_line);

    void start(MessageSink sink, EndSink on_end) override;
    boost::asio::awaitable<Result<void>> send(ordered_json message) override;
    void set_protocol_version(std::string) override {}
    boost::asio::awaitable<void> close() override;

    pid_t pid() const { return pid_; }

private:
    // The last line of text on the child's standard error, bounded.
    class LastLine {
    public:
        void feed(std::string_view bytes);
        std::string text() const;

    private:
        std::string current_;
        std::string last_;
    };

    boost::asio::awaitable<void> read_loop(MessageSink sink, EndSink on_end,
                                           async::OneshotReceiver<bool> stderr_ended);
    boost::asio::awaitable<void> stderr_loop(async::OneshotSender<bool> ended);
    // Reaps the child; why its output ended, with its last words.
    boost::asio::awaitable<std::string> reap(async::OneshotReceiver<bool> stderr_ended);

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::chrono::milliseconds close_grace_;
    std::size_t max_line_;
    pid_t pid_;
    async::Mutex write_lock_;  // one whole line at a time; also guards in_
    boost::asio::posix::stream_descriptor in_;
    boost::asio::posix::stream_descriptor out_;  // read on strand_ only
    boost::asio::posix::stream_descriptor err_;  // read on strand_ only
    LastLine last_stderr_;                       // on strand_ only
    async::Mutex child_lock_;                    // the end of the child
    process::Child child_;
    std::atomic<bool> closed_{false};
};

}  // namespace trelvin::mcp
