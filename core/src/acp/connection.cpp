/*
 * Carries JSON-RPC traffic to one agent process and settles every waiting request when that
 * process stops or is closed. A request is put in the pending map under its id before it is
 * written; deliver, a failed write, a cancelled wait or the shutdown then takes it out again.
 * Writes share one lock around stdin, and waiting for or killing the child shares another. Two
 * paths end a connection, close_agent on request and shut_down_after_output when the output ends,
 * and the first stop text set is the one that stays. Background work runs through spawn_task,
 * which keeps the connection alive and counts what finished() waits for.
 */
#include "acp/connection.hpp"

#include "acp/messages.hpp"
#include "async/spawn.hpp"
#include "async/timeout.hpp"
#include "json/writer.hpp"
#include "util/clock.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace trelvin::acp {

namespace asio = boost::asio;

namespace {

std::string system_text(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
    return ec.message();
}

// Starts at 1 and is unique within this process, which job_session relies on.
std::uint64_t next_serial() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1) + 1;
}

}  // namespace

void StderrTail::push(std::string line) { keep(lines_, kMaxLines, std::move(line)); }

void StderrTail::push_output(std::string line) { keep(output_lines_, kMaxOutputLines, std::move(line)); }

// Shared by both line stores: drops the oldest line when full, then also records the line in the
// combined history. Waiters are notified after the lock is released, so they do not wake only to
// block on it.
void StderrTail::keep(std::deque<std::string>& kept, std::size_t most, std::string line) {
    {
        std::lock_guard lock(mutex_);
        if (kept.size() >= most) kept.pop_front();
        kept.push_back(line);
        note_said(std::move(line));
    }
    said_notifier_.notify_all();
}

// The caller must hold mutex_. said_ mixes both streams in the order they arrived, and said_count_
// keeps rising even when old lines fall out.
void StderrTail::note_said(std::string line) {
    if (said_.size() >= kMaxLines) said_.pop_front();
    said_.push_back(std::move(line));
    ++said_count_;
}

std::uint64_t StderrTail::said_count() const {
    std::lock_guard lock(mutex_);
    return said_count_;
}

// Returns the lines added after an earlier said_count(). With a count of 50 and a mark of 47, the
// last three held lines are returned. If more were added than said_ still holds, only the held
// ones come back; a mark at or beyond the count gives none.
std::vector<std::string> StderrTail::said_since(std::uint64_t mark) const {
    std::lock_guard lock(mutex_);
    const std::uint64_t fresh = said_count_ > mark ? said_count_ - mark : 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(fresh, said_.size()));
    return {said_.end() - static_cast<std::ptrdiff_t>(n), said_.end()};
}

std::vector<std::string> StderrTail::lines() const {
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

std::vector<std::string> StderrTail::output_lines() const {
    std::lock_guard lock(mutex_);
    return {output_lines_.begin(), output_lines_.end()};
}

// Joins stderr lines first, then stdout lines, with only the first stdout line labelled. Stderr
// "a", "b" and stdout "c", "d" give "the agent process stopped: a | b | stdout: c | d". lines()
// and output_lines() each take the mutex, so it must not be held here.
std::string StderrTail::stop_message() const {
    std::vector<std::string> parts = lines();
    auto output = output_lines();
    if (!output.empty()) {
        output.front().insert(0, "stdout: ");
        parts.insert(parts.end(), std::make_move_iterator(output.begin()),
                     std::make_move_iterator(output.end()));
    }
    if (parts.empty()) return "the agent process stopped";
    std::string text = "the agent process stopped: ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += " | ";
        text += parts[i];
    }
    return text;
}

void StderrTail::mark_ended() {
    // Set before the notification, so a woken waiter finds the flag true.
    ended_.store(true);
    ended_notifier_.notify_all();
}

// Both activity times start at construction, so silence is measured from then even if the agent
// never writes a line.
AcpConnection::AcpConnection(asio::any_io_executor executor, process::Child child,
                             asio::posix::stream_descriptor stdin_stream, std::shared_ptr<StderrTail> tail,
                             AcpTimings timings, process::JobTable& jobs)
    : executor_(std::move(executor)),
      timings_(timings),
      jobs_(jobs),
      serial_(next_serial()),
      tail_(std::move(tail)),
      stdin_(std::move(stdin_stream)),
      child_(std::move(child)),
      last_seen_(util::monotonic_now()),
      last_answered_(last_seen_) {}

// Registers the request, writes it, and returns its id with the receiver for the answer.
asio::awaitable<Result<std::pair<std::uint64_t, async::OneshotReceiver<Result<ordered_json>>>>>
AcpConnection::start_request(std::string method, ordered_json params) {
    std::uint64_t id = next_request_id_.fetch_add(1);
    auto [tx, rx] = async::oneshot<Result<ordered_json>>();
    {
        std::lock_guard lock(pending_mutex_);
        // Stored before the write, since the agent may answer before write_message has returned
        // here.
        pending_.emplace(id, std::move(tx));
    }
    // A closed agent's pending requests were failed once, so one started
    // after that would wait for an answer nobody sends. The close marks
    // itself before it fails them: this request is failed by one or the other.
    if (closing_.load(std::memory_order_acquire)) {
        std::lock_guard lock(pending_mutex_);
        // If the entry is already gone, the close has failed it and the receiver holds that
        // result, so the function carries on.
        if (pending_.erase(id) != 0)
            co_return std::unexpected(CoreError::provider(stop_text().value_or("the agent was closed")));
    }
    auto written = co_await write_message(request_message(id, method, std::move(params)));
    if (!written) {
        std::lock_guard lock(pending_mutex_);
        // No answer will come for a request that could not be written. Erasing does nothing if a
        // shutdown already took the entry.
        pending_.erase(id);
        co_return std::unexpected(written.error());
    }
    co_return std::pair{id, std::move(rx)};
}

asio::awaitable<Result<ordered_json>> AcpConnection::send_request(std::string method, ordered_json params) {
    auto started = co_await start_request(std::move(method), std::move(params));
    if (!started) co_return std::unexpected(started.error());
    auto outcome = co_await started->second.recv();
    // An empty result here means the sender was destroyed without sending, which differs from an
    // error answer passed on below.
    if (!outcome) co_return std::unexpected(CoreError::provider("the agent stopped before answering"));
    co_return std::move(*outcome);
}

// Has three results: the answer, an error, or nullopt when stop was cancelled. The stop token is
// raced only against the answer, so a write already under way is completed first.
asio::awaitable<Result<std::optional<ordered_json>>> AcpConnection::send_request_until(
    std::string method, ordered_json params, std::shared_ptr<CancelToken> stop) {
    using namespace asio::experimental::awaitable_operators;
    if (stop->is_cancelled()) co_return std::nullopt;
    auto started = co_await start_request(std::move(method), std::move(params));
    if (!started) co_return std::unexpected(started.error());
    auto [id, rx] = std::move(*started);
    auto raced = co_await (rx.recv() || stop->cancelled());
    if (raced.index() == 1) {
        std::lock_guard lock(pending_mutex_);
        // Forgetting the id makes deliver drop an answer that comes later. The agent is not told
        // anything here.
        pending_.erase(id);
        co_return std::nullopt;
    }
    auto& outcome = std::get<0>(raced);
    if (!outcome) co_return std::unexpected(CoreError::provider("the agent stopped before answering"));
    if (!*outcome) co_return std::unexpected(outcome->error());
    co_return std::move(**outcome);
}

asio::awaitable<Result<ordered_json>> AcpConnection::request_with_timeout(std::string method,
                                                                          ordered_json params) {
    // The method is copied because the timeout message below still needs it. The limit covers the
    // write as well as the wait for the answer.
    auto request = send_request(method, std::move(params));
    auto outcome = co_await async::with_timeout(std::move(request), timings_.setup_limit);
    if (!outcome)
        co_return std::unexpected(CoreError::provider(
            fmt::format("the agent did not answer {} within 90s. If this is its first run it may still be "
                        "downloading; check the terminal for its output.",
                        method)));
    co_return std::move(*outcome);
}

// Sends one message as one line of compact JSON. An encoding error is returned before anything
// reaches the pipe.
asio::awaitable<Result<void>> AcpConnection::write_message(ordered_json message) {
    auto text = json::write_compact(message);
    if (!text)
        co_return std::unexpected(
            CoreError::provider(fmt::format("encoding a message: {}", text.error().message())));
    std::string line = std::move(*text);
    line.reserve(line.size() + 1);
    line += '\n';
    // Held for the whole write, so messages from concurrent tasks cannot mix within a line.
    auto guard = co_await stdin_lock_.lock();
    // Never cut off mid-line: a half-written line would corrupt every line after it.
    auto [ec, n] = co_await asio::async_write(
        stdin_, asio::buffer(line),
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
    (void)n;
    // Released before the wait for a stop reason below, so other writers and let_agent_end are not
    // held up by it.
    guard.unlock();
    if (!ec) co_return Result<void>();
    std::string failure = fmt::format("writing to the agent: {}", system_text(ec));
    // A broken pipe says only that the agent is gone; its reader soon knows why.
    auto waiting = [](AcpConnection& c) -> asio::awaitable<void> {
        for (;;) {
            auto registration = c.stopped_.listen();
            if (c.stop_text()) co_return;
            co_await registration.wait();
        }
    };
    (void)co_await async::with_timeout(waiting(*this), timings_.stderr_drain);
    // The result may read "writing to the agent: Broken pipe; the agent process stopped: ...". If
    // no reason turns up within the drain limit, the write error stands alone.
    if (auto why = stop_text()) failure += "; " + *why;
    co_return std::unexpected(CoreError::provider(std::move(failure)));
}

// Agents choose their own session ids, so two may use the same one. The serial keeps them apart:
// session "s1" of the third connection becomes "agent-3/s1".
std::string AcpConnection::job_session(std::string_view agent_session) const {
    return fmt::format("agent-{}/{}", serial_, agent_session);
}

std::optional<std::string> AcpConnection::stop_text() const {
    std::lock_guard lock(stop_mutex_);
    return stop_text_;
}

void AcpConnection::set_stop_text(std::string text) {
    {
        std::lock_guard lock(stop_mutex_);
        // The first reason wins. After close_agent has given one, the text built when the output
        // ends does not replace it.
        if (stop_text_) return;
        stop_text_ = std::move(text);
    }
    stopped_.notify_all();
}

void AcpConnection::fail_pending_requests(const std::string& reason) {
    std::unordered_map<std::uint64_t, async::OneshotSender<Result<ordered_json>>> taken;
    {
        std::lock_guard lock(pending_mutex_);
        // Swapping the map out under the lock means each sender is taken either here or by
        // deliver, never by both, and the sends happen without the lock.
        taken.swap(pending_);
    }
    for (auto& [id, tx] : taken) tx.send(std::unexpected(CoreError::provider(reason)));
}

void AcpConnection::deliver(std::uint64_t id, Result<ordered_json> outcome) {
    std::optional<async::OneshotSender<Result<ordered_json>>> tx;
    {
        std::lock_guard lock(pending_mutex_);
        auto it = pending_.find(id);
        // An unknown id is ignored: the request may have been cancelled, failed by a shutdown, or
        // answered before.
        if (it == pending_.end()) return;
        tx.emplace(std::move(it->second));
        pending_.erase(it);
    }
    tx->send(std::move(outcome));
}

std::size_t AcpConnection::pending_count() const {
    std::lock_guard lock(pending_mutex_);
    return pending_.size();
}

void AcpConnection::note_output_line() {
    std::lock_guard lock(last_seen_mutex_);
    last_seen_ = util::monotonic_now();
}

// A count and not a flag, because several of the agent's requests can be served at the same time.
void AcpConnection::begin_serving() { serving_.fetch_add(1); }

void AcpConnection::end_serving() {
    {
        std::lock_guard lock(last_seen_mutex_);
        // The time is updated before the count drops, so whoever sees the count reach zero also
        // finds the fresh time.
        last_answered_ = util::monotonic_now();
    }
    serving_.fetch_sub(1);
}

std::chrono::steady_clock::duration AcpConnection::time_since_last_word() const {
    std::lock_guard lock(last_seen_mutex_);
    // Counts from the later of the agent's last line and our last finished answer, since the agent
    // can only go on once it has been answered.
    auto d = util::monotonic_now() - std::max(last_seen_, last_answered_);
    return d.count() < 0 ? std::chrono::steady_clock::duration::zero() : d;
}

// Counts only lines the agent wrote; answers from our side do not reset it.
std::chrono::steady_clock::duration AcpConnection::time_since_last_seen() const {
    std::lock_guard lock(last_seen_mutex_);
    auto d = util::monotonic_now() - last_seen_;
    return d.count() < 0 ? std::chrono::steady_clock::duration::zero() : d;
}

// Kills the group and waits for the child under the child lock. When kill() reports false there is
// nothing to wait for.
asio::awaitable<void> AcpConnection::end_process() {
    auto guard = co_await child_lock_.lock();
    // The whole group, also once the agent itself was reaped: what it started lives on.
    if (child_.kill()) (void)co_await child_.async_wait();
}

void AcpConnection::watch_exit(asio::posix::stream_descriptor pidfd) {
    spawn_task(exit_watch_task(std::move(pidfd)));
}

asio::awaitable<void> AcpConnection::exit_watch_task(asio::posix::stream_descriptor pidfd) {
    // A pidfd reads ready once its process has ended.
    auto [ec] = co_await pidfd.async_wait(asio::posix::descriptor_base::wait_read,
                                          asio::as_tuple(asio::use_awaitable));
    // An error means the wait itself failed or was cancelled, which says nothing about the
    // process, so it is left running.
    if (!ec) co_await end_process();
}

// Closes the agent's stdin and gives it time to exit by itself. One deadline covers both waits:
// with a grace of 5 s, 2 s spent on the lock leave 3 s for the exit.
asio::awaitable<void> AcpConnection::let_agent_end() {
    auto deadline = std::chrono::steady_clock::now() + timings_.close_grace;
    // A writer stuck on a full pipe holds the lock; the kill that follows frees it.
    // Mostly it is free, and taking it at once spares the race with a timer.
    std::optional<async::Mutex::Guard> locked = stdin_lock_.try_lock();
    if (!locked) {
        auto waited = co_await async::with_timeout(stdin_lock_.lock(), timings_.close_grace);
        // The lock was not obtained in time, so stdin stays open and the caller goes on to the
        // kill.
        if (!waited) co_return;
        locked.emplace(std::move(*waited));
    }
    boost::system::error_code ignored;
    // Done under the write lock, so the descriptor is not closed in the middle of another task's
    // message.
    stdin_.close(ignored);
    locked->unlock();
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) co_return;
    // Held while waiting, so end_process cannot get at the child until it has exited or the time
    // is up.
    auto guard = co_await child_lock_.lock();
    (void)co_await async::with_timeout(child_.async_wait(), left);
}

// The order matters. The reason is stored before closing_ is published, so a start_request that
// sees the flag also finds the text, and closing_ is set before the pending requests are failed.
// Waiting permissions are released before the grace period, not after it.
asio::awaitable<void> AcpConnection::close_agent(std::string reason) {
    set_stop_text(reason);
    closing_.store(true, std::memory_order_release);
    fail_pending_requests(reason);
    closed_->cancel();
    cancel_waiting_permissions({});
    // Some agents shut down cleanly, and write why they stopped, only once
    // their input ends.
    co_await let_agent_end();
    co_await end_process();
}

// Run by the stdout reader after its loop. The process is ended first, so that its end of the
// stderr pipe closes and the tail can finish.
asio::awaitable<void> AcpConnection::shut_down_after_output() {
    closed_->cancel();
    cancel_waiting_permissions({});
    co_await end_process();
    // What the agent wrote to its standard error stays in the pipe after it died.
    auto tail = tail_;
    auto drained = [](std::shared_ptr<StderrTail> t) -> asio::awaitable<void> {
        for (;;) {
            auto registration = t->ended_notifier().listen();
            if (t->ended()) co_return;
            co_await registration.wait();
        }
    };
    // Limited, because a process that left the agent's group may still hold stderr open and the
    // tail would then never be marked ended.
    auto waiting = drained(tail);
    (void)co_await async::with_timeout(std::move(waiting), timings_.stderr_drain);
    set_stop_text(tail->stop_message());
    // Reads the stored text back because an earlier reason may have been kept instead. It is never
    // empty here, as the line before sets it if nothing else did.
    fail_pending_requests(*stop_text());
}

asio::awaitable<bool> AcpConnection::agent_still_running() {
    auto guard = co_await child_lock_.lock();
    auto st = child_.try_wait();
    // True only when the query succeeded and returned no exit status; a failed query counts as not
    // running.
    co_return st && !*st;
}

void AcpConnection::watch_after_refusal(std::string session_id) {
    auto self = shared_from_this();
    spawn_task(self->refusal_watch_task(std::move(session_id)));
}

// Waits for refusal_wait, then sends "session/cancel" only if requests are still pending and the
// agent has written nothing for the silence limit. Closing the connection ends the wait early.
asio::awaitable<void> AcpConnection::refusal_watch_task(std::string session_id) {
    using namespace asio::experimental::awaitable_operators;
    auto self = shared_from_this();
    asio::steady_timer timer(co_await asio::this_coro::executor, timings_.refusal_wait);
    auto waited = co_await (timer.async_wait(asio::use_awaitable) || closed_->cancelled());
    if (waited.index() != 0) co_return;
    if (pending_count() == 0) co_return;
    if (time_since_last_seen() < timings_.silence) co_return;
    ordered_json params = ordered_json::object();
    params["sessionId"] = session_id;
    (void)co_await write_message(notification_message("session/cancel", std::move(params)));
}

std::shared_ptr<CancelToken> AcpConnection::add_waiting_permission(std::string session_id) {
    auto token = std::make_shared<CancelToken>();
    {
        std::lock_guard lock(permissions_mutex_);
        permissions_.emplace_back(std::move(session_id), token);
    }
    // Checked after the token is listed. Both shutdown paths cancel closed_ before they go through
    // the list, so a token added meanwhile is cancelled by them or here.
    if (closed_->is_cancelled()) token->cancel();
    return token;
}

void AcpConnection::remove_waiting_permission(const std::shared_ptr<CancelToken>& token) {
    std::lock_guard lock(permissions_mutex_);
    // Compared by token and not by session, since one session can have several permissions
    // waiting.
    std::erase_if(permissions_, [&](const auto& entry) { return entry.second == token; });
}

// An empty session_id matches every entry, and an entry without a session matches any id. With
// entries "a", "b" and "", cancelling "a" hits the first and the last.
void AcpConnection::cancel_waiting_permissions(std::string_view session_id) {
    std::vector<std::shared_ptr<CancelToken>> hit;
    {
        std::lock_guard lock(permissions_mutex_);
        for (const auto& [session, token] : permissions_)
            if (session_id.empty() || session.empty() || session == session_id) hit.push_back(token);
    }
    // Cancelled outside the lock, because a woken waiter may call remove_waiting_permission, which
    // takes the same mutex.
    for (auto& token : hit) token->cancel();
}

void AcpConnection::spawn_task(asio::awaitable<void> task) {
    // Counted before the task starts, so finished() cannot see zero while one is about to run.
    tasks_.fetch_add(1);
    auto self = shared_from_this();
    // The completion handler holds self, so the connection lives at least until the task has ended
    // and been counted off.
    async::spawn_reported(executor_, std::move(task), "an agent connection task", [self] {
        self->tasks_.fetch_sub(1);
        self->tasks_changed_.notify_all();
    });
}

// Completes once no spawned task is left. It must not be awaited from such a task, which would be
// waiting for itself.
asio::awaitable<void> AcpConnection::finished() {
    auto self = shared_from_this();
    for (;;) {
        auto registration = tasks_changed_.listen();
        if (tasks_.load() == 0) co_return;
        co_await registration.wait();
    }
}

}  // namespace trelvin::acp
