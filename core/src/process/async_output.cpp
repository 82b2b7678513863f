// The awaitable form of output(). Readers, the input writer and a supervisor
// (exit, time-out, cancellation, draining) run as parallel coroutines on one
// strand, so they share the run's state without locks.
#include "async/run_on.hpp"
#include "error/try.hpp"
#include "process/child.hpp"
#include "process/fd.hpp"
#include "process/output.hpp"

#include <signal.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <vector>

namespace trelvin::process {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::awaitable;
using asio::posix::descriptor_base;
using asio::posix::stream_descriptor;

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct Run {
    Run(const asio::any_io_executor& ex, Child c, RunOptions o)
        : child(std::move(c)),
          opts(std::move(o)),
          in(ex),
          out(ex),
          err(ex),
          out_buf(opts.max_output_bytes),
          err_buf(opts.max_output_bytes),
          drained(ex) {}

    Child child;
    RunOptions opts;
    stream_descriptor in, out, err;
    TailBuffer out_buf, err_buf;
    int readers = 0;
    asio::steady_timer drained;  // cancelled when the last reader ends
    bool timed_out = false;
    bool cancelled = false;
};

Result<void> adopt(UniqueFd fd, stream_descriptor& into, bool nonblocking) {
    if (!fd) return {};
    if (nonblocking) {
        TRY_VOID(set_nonblocking(fd.get()));
    }
    boost::system::error_code ec;
    into.assign(fd.get(), ec);
    if (ec) return std::unexpected(CoreError::io(std::error_code(ec)));
    fd.release();
    return {};
}

awaitable<void> read_stream(Run& run, stream_descriptor& sd, TailBuffer& into) {
    if (!sd.is_open()) co_return;
    // A child given its grace keeps its pipes until it ends (the supervisor
    // closes them at the latest): a closed pipe would end it by SIGPIPE
    // before it cleaned up.
    if (run.opts.term_when_abandoned)
        co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
    std::vector<char> buf(kChunk);
    while (true) {
        auto [ec, n] = co_await sd.async_read_some(asio::buffer(buf), kTuple);
        if (n > 0) into.append(std::string_view(buf.data(), n));
        if (ec) break;
    }
    sd.close();
    if (--run.readers == 0) run.drained.cancel();
}

awaitable<void> write_input(Run& run) {
    if (!run.in.is_open()) co_return;
    const std::string& input = *run.opts.input;
    std::size_t written = 0;
    while (written < input.size() && run.in.is_open()) {
        auto [ec] = co_await run.in.async_wait(descriptor_base::wait_write, kTuple);
        if (ec || !run.in.is_open()) break;
        ssize_t w = write_no_sigpipe(run.in.native_handle(), input.data() + written,
                                     std::min(input.size() - written, kChunk));
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 && errno != EAGAIN) break;  // EPIPE: the child stopped reading
    }
    if (run.in.is_open()) run.in.close();
}

// Never completes; it only loses races.
awaitable<void> forever() {
    asio::steady_timer t(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await t.async_wait(kTuple);
}

awaitable<void> readable(stream_descriptor& sd) {
    co_await sd.async_wait(descriptor_base::wait_read, kTuple);
}

awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(kTuple);
}

// Waits for the child's end, ending it first on time-out or cancellation,
// then for the readers to drain the pipes.
awaitable<Result<void>> supervise_child(Run& run) {
    // Cancellation from outside is handled below, not thrown: the child must
    // be killed and reaped before this completes.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto outside = co_await asio::this_coro::cancellation_state;
    auto ex = co_await asio::this_coro::executor;
    auto pid_dup = CO_TRY(duplicate_fd(run.child.pidfd()));
    stream_descriptor pidfd(ex, pid_dup.release());
    std::optional<stream_descriptor> cancel;
    if (run.opts.cancel_fd >= 0) {
        auto c = CO_TRY(duplicate_fd(run.opts.cancel_fd));
        cancel.emplace(ex, c.release());
    }
    auto has_ended = [&]() -> Result<bool> {
        auto st = TRY(run.child.try_wait());
        return st.has_value();
    };

    bool ended = CO_TRY(has_ended());
    if (!ended) {
        // Named, not written as ?: inside the co_await: g++ 12 destroys such
        // temporaries twice.
        awaitable<void> limit = run.opts.timeout ? sleep_for(*run.opts.timeout) : forever();
        // 0: the child ended, 1: the time limit, 2: the cancel descriptor
        // (raced only when there is one: each branch is a coroutine).
        std::size_t first = 0;
        if (cancel) {
            auto won = co_await (readable(pidfd) || std::move(limit) || readable(*cancel));
            first = won.index();
        } else {
            auto won = co_await (readable(pidfd) || std::move(limit));
            first = won.index();
        }
        ended = CO_TRY(has_ended());
        if (outside.cancelled() != asio::cancellation_type::none && !run.opts.term_when_abandoned) {
            // Nobody waits for the result any more: no grace.
            run.cancelled = true;
            (void)run.child.kill();
        } else if (outside.cancelled() != asio::cancellation_type::none) {
            run.cancelled = true;
            if (!ended) {
                // A fresh state, so the grace wait is not cut short by the
                // cancellation that started it.
                co_await asio::this_coro::reset_cancellation_state();
                (void)run.child.signal(SIGTERM);
                (void)run.child.signal(SIGCONT);
                co_await (readable(pidfd) || sleep_for(run.opts.kill_grace));
                ended = CO_TRY(has_ended());
                if (!ended) (void)run.child.kill();
            }
        } else if (!ended && first == 0) {
            // The end woke the wait before it could be read: it is waited
            // for below, and nothing cut the run short.
        } else if (!ended) {
            run.timed_out = first == 1;
            run.cancelled = !run.timed_out;
            (void)run.child.signal(SIGTERM);
            (void)run.child.signal(SIGCONT);
            co_await (readable(pidfd) || sleep_for(run.opts.kill_grace));
            ended = CO_TRY(has_ended());
            if (!ended || outside.cancelled() != asio::cancellation_type::none) (void)run.child.kill();
        }
    }
    auto status = co_await run.child.async_wait();
    CO_TRY_VOID(std::move(status));

    if (run.in.is_open()) run.in.close();
    if (run.child.pgid() > 0 && (run.opts.kill_group_on_exit || run.timed_out || run.cancelled))
        (void)run.child.kill();
    if (run.readers > 0) {
        run.drained.expires_after(run.opts.drain_after_exit);
        co_await run.drained.async_wait(kTuple);
    }
    // Readers still waiting on a pipe someone else holds end here.
    if (run.out.is_open()) run.out.close();
    if (run.err.is_open()) run.err.close();
    co_return Result<void>{};
}

awaitable<Result<void>> supervise(Run& run) {
    auto r = co_await supervise_child(run);
    if (!r) {
        // Let the readers and the writer end, so the whole run can.
        (void)run.child.kill();
        for (stream_descriptor* sd : {&run.in, &run.out, &run.err})
            if (sd->is_open()) sd->close();
    }
    co_return r;
}

awaitable<Result<Output>> run_on_strand(Command cmd, RunOptions opts) {
    try {
        if (opts.input) cmd.stdin_io = Stdio::pipe();
        auto started = start_with(opts.starter, cmd);
        auto begun = CO_TRY(std::move(started));
        // Lives until the run is over (the confined child's watch).
        std::shared_ptr<void> keep = std::move(begun.keep);
        auto ex = co_await asio::this_coro::executor;
        Run run(ex, std::move(begun.child), std::move(opts));
        // Without bytes to feed, a piped standard input is closed at once.
        UniqueFd in = run.child.take_stdin();
        if (!run.opts.input || run.opts.input->empty()) in.reset();
        for (auto r : {adopt(std::move(in), run.in, true), adopt(run.child.take_stdout(), run.out, false),
                       adopt(run.child.take_stderr(), run.err, false)})
            CO_TRY_VOID(std::move(r));
        run.readers = int(run.out.is_open()) + int(run.err.is_open());

        // Each branch of the group is a coroutine of its own, posted to the
        // strand: an input writer only when there is input to write.
        Result<void> supervised;
        if (run.in.is_open())
            supervised =
                co_await (read_stream(run, run.out, run.out_buf) && read_stream(run, run.err, run.err_buf) &&
                          write_input(run) && supervise(run));
        else
            supervised = co_await (read_stream(run, run.out, run.out_buf) &&
                                   read_stream(run, run.err, run.err_buf) && supervise(run));
        CO_TRY_VOID(std::move(supervised));
        co_return Output{
            .status = *run.child.status(),
            .out = std::move(run.out_buf).take(),
            .err = std::move(run.err_buf).take(),
            .timed_out = run.timed_out,
            .cancelled = run.cancelled,
        };
    } catch (const boost::system::system_error& e) {
        // Cancellation from outside lands here after the Child, leaving
        // scope, killed and reaped its process.
        co_return std::unexpected(CoreError::io(std::error_code(e.code())));
    }
}

}  // namespace

awaitable<Result<Output>> async_output(Command cmd, RunOptions opts) {
    auto ex = co_await asio::this_coro::executor;
    // A caller already on a strand (every task of the runtime is) lends it
    // to the run's coroutines: no hop to a strand of their own and back.
    if (ex.target<asio::strand<asio::io_context::executor_type>>() != nullptr ||
        ex.target<asio::strand<asio::any_io_executor>>() != nullptr)
        co_return co_await run_on_strand(std::move(cmd), std::move(opts));
    auto strand = asio::make_strand(ex);
    auto run = run_on_strand(std::move(cmd), std::move(opts));
    co_return co_await async::run_on(strand, std::move(run));
}

}  // namespace trelvin::process
