#pragma once
// One running agent program and the system's side of the protocol
// conversation with it: requests written one compact JSON line each, a waiter
// per request, answers matched by id, the tail of the agent's standard error,
// the time of its last output line, and close (which ends the agent's whole
// process group). spawn_agent (agent_process.hpp) builds it and starts the
// tasks that read from the agent.
//
// The connection owns Asio descriptors: let go of every share before the
// runtime stops (close_agent, then finished(), ends the tasks that hold one).
//
// Locks: `pending`, the permission list, "stderr tail", "last seen" and
// "stop text" are blocking locks held only for a map operation or a copy,
// never across a wait; `stdin` (one whole line, or closing it) and `child` (a
// poll, or a kill and its wait) are asynchronous locks. No path holds two of
// them at once.
#include "async/mutex.hpp"
#include "async/notifier.hpp"
#include "async/oneshot.hpp"
#include "cancel/cancel.hpp"
#include "error/error.hpp"
#include "json/value.hpp"
#include "process/child.hpp"

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace trelvin::process {
class JobTable;
}

namespace trelvin::acp {

using json::ordered_json;

// The waits of a connection; tests shorten them.
struct AcpTimings {
    // initialize, session/new, session/set_config_option, session/load.
    std::chrono::steady_clock::duration setup_limit = std::chrono::seconds(90);
    // After a refused permission: how long to wait, and how long the agent
    // must have been silent, before its session is cancelled.
    std::chrono::steady_clock::duration refusal_wait = std::chrono::seconds(60);
    std::chrono::steady_clock::duration silence = std::chrono::seconds(60);
    // How often terminal/wait_for_exit looks at its command.
    std::chrono::steady_clock::duration terminal_poll = std::chrono::milliseconds(100);
    // Once the agent's output has ended: how long its standard error may still
    // take to end, so the stop text carries its last lines. A failed write
    // waits as long for that stop text.
    std::chrono::steady_clock::duration stderr_drain = std::chrono::seconds(2);
    // On close: how long the agent has, once its standard input is closed,
    // to end on its own before its process group is killed.
    std::chrono::steady_clock::duration close_grace = std::chrono::milliseconds(500);
};

// What the agent said besides the protocol: the last lines of its standard
// error ("stderr tail") and the last lines of its standard output that were
// not JSON. Both are kept without colour escapes.
class StderrTail {
public:
    static constexpr std::size_t kMaxLines = 12;
    static constexpr std::size_t kMaxOutputLines = 5;

    void push(std::string line);
    void push_output(std::string line);
    std::vector<std::string> lines() const;
    std::vector<std::string> output_lines() const;
    // "the agent process stopped", with ": " and the lines joined by " | ",
    // then the output lines after "stdout: ".
    std::string stop_message() const;

    // Every line the agent said besides the protocol, on either stream, is
    // counted from its start; the last kMaxLines of them are kept in order.
    // Whoever waits for what it says next listens to said_notifier().
    std::uint64_t said_count() const;
    // The kept lines said after `mark` (a count said_count() gave).
    std::vector<std::string> said_since(std::uint64_t mark) const;
    async::Notifier& said_notifier() { return said_notifier_; }

    // The reader of the agent's standard error has ended.
    void mark_ended();
    bool ended() const { return ended_.load(); }
    async::Notifier& ended_notifier() { return ended_notifier_; }

private:
    // Appends to `kept`, which holds at most `most` lines, and to what was said.
    void keep(std::deque<std::string>& kept, std::size_t most, std::string line);
    // Under the lock.
    void note_said(std::string line);

    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    std::deque<std::string> output_lines_;
    std::deque<std::string> said_;
    std::uint64_t said_count_ = 0;
    async::Notifier said_notifier_;
    std::atomic<bool> ended_{false};
    async::Notifier ended_notifier_;
};

class AcpConnection : public std::enable_shared_from_this<AcpConnection> {
public:
    AcpConnection(boost::asio::any_io_executor executor, process::Child child,
                  boost::asio::posix::stream_descriptor stdin_stream, std::shared_ptr<StderrTail> tail,
                  AcpTimings timings, process::JobTable& jobs);
    AcpConnection(const AcpConnection&) = delete;
    AcpConnection& operator=(const AcpConnection&) = delete;

    // The result of `method`, waiting as long as the agent takes.
    boost::asio::awaitable<Result<ordered_json>> send_request(std::string method, ordered_json params);
    // The same, given up once `stop` is cancelled: the request leaves the
    // pending table (a late answer is dropped) and the result is none.
    boost::asio::awaitable<Result<std::optional<ordered_json>>> send_request_until(
        std::string method, ordered_json params, std::shared_ptr<CancelToken> stop);
    // The same within the setup limit (lock, write and answer together).
    boost::asio::awaitable<Result<ordered_json>> request_with_timeout(std::string method,
                                                                      ordered_json params);
    // Writes one line; concurrent lines never interleave. A failed write
    // carries why the agent stopped when that is known within the stderr drain.
    boost::asio::awaitable<Result<void>> write_message(ordered_json message);
    // Every waiting request fails with `reason`.
    void fail_pending_requests(const std::string& reason);
    // Fails the waiting requests with `reason`, answers waiting permission
    // requests "cancelled", closes the agent's standard input and gives it the
    // close grace to end, then kills its process group and reaps it.
    boost::asio::awaitable<void> close_agent(std::string reason);
    boost::asio::awaitable<bool> agent_still_running();
    std::chrono::steady_clock::duration time_since_last_seen() const;
    // Time since the agent last had our attention: its last output line or
    // the end of our last answer to a request of its own, whichever is later.
    // An agent waiting on us (a held permission, a long terminal wait) is not
    // silent; nor is one that was just answered after such a wait.
    std::chrono::steady_clock::duration time_since_last_word() const;
    // The agent's own requests we are still answering.
    std::size_t serving_count() const { return serving_.load(); }
    // After a refused permission: cancels the session when, after the refusal
    // wait, a request still waits and the agent has said nothing meanwhile.
    void watch_after_refusal(std::string session_id);

    // --- used by the reader tasks and the request handlers ---

    // Hands an answer to its waiter; an answer nobody waits for is dropped.
    void deliver(std::uint64_t id, Result<ordered_json> outcome);
    std::size_t pending_count() const;
    void note_output_line();
    // Around the answer to one request of the agent.
    void begin_serving();
    void end_serving();

    // A permission request waiting for its answer; cancelled by a session/cancel
    // of its session (or any, when it names none) and by close.
    std::shared_ptr<CancelToken> add_waiting_permission(std::string session_id);
    void remove_waiting_permission(const std::shared_ptr<CancelToken>& token);
    void cancel_waiting_permissions(std::string_view session_id);

    // Cancelled once the agent is closed or its output has ended.
    const std::shared_ptr<CancelToken>& closed() const { return closed_; }

    // Runs `task` beside the reader, counted until it ends.
    void spawn_task(boost::asio::awaitable<void> task);
    // Completes once the reader and every task of the connection have ended.
    boost::asio::awaitable<void> finished();

    // Ends the agent as soon as its own process exits: what it left behind
    // holding the pipes (a wrapper's child) goes with its process group, so
    // the reader ends the waiting requests with the stop text at once.
    // `pidfd` is a copy of the agent's pidfd.
    void watch_exit(boost::asio::posix::stream_descriptor pidfd);
    // Held as long as the connection: what the agent's starter keeps for it.
    void keep_alive(std::shared_ptr<void> keep) { keep_ = std::move(keep); }

    // Ends the agent once its output is over: kills what is left of its group,
    // lets its standard error drain, and fails the waiting requests with the
    // stop text carrying that error's last lines.
    boost::asio::awaitable<void> shut_down_after_output();

    const AcpTimings& timings() const { return timings_; }
    process::JobTable& jobs() const { return jobs_; }
    // The job-table session of this agent's terminals in its session
    // `agent_session`: scoped to this connection, since another agent may
    // name the same session.
    std::string job_session(std::string_view agent_session) const;
    // Why the agent stopped (its stop text, or the reason it was closed);
    // none while it runs.
    std::optional<std::string> stop_text() const;
    const std::shared_ptr<StderrTail>& stderr_tail() const { return tail_; }
    const boost::asio::any_io_executor& executor() const { return executor_; }

private:
    // Registers a waiter for a new id and writes the request.
    boost::asio::awaitable<Result<std::pair<std::uint64_t, async::OneshotReceiver<Result<ordered_json>>>>>
    start_request(std::string method, ordered_json params);
    boost::asio::awaitable<void> refusal_watch_task(std::string session_id);
    boost::asio::awaitable<void> end_process();
    boost::asio::awaitable<void> exit_watch_task(boost::asio::posix::stream_descriptor pidfd);
    // Closes the agent's standard input and waits, up to the close grace,
    // for the agent to end.
    boost::asio::awaitable<void> let_agent_end();
    // The first stop text set wins.
    void set_stop_text(std::string text);

    boost::asio::any_io_executor executor_;
    AcpTimings timings_;
    process::JobTable& jobs_;
    const std::uint64_t serial_;

    mutable std::mutex pending_mutex_;  // "pending"
    std::unordered_map<std::uint64_t, async::OneshotSender<Result<ordered_json>>> pending_;
    // Set by the close before it fails the pending requests.
    std::atomic<bool> closing_{false};

    std::shared_ptr<StderrTail> tail_;

    async::Mutex stdin_lock_;
    boost::asio::posix::stream_descriptor stdin_;

    std::atomic<std::uint64_t> next_request_id_{1};

    async::Mutex child_lock_;
    process::Child child_;

    mutable std::mutex last_seen_mutex_;  // "last seen"
    std::chrono::steady_clock::time_point last_seen_;
    std::chrono::steady_clock::time_point last_answered_;  // under "last seen"
    std::atomic<std::size_t> serving_{0};

    std::mutex permissions_mutex_;
    std::vector<std::pair<std::string, std::shared_ptr<CancelToken>>> permissions_;

    std::shared_ptr<CancelToken> closed_ = std::make_shared<CancelToken>();

    mutable std::mutex stop_mutex_;  // "stop text"
    std::optional<std::string> stop_text_;
    std::shared_ptr<void> keep_;
    async::Notifier stopped_;

    std::atomic<std::size_t> tasks_{0};
    async::Notifier tasks_changed_;
};

}  // namespace trelvin::acp
