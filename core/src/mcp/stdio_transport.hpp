#pragma once
// MCP over a child's standard input and output: one JSON-RPC message per
// line, lines of up to kMaxMessageBytes. The child's standard error is its
// own business (it goes to ours).
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "async/mutex.hpp"
#include "mcp/transport.hpp"
#include "process/child.hpp"

namespace trelvin::mcp {

class StdioTransport : public Transport, public std::enable_shared_from_this<StdioTransport> {
public:
    // Starts `program` with stdin and stdout piped, stderr inherited, in a
    // process group of its own. Fails with the operating system's error.
    static Result<std::shared_ptr<StdioTransport>> spawn(boost::asio::any_io_executor executor,
                                                         process::Command command,
                                                         std::chrono::milliseconds close_grace);

    StdioTransport(boost::asio::any_io_executor executor, process::Child child,
                   boost::asio::posix::stream_descriptor in, boost::asio::posix::stream_descriptor out,
                   std::chrono::milliseconds close_grace);

    void start(MessageSink sink, EndSink on_end) override;
    boost::asio::awaitable<Result<void>> send(ordered_json message) override;
    void set_protocol_version(std::string) override {}
    boost::asio::awaitable<void> close() override;

    pid_t pid() const { return pid_; }

private:
    boost::asio::awaitable<void> read_loop(MessageSink sink, EndSink on_end);

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::chrono::milliseconds close_grace_;
    pid_t pid_;
    async::Mutex write_lock_;  // one whole line at a time; also guards in_
    boost::asio::posix::stream_descriptor in_;
    boost::asio::posix::stream_descriptor out_;  // read on strand_ only
    async::Mutex child_lock_;                    // the end of the child
    process::Child child_;
    std::atomic<bool> closed_{false};
};

}  // namespace trelvin::mcp
