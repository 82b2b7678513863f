// The blocking form of output(): one poll loop over the pipes, the pidfd,
// the cancel descriptor and the deadlines.
#include "process/output.hpp"

#include "error/try.hpp"
#include "process/child.hpp"
#include "process/fd.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <vector>

namespace trelvin::process {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kChunk = 64 * 1024;

// Rounds up so that poll does not return just before the deadline and then spin on zero time-outs:
// 1.2 ms left gives 2. No wake time gives -1, an unlimited wait. A wait cut down to INT_MAX is
// harmless, as the loop computes it again.
int poll_timeout(std::optional<Clock::time_point> wake, Clock::time_point now) {
    if (!wake) return -1;
    if (*wake <= now) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// An empty optional means no limit here, but compares less than any time, so a plain std::min
// would let it win over a real deadline.
std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// Reads what is there; closes `fd` at end of file or on an error.
void read_some(UniqueFd& fd, TailBuffer& into, std::vector<char>& buf) {
    // One read per readiness report: what exceeds the buffer is reported again by the next poll,
    // so neither stream can starve the other.
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n > 0)
        into.append(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
        fd.reset();
}

}  // namespace

Result<Output> output(Command cmd, const RunOptions& opts) {
    if (opts.input) cmd.stdin_io = Stdio::pipe();
    Child child = TRY(Child::spawn(cmd));
    UniqueFd in = child.take_stdin(), out = child.take_stdout(), err = child.take_stderr();
    // Non-blocking, since a blocking write of a large input could hang here while the child itself
    // waits for us to empty its full output pipe.
    for (UniqueFd* fd : {&in, &out, &err})
        if (*fd) TRY_VOID(set_nonblocking(fd->get()));
    const std::string_view input = opts.input ? std::string_view(*opts.input) : std::string_view();
    std::size_t written = 0;
    // Closing our end now gives a child that reads its piped input end of file instead of an
    // endless wait.
    if (input.empty()) in.reset();

    TailBuffer out_buf(opts.max_output_bytes), err_buf(opts.max_output_bytes);
    std::vector<char> buf(kChunk);
    bool timed_out = false, cancelled = false, ending = false;
    auto now = Clock::now();
    std::optional<Clock::time_point> deadline, kill_at, drain_until;
    if (opts.timeout) deadline = now + *opts.timeout;

    auto begin_ending = [&] {
        ending = true;
        (void)child.signal(SIGTERM);
        (void)child.signal(SIGCONT);
        // SIGCONT came after SIGTERM so that a stopped group wakes and can act on it before this
        // grace period runs out.
        kill_at = now + opts.kill_grace;
    };

    while (true) {
        // Taken once per round: the round that reaps the child still counts as running, and the
        // next one starts the draining.
        const bool exited = child.status().has_value();
        if (exited && !out && !err) break;

        std::array<pollfd, 5> fds{};
        nfds_t n = 0;
        auto watch = [&](int fd, short events) -> pollfd* {
            if (fd < 0) return nullptr;
            fds[n] = pollfd{fd, events, 0};
            return &fds[n++];
        };
        const pollfd* p_out = watch(out.get(), POLLIN);
        const pollfd* p_err = watch(err.get(), POLLIN);
        const pollfd* p_in = watch(in.get(), POLLOUT);
        // Nothing here reads the cancel descriptor, so it stays readable; polling it once the
        // ending has begun would make the loop spin.
        const pollfd* p_cancel = watch(!ending && !exited ? opts.cancel_fd : -1, POLLIN);
        watch(!exited ? child.pidfd() : -1, POLLIN);

        std::optional<Clock::time_point> wake;
        if (exited)
            wake = drain_until;
        else
            wake = earliest(ending ? std::nullopt : deadline, kill_at);
        if (::poll(fds.data(), n, poll_timeout(wake, now)) < 0 && errno != EINTR)
            return std::unexpected(CoreError::io_errno(errno));
        now = Clock::now();

        // Tests for any event, not just POLLIN: a hang-up or error must also reach the read, which
        // then closes the descriptor.
        if (p_out && p_out->revents) read_some(out, out_buf, buf);
        if (p_err && p_err->revents) read_some(err, err_buf, buf);
        if (p_in && p_in->revents) {
            ssize_t w =
                write_no_sigpipe(in.get(), input.data() + written, std::min(input.size() - written, kChunk));
            if (w > 0) written += static_cast<std::size_t>(w);
            // The child closing its end (EPIPE) just ends the feeding.
            if (written == input.size() || (w < 0 && errno != EAGAIN)) in.reset();
        }
        if (p_cancel && p_cancel->revents && !ending) {
            cancelled = true;
            begin_ending();
        }
        if (exited) {
            if (drain_until && now >= *drain_until) break;
            continue;
        }

        if (!ending && deadline && now >= *deadline) {
            timed_out = true;
            begin_ending();
        }
        if (kill_at && now >= *kill_at) {
            (void)child.kill();
            kill_at.reset();
        }
        if (TRY(child.try_wait())) {
            in.reset();
            // Without a group of its own the child leaves nothing we could address. A group being
            // ended is killed even when kill_group_on_exit is off, without waiting for the rest of
            // the grace period.
            if (child.pgid() > 0 && (opts.kill_group_on_exit || ending)) (void)child.kill();
            kill_at.reset();
            // Bounds the whole call: with a 10 s time-out and the default periods, SIGKILL goes
            // out at about 12 s and reading stops at about 14 s.
            drain_until = now + opts.drain_after_exit;
        }
    }

    // Both ways out of the loop require an exited child, so the status is present.
    return Output{
        .status = *child.status(),
        .out = std::move(out_buf).take(),
        .err = std::move(err_buf).take(),
        .timed_out = timed_out,
        .cancelled = cancelled,
    };
}

}  // namespace trelvin::process
