/*
 * Owns one child process, its pidfd and its pipe ends until the process is reaped. Ending it
 * follows one order: signal, wait, then collect what is left of its group. The first successful
 * wait stores the exit status, and later waits answer from that, because the kernel hands it out
 * only once. The blocking and the awaitable forms share this state and the same non-blocking
 * check.
 */
#include "process/child.hpp"

#include "error/try.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <climits>

namespace trelvin::process {

namespace asio = boost::asio;

namespace {

// Ownership passes only after assign succeeds, so exactly one side closes the descriptor and a
// failure leaves it with the Child.
Result<asio::posix::stream_descriptor> make_stream(const asio::any_io_executor& ex, UniqueFd& fd) {
    if (!fd) return std::unexpected(CoreError::io_errno(EBADF));
    asio::posix::stream_descriptor sd(ex);
    boost::system::error_code ec;
    sd.assign(fd.get(), ec);
    if (ec) return std::unexpected(CoreError::io(std::error_code(ec)));
    fd.release();
    return sd;
}

CoreError asio_error(const boost::system::error_code& ec) { return CoreError::io(std::error_code(ec)); }

}  // namespace

// The pid of -1 makes the moved-from object's destructor do nothing. The status is exchanged
// because a moved-from optional would still hold a value.
Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pgid_(std::exchange(o.pgid_, 0)),
      pidfd_(std::move(o.pidfd_)),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)),
      pty_(std::move(o.pty_)),
      status_(std::exchange(o.status_, std::nullopt)) {}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        { Child old(std::move(*this)); }  // ends the process we held, if any
        pid_ = std::exchange(o.pid_, -1);
        pgid_ = std::exchange(o.pgid_, 0);
        pidfd_ = std::move(o.pidfd_);
        in_ = std::move(o.in_);
        out_ = std::move(o.out_);
        err_ = std::move(o.err_);
        pty_ = std::move(o.pty_);
        status_ = std::exchange(o.status_, std::nullopt);
    }
    return *this;
}

// Blocks until the killed process is reaped. When the status is already known no signal is sent,
// so group members still running are left alone unless kill() came first.
Child::~Child() {
    if (pid_ <= 0) return;
    in_.reset();
    out_.reset();
    err_.reset();
    pty_.reset();
    if (!status_) {
        signal_quietly(SIGKILL);
        (void)wait();
    }
    reap_group_orphans();
}

Result<asio::posix::stream_descriptor> Child::stdin_stream(const asio::any_io_executor& ex) {
    return make_stream(ex, in_);
}
Result<asio::posix::stream_descriptor> Child::stdout_stream(const asio::any_io_executor& ex) {
    return make_stream(ex, out_);
}
Result<asio::posix::stream_descriptor> Child::stderr_stream(const asio::any_io_executor& ex) {
    return make_stream(ex, err_);
}

Result<std::optional<ExitStatus>> Child::try_wait() {
    // An empty Child gives none here, just like a running one, whereas wait() reports ECHILD.
    if (status_ || pid_ <= 0) return status_;
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) != 0) {
        if (errno != EINTR) return std::unexpected(CoreError::io_errno(errno));
    }
    // With WNOHANG, success and a zero si_pid mean that nothing has ended yet.
    if (info.si_pid == 0) return std::nullopt;
    status_ = ExitStatus::from_siginfo(info);
    return status_;
}

Result<ExitStatus> Child::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return std::unexpected(CoreError::io_errno(ECHILD));
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) != 0) {
        if (errno != EINTR) return std::unexpected(CoreError::io_errno(errno));
    }
    status_ = ExitStatus::from_siginfo(info);
    return *status_;
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    while (true) {
        auto st = TRY(try_wait());
        // The pid check keeps an empty Child from waiting out the whole time.
        if (st || pid_ <= 0) return st;
        // Rounded up so that 0.4 ms left polls for 1 ms instead of counting as expired. A wait
        // beyond INT_MAX is clamped and continued by the loop.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{pidfd_.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0 && errno != EINTR)
            return std::unexpected(CoreError::io_errno(errno));
    }
}

asio::awaitable<Result<ExitStatus>> Child::async_wait() {
    if (status_) co_return *status_;
    if (pid_ <= 0) co_return std::unexpected(CoreError::io_errno(ECHILD));
    // Most often the child has already ended: no descriptor to watch then.
    if (auto st = CO_TRY(try_wait())) co_return *st;
    // The stream closes its descriptor when destroyed, so it gets a duplicate and pidfd_ stays
    // usable for signals and later waits.
    auto dup = CO_TRY(duplicate_fd(pidfd_.get()));
    asio::posix::stream_descriptor sd(co_await asio::this_coro::executor, dup.release());
    while (true) {
        // Checked before each wait, and again after a wake-up, since readiness alone carries no
        // exit status.
        auto st = CO_TRY(try_wait());
        if (st) co_return *st;
        auto [ec] = co_await sd.async_wait(asio::posix::descriptor_base::wait_read,
                                           asio::as_tuple(asio::use_awaitable));
        if (ec) co_return std::unexpected(asio_error(ec));
    }
}

// A positive pgid_ signals the whole group, otherwise only the process, through its pidfd, which a
// reused pid cannot misdirect. Zero must not reach ::kill, where it would mean the caller's own
// group.
Result<void> Child::signal(int sig) {
    if (pid_ <= 0) return std::unexpected(CoreError::io_errno(ESRCH));
    // pidfd_send_signal called directly: glibc 2.36's <sys/pidfd.h> lacks C
    // linkage for C++.
    int rc = pgid_ > 0 ? ::kill(-pgid_, sig)
                       : static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd_.get(), sig, nullptr, 0));
    if (rc != 0) return std::unexpected(CoreError::io_errno(errno));
    return {};
}

void Child::signal_quietly(int sig) { (void)signal(sig); }

Result<void> Child::kill() {
    auto r = signal(SIGKILL);
    // ESRCH counts as success: there is nothing left to kill.
    if (!r && r.error().io_error().errnum != ESRCH) return r;
    return {};
}

Result<ExitStatus> Child::kill_group(std::chrono::milliseconds grace) {
    // A known status skips the grace period, but the group still gets SIGKILL below.
    Result<std::optional<ExitStatus>> waited = status_;
    if (!status_) {
        signal_quietly(SIGTERM);
        // A stopped process acts on SIGTERM only once it is continued.
        signal_quietly(SIGCONT);
        waited = wait_for(grace);
    }
    signal_quietly(SIGKILL);  // also when waiting failed
    TRY_VOID(std::move(waited));
    ExitStatus st = TRY(wait());
    reap_group_orphans();
    return st;
}

asio::awaitable<Result<ExitStatus>> Child::async_kill_group(std::chrono::milliseconds grace) {
    return async_end_group(SIGTERM, grace);
}

asio::awaitable<Result<ExitStatus>> Child::async_hang_up(std::chrono::milliseconds grace) {
    return async_end_group(SIGHUP, grace);
}

asio::awaitable<Result<ExitStatus>> Child::async_end_group(int first, std::chrono::milliseconds grace) {
    using namespace asio::experimental::awaitable_operators;
    if (!status_ && pid_ > 0) {
        signal_quietly(first);
        signal_quietly(SIGCONT);
        auto dup = CO_TRY(duplicate_fd(pidfd_.get()));
        auto ex = co_await asio::this_coro::executor;
        asio::posix::stream_descriptor sd(ex, dup.release());
        asio::steady_timer timer(ex, grace);
        // Which side wins does not matter: SIGKILL follows either way, for group members that
        // outlived the first process.
        co_await (
            sd.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable)) ||
            timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    }
    signal_quietly(SIGKILL);
    auto st = co_await async_wait();
    reap_group_orphans();
    co_return st;
}

void Child::reap_group_orphans() {
    // The child's own status must be stored first, or this loop could collect it and a later
    // wait() would fail with ECHILD.
    if (pgid_ <= 0 || !status_) return;
    while (true) {
        siginfo_t info{};
        if (::waitid(P_PGID, static_cast<id_t>(pgid_), &info, WEXITED | WNOHANG) != 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Members that are still running are not waited for.
        if (info.si_pid == 0) return;
    }
}

}  // namespace trelvin::process
