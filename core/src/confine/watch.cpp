#include "confine/watch.hpp"

#include <errno.h>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <seccomp.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace trelvin::confine {
namespace {

constexpr int kPollMs = 100;
// Older headers lack it; older kernels refuse it and wake as before.
#ifndef SECCOMP_IOCTL_NOTIF_SET_FLAGS
#define SECCOMP_IOCTL_NOTIF_SET_FLAGS SECCOMP_IOW(4, __u64)
#endif
#ifndef SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP
#define SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP (1UL << 0)
#endif
// The launcher sends the listener right after its mounts.
constexpr int kListenerWaitMs = 10'000;
// A start's own exec follows its listener within this, but for a loaded machine.
constexpr auto kEager = std::chrono::milliseconds(2);
constexpr std::size_t kMaxPath = 4096;
constexpr std::size_t kMaxArgs = 4096;
constexpr std::size_t kMaxBytes = 256 * 1024;
constexpr std::size_t kPage = 4096;

// Up to `max` bytes of a NUL-ended string in the process; none when its
// memory cannot be read. `cut` says the string went on.
std::optional<std::string> read_string(pid_t pid, std::uint64_t address, std::size_t max, bool& cut) {
    std::string out;
    char buf[kPage];
    while (out.size() < max) {
        // Never across a page: the next one may not be mapped.
        const std::size_t want = std::min<std::size_t>(kPage - address % kPage, max - out.size());
        iovec local{buf, want};
        iovec remote{reinterpret_cast<void*>(address), want};
        const ssize_t got = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (got <= 0) return std::nullopt;
        if (const void* nul = std::memchr(buf, '\0', static_cast<std::size_t>(got))) {
            out.append(buf, static_cast<const char*>(nul) - buf);
            return out;
        }
        out.append(buf, static_cast<std::size_t>(got));
        address += static_cast<std::uint64_t>(got);
    }
    cut = true;
    return out;
}

std::optional<ExecRequest> read_request(const seccomp_notif& n) {
    static const int execveat = ::seccomp_syscall_resolve_name("execveat");
    const bool at = n.data.nr == execveat;
    const std::uint64_t path_at = at ? n.data.args[1] : n.data.args[0];
    std::uint64_t argv_at = at ? n.data.args[2] : n.data.args[1];
    ExecRequest request;
    bool cut = false;
    auto path = read_string(n.pid, path_at, kMaxPath, cut);
    if (!path) return std::nullopt;
    request.path = std::move(*path);
    // fexecve: the program is the open file.
    if (at && request.path.empty()) {
        std::error_code error;
        request.path = std::filesystem::read_symlink("/proc/" + std::to_string(n.pid) + "/fd/" +
                                                         std::to_string(static_cast<int>(n.data.args[0])),
                                                     error)
                           .string();
    }
    {
        const std::string proc = "/proc/" + std::to_string(n.pid);
        std::string base = proc + "/cwd/";
        if (at && static_cast<int>(n.data.args[0]) != AT_FDCWD)
            base = proc + "/fd/" + std::to_string(static_cast<int>(n.data.args[0])) + "/";
        std::error_code error;
        const std::string full = request.path.starts_with('/') ? request.path : base + request.path;
        request.resolved = std::filesystem::canonical(full, error).string();
    }
    std::size_t bytes = request.path.size();
    // The argument pointers a page's worth at a time, never across a page
    // (the next one may not be mapped), not one read each.
    std::uint64_t pointers[kPage / sizeof(std::uint64_t)];
    std::size_t have = 0, used = 0;
    for (std::size_t i = 0; argv_at != 0 && i < kMaxArgs + 1; ++i, argv_at += sizeof(std::uint64_t)) {
        if (i == kMaxArgs || bytes >= kMaxBytes) {
            request.truncated = true;
            break;
        }
        if (used == have) {
            // A pointer astride two pages (argv need not be aligned) is read
            // alone.
            std::size_t want = (kPage - argv_at % kPage) / sizeof(std::uint64_t) * sizeof(std::uint64_t);
            if (want == 0) want = sizeof(std::uint64_t);
            iovec local{pointers, want};
            iovec remote{reinterpret_cast<void*>(argv_at), want};
            const ssize_t got = ::process_vm_readv(n.pid, &local, 1, &remote, 1, 0);
            if (got < static_cast<ssize_t>(sizeof(std::uint64_t))) return std::nullopt;
            have = static_cast<std::size_t>(got) / sizeof(std::uint64_t);
            used = 0;
        }
        const std::uint64_t pointer = pointers[used++];
        if (pointer == 0) break;
        bool arg_cut = false;
        auto arg = read_string(n.pid, pointer, kMaxBytes - bytes, arg_cut);
        if (!arg) return std::nullopt;
        bytes += arg->size() + 1;
        request.argv.push_back(std::move(*arg));
        if (arg_cut) {
            request.truncated = true;
            break;
        }
    }
    return request;
}

bool plain(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_@%+=:,./-", c) != nullptr;
}

std::string shell_quoted(std::string_view word) {
    if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) return std::string(word);
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::vector<util::UniqueFd> receive_fds(int socket) {
    char byte;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(kMaxPassed * sizeof(int))]{};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t got;
    while ((got = ::recvmsg(socket, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (got <= 0) return {};
    std::vector<util::UniqueFd> out;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < n; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            out.emplace_back(fd);
        }
    }
    if (msg.msg_flags & MSG_CTRUNC) return {};
    return out;
}

bool send_fds(int socket, const std::vector<util::UniqueFd>& fds) {
    if (fds.empty() || fds.size() > kMaxPassed) return false;
    char byte = 'F';
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(kMaxPassed * sizeof(int))]{};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
    for (std::size_t i = 0; i < fds.size(); ++i) {
        const int fd = fds[i].get();
        std::memcpy(CMSG_DATA(c) + i * sizeof(int), &fd, sizeof fd);
    }
    while (::sendmsg(socket, &msg, MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
        if (errno != EINTR) return false;
    return true;
}

std::string exec_line(const ExecRequest& request) {
    std::string name = std::filesystem::path(request.path).filename().string();
    if (name.empty() && !request.argv.empty()) name = request.argv[0];
    std::string line = shell_quoted(name);
    for (std::size_t i = 1; i < request.argv.size(); ++i) line += " " + shell_quoted(request.argv[i]);
    return line;
}

struct ExecWatch::State {
    // Held while answering, and by the watch's end: no answer runs past it.
    std::mutex mutex;
    bool dropped = false;
    util::UniqueFd socket, listener;
    ExecJudge judge;
    ExecStopped stopped;
    std::chrono::steady_clock::time_point listener_due;
    // Until then (or its first answer) the thread does not sleep between
    // looks: waking it costs more than the start's whole wait.
    std::chrono::steady_clock::time_point eager_until;
    // A shell looks the program up in every folder of PATH: one stop is
    // told once per process.
    int last_pid = 0;
    std::string last_line;
};

namespace {

using State = ExecWatch::State;

void answer(State& state) {
    const int listener = state.listener.get();
    seccomp_notif* request = nullptr;
    seccomp_notif_resp* response = nullptr;
    if (::seccomp_notify_alloc(&request, &response) != 0) return;
    // The caller may have gone between the poll and here: ENOENT, no wait.
    if (::seccomp_notify_receive(listener, request) == 0) {
        std::optional<std::string> rule;
        std::string line;
        auto exec = read_request(*request);
        if (!exec) {
            rule = std::string();  // memory we cannot read: nothing starts
        } else {
            try {
                rule = state.judge ? state.judge(*exec) : std::nullopt;
                if (rule) line = exec_line(*exec);
            } catch (...) {
                rule = std::string();
            }
        }
        // The pid is checked again only now: the process could have been
        // replaced while we read.
        if (::seccomp_notify_id_valid(listener, request->id) == 0) {
            response->id = request->id;
            response->val = 0;
            response->error = rule ? -EPERM : 0;
            response->flags = rule ? 0 : SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ::seccomp_notify_respond(listener, response);
            const bool again = static_cast<int>(request->pid) == state.last_pid && line == state.last_line;
            if (rule && !rule->empty()) {
                state.last_pid = static_cast<int>(request->pid);
                state.last_line = line;
            }
            if (rule && !rule->empty() && state.stopped && !again) {
                try {
                    state.stopped(line, *rule);
                } catch (...) {
                    std::fputs("warning: telling of a stopped program failed\n", stderr);
                }
            }
        }
    }
    ::seccomp_notify_free(request, response);
}

// The launcher sends the listener once; false when the program ended (or
// sent something else) first.
bool take_listener(State& state) {
    auto fds = receive_fds(state.socket.get());
    state.socket.reset();
    if (fds.size() == 1) state.listener = std::move(fds.front());
    if (!state.listener) return false;
    // The caller waits on us at every start: woken on the same CPU, it
    // skips a trip through the scheduler. The kernel takes the flags as the
    // argument itself, not through a pointer.
    (void)::ioctl(state.listener.get(), SECCOMP_IOCTL_NOTIF_SET_FLAGS,
                  static_cast<unsigned long>(SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP));
    return true;
}

// The one answering thread. Never destroyed: the process may end with
// programs still confined, and quitting must not wait on them.
class Answerer {
public:
    static Answerer& get() {
        static Answerer* one = new Answerer;
        return *one;
    }

    void add(std::shared_ptr<State> state) {
        {
            std::lock_guard lock(mutex_);
            states_.push_back(std::move(state));
        }
        poke();
    }

    void remove(const State* state) {
        {
            std::lock_guard lock(mutex_);
            std::erase_if(states_, [&](const auto& s) { return s.get() == state; });
        }
        poke();
    }

private:
    Answerer() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        std::thread([this] { run(); }).detach();
    }

    void poke() {
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    }

    void run() {
        std::vector<std::shared_ptr<State>> now;
        std::vector<pollfd> fds;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                now = states_;
            }
            fds.assign(1, pollfd{wake_.get(), POLLIN, 0});
            for (const auto& state : now) {
                std::lock_guard lock(state->mutex);
                const int fd = state->dropped    ? -1
                               : state->listener ? state->listener.get()
                                                 : state->socket.get();
                fds.push_back({fd, POLLIN, 0});
            }
            bool eager = false;
            {
                const auto clock = std::chrono::steady_clock::now();
                for (const auto& state : now) eager = eager || state->eager_until > clock;
            }
            if (::poll(fds.data(), fds.size(), eager ? 0 : kPollMs) < 0 && errno != EINTR) continue;
            if (fds[0].revents & POLLIN) {
                std::uint64_t count;
                (void)!::read(wake_.get(), &count, sizeof count);
            }
            const auto clock = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < now.size(); ++i) {
                State& state = *now[i];
                const short revents = fds[i + 1].revents;
                bool over = false;
                {
                    std::lock_guard lock(state.mutex);
                    if (state.dropped) continue;
                    if (!state.listener) {
                        if (revents & POLLIN)
                            over = !take_listener(state);
                        else
                            over = (revents & (POLLHUP | POLLERR)) || clock > state.listener_due;
                    } else if (revents & POLLIN) {
                        answer(state);
                        state.eager_until = {};
                    } else if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
                        over = true;  // nobody left under the filter
                    }
                    if (over) {
                        state.socket.reset();
                        state.listener.reset();
                    }
                }
                if (over) remove(&state);
            }
            now.clear();
        }
    }

    util::UniqueFd wake_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<State>> states_;
};

}  // namespace

ExecWatch::ExecWatch(util::UniqueFd socket, ExecJudge judge, ExecStopped stopped)
    : state_(std::make_shared<State>()) {
    state_->socket = std::move(socket);
    state_->judge = std::move(judge);
    state_->stopped = std::move(stopped);
    state_->listener_due = std::chrono::steady_clock::now() + std::chrono::milliseconds(kListenerWaitMs);
    state_->eager_until = std::chrono::steady_clock::now() + kEager;
    Answerer::get().add(state_);
}

ExecWatch::~ExecWatch() {
    Answerer::get().remove(state_.get());
    std::lock_guard lock(state_->mutex);
    state_->dropped = true;
    state_->socket.reset();
    state_->listener.reset();
}

}  // namespace trelvin::confine
