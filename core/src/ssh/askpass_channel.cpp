#include "ssh/askpass_channel.hpp"

#include "ssh/askpass.hpp"
#include "util/hex.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace trelvin::ssh {

namespace detail {

struct Waiting {
    std::string password;
    std::uint64_t issued_ticks;  // boot-time clock ticks, as /proc/<pid>/stat counts them
};

struct AskpassState {
    std::mutex mutex;  // guards `waiting`; never held while blocking on a socket
    std::map<std::string, Waiting> waiting;
};

}  // namespace detail

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kMaxRequest = 256;
constexpr std::size_t kMaxPassword = 64 * 1024;
constexpr int kServerReadSeconds = 2;
constexpr int kHelperReadSeconds = 20;
constexpr int kMaxAncestry = 64;

std::uint64_t boot_ticks_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    const std::uint64_t hz = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    const std::uint64_t ns =
        static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
    return ns / (1'000'000'000ull / hz);
}

struct ProcInfo {
    pid_t parent = 0;
    std::uint64_t start_ticks = 0;
};

// Fields of /proc/<pid>/stat after the command name, which may itself hold
// spaces and parentheses: state is the first, ppid the second, starttime
// the twentieth.
std::optional<ProcInfo> proc_info(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(std::move(w));
    if (f.size() < 20) return std::nullopt;
    try {
        return ProcInfo{static_cast<pid_t>(std::stol(f[1])), std::stoull(f[19])};
    } catch (...) {
        return std::nullopt;
    }
}

// The helper must descend from a child of ours that started no earlier
// than the ticket: the ssh we started for it (or a wrapper of it).
bool peer_may_ask(pid_t peer, std::uint64_t issued_ticks) {
    const pid_t self = ::getpid();
    pid_t pid = peer;
    for (int depth = 0; depth < kMaxAncestry && pid > 1; ++depth) {
        auto info = proc_info(pid);
        if (!info) return false;
        if (info->parent == self) return info->start_ticks >= issued_ticks;
        pid = info->parent;
    }
    return false;
}

std::string new_token() {
    unsigned char bytes[kTokenBytes];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) std::abort();  // no randomness: nothing here can be made safe
        got += static_cast<std::size_t>(n);
    }
    return util::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

bool tokens_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void set_read_timeout(int fd, int seconds) {
    timeval tv{.tv_sec = seconds, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Up to the first line feed, end of stream or `cap` bytes; none on a
// failed or timed-out read.
std::optional<std::string> read_until(int fd, std::size_t cap, bool stop_at_newline) {
    std::string got;
    char buf[4096];
    while (got.size() < cap) {
        ssize_t n = ::recv(fd, buf, std::min(sizeof buf, cap - got.size()), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got.append(buf, static_cast<std::size_t>(n));
        if (stop_at_newline && got.find('\n') != std::string::npos) break;
    }
    return got;
}

fs::path default_parent() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/') {
        struct stat st {};
        if (::lstat(run, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) == 0)
            return run;
    }
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') return tmp;
    return "/tmp";
}

}  // namespace

// ---- ticket ----

AskpassTicket::AskpassTicket(std::shared_ptr<detail::AskpassState> state, std::string token,
                             std::string socket, std::string helper)
    : state_(std::move(state)),
      token_(std::move(token)),
      socket_(std::move(socket)),
      helper_(std::move(helper)) {}

AskpassTicket& AskpassTicket::operator=(AskpassTicket&& o) noexcept {
    if (this != &o) {
        withdraw();
        state_ = std::move(o.state_);
        token_ = std::move(o.token_);
        socket_ = std::move(o.socket_);
        helper_ = std::move(o.helper_);
    }
    return *this;
}

AskpassTicket::~AskpassTicket() { withdraw(); }

bool AskpassTicket::fetched() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return !state_->waiting.contains(token_);
}

void AskpassTicket::withdraw() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->waiting.erase(token_);
    state_.reset();
}

// ---- server ----

Result<std::shared_ptr<AskpassServer>> AskpassServer::start(AskpassServerOptions options) {
    std::shared_ptr<AskpassServer> server(new AskpassServer());
    server->helper_ = options.helper_program ? *options.helper_program : own_executable();
    server->state_ = std::make_shared<detail::AskpassState>();

    fs::path parent = options.parent_folder ? *options.parent_folder : default_parent();
    std::string templ = (parent / "trelvin-askpass.XXXXXX").string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A socket address holds 107 bytes; fall back to /tmp when the parent is
    // too deep (the folder made there is just as private).
    if (templ.size() + std::strlen("/socket") >= sizeof addr.sun_path) templ = "/tmp/trelvin-askpass.XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) return std::unexpected(CoreError::io_errno(errno));
    server->folder_ = templ;  // mkdtemp made it 0700
    server->socket_ = server->folder_ / "socket";
    std::strncpy(addr.sun_path, server->socket_.c_str(), sizeof addr.sun_path - 1);

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(CoreError::io_errno(errno));
    server->listen_fd_ = fd;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(server->socket_.c_str(), 0600) != 0 || ::listen(fd, 16) != 0)
        return std::unexpected(CoreError::io_errno(errno));
    server->stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (server->stop_fd_ < 0) return std::unexpected(CoreError::io_errno(errno));
    server->thread_ = std::thread([s = server.get()] { s->serve(); });
    return server;
}

AskpassServer::~AskpassServer() {
    if (thread_.joinable()) {
        std::uint64_t one = 1;
        (void)!::write(stop_fd_, &one, sizeof one);
        thread_.join();
    }
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
    std::error_code ec;
    if (!socket_.empty()) fs::remove(socket_, ec);
    if (!folder_.empty()) fs::remove(folder_, ec);
}

AskpassTicket AskpassServer::issue(std::string password) {
    std::string token = new_token();
    {
        std::lock_guard lock(state_->mutex);
        state_->waiting[token] = detail::Waiting{std::move(password), boot_ticks_now()};
    }
    return AskpassTicket(state_, std::move(token), socket_.string(), helper_);
}

void AskpassServer::serve() {
    while (true) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        // One short exchange at a time; a peer that stalls is cut off by the
        // read time-out.
        set_read_timeout(conn, kServerReadSeconds);
        ucred peer{};
        socklen_t len = sizeof peer;
        auto request = read_until(conn, kMaxRequest, true);
        std::optional<std::string> answer;
        if (request && ::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 &&
            peer.uid == ::geteuid()) {
            std::string_view token(*request);
            if (auto nl = token.find('\n'); nl != std::string_view::npos) token = token.substr(0, nl);
            std::lock_guard lock(state_->mutex);
            for (auto it = state_->waiting.begin(); it != state_->waiting.end(); ++it) {
                if (!tokens_equal(it->first, token)) continue;
                if (peer_may_ask(peer.pid, it->second.issued_ticks)) {
                    answer = std::move(it->second.password);
                    state_->waiting.erase(it);
                }
                break;
            }
        }
        if (answer) (void)send_all(conn, *answer);
        ::close(conn);
    }
}

// ---- helper side ----

std::optional<std::string> fetch_askpass_password(const std::string& socket_path, std::string_view token) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof addr.sun_path) return std::nullopt;
    std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> password;
    set_read_timeout(fd, kHelperReadSeconds);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        send_all(fd, std::string(token) + "\n")) {
        ::shutdown(fd, SHUT_WR);
        password = read_until(fd, kMaxPassword, false);
        // The server sends nothing at all when it will not answer; no
        // password is ever issued empty.
        if (password && password->empty()) password.reset();
    }
    ::close(fd);
    return password;
}

}  // namespace trelvin::ssh
