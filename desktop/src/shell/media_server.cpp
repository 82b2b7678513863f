#include "shell/media_server.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "assets/local_file.hpp"
#include "ipc/transport.hpp"
#include "shell/scheme.hpp"
#include "util/ascii.hpp"
#include "util/text.hpp"

namespace trelvin::shell {
namespace {

// A request head is a line and a few headers; the media player's are small.
constexpr std::size_t kMaxHeadBytes = 8192;
// A peer slower than this with its head, or stalled this long while the body
// goes out, gives its worker back.
constexpr auto kHeadTime = std::chrono::seconds(10);
constexpr int kSendStallSeconds = 60;
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxDrainBytes = std::size_t{64} << 10;

struct ServerState {
    std::shared_ptr<const desktop::AssetScope> scope;
    std::string key;
    std::string host;  // "127.0.0.1:<port>"
};

struct Request {
    std::string method, target, host, range;
};

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

using Clock = std::chrono::steady_clock;

// recv() that waits until `deadline` at most: <= 0 when the peer closed,
// failed or was too slow.
ssize_t receive_by(int fd, char* buffer, std::size_t size, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) return 0;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timeval wait{static_cast<time_t>(seconds.count()),
                           static_cast<suseconds_t>((left - seconds).count())};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

// The head up to its blank line, at most kMaxHeadBytes within kHeadTime;
// none when the peer closed, was too slow or sent more.
std::optional<std::string> read_head(int fd, bool& too_large) {
    const auto deadline = Clock::now() + kHeadTime;
    std::string head;
    char buffer[2048];
    while (head.size() < kMaxHeadBytes) {
        const ssize_t n =
            receive_by(fd, buffer, std::min(sizeof buffer, kMaxHeadBytes - head.size()), deadline);
        if (n <= 0) return std::nullopt;
        const std::size_t from = head.size() < 3 ? 0 : head.size() - 3;
        head.append(buffer, static_cast<std::size_t>(n));
        const std::size_t end = head.find("\r\n\r\n", from);
        if (end != std::string::npos) return head.substr(0, end);
    }
    too_large = true;
    return std::nullopt;
}

std::optional<Request> parse_head(std::string_view head) {
    std::size_t eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return std::nullopt;
    if (!line.substr(sp2 + 1).starts_with("HTTP/1.")) return std::nullopt;
    Request r{std::string(line.substr(0, sp1)), std::string(line.substr(sp1 + 1, sp2 - sp1 - 1)), {}, {}};
    bool seen_host = false;
    while (eol != std::string_view::npos) {
        const std::size_t start = eol + 2;
        eol = head.find("\r\n", start);
        const std::string_view field = head.substr(start, eol == std::string_view::npos ? eol : eol - start);
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const std::string_view name = field.substr(0, colon);
        const std::string_view value = util::trim(field.substr(colon + 1));
        if (util::ascii_iequal(name, "Host")) {
            if (seen_host) return std::nullopt;  // which one would count?
            seen_host = true;
            r.host = value;
        } else if (util::ascii_iequal(name, "Range")) {
            r.range = value;
        }
    }
    return r;
}

void send_text(int fd, unsigned status, std::string_view text) {
    send_all(fd, "HTTP/1.1 " + std::to_string(status) + " " + status_reason(status) +
                     "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                     std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + std::string(text));
}

// The absolute path the target names below "/<key>/", decoded; none when the
// key is wrong or the path does not decode (a NUL among others).
std::optional<std::string> target_path(const ServerState& server, std::string_view target) {
    target = target.substr(0, target.find_first_of("?#"));
    if (!target.starts_with('/')) return std::nullopt;
    target.remove_prefix(1);
    const std::size_t slash = target.find('/');
    if (slash == std::string_view::npos || !desktop::same_secret(target.substr(0, slash), server.key))
        return std::nullopt;
    char* decoded = g_uri_unescape_string(std::string(target.substr(slash)).c_str(), nullptr);
    if (decoded == nullptr) return std::nullopt;
    std::string path(decoded);
    g_free(decoded);
    return path;
}

void serve(const ServerState& server, int fd) {
    bool too_large = false;
    auto head = read_head(fd, too_large);
    if (!head) {
        if (too_large) send_text(fd, 431, "request head over 8192 bytes");
        return;
    }
    auto request = parse_head(*head);
    if (!request) return send_text(fd, 400, "bad request");
    if (request->host != server.host) return send_text(fd, 403, "wrong host");
    auto path = target_path(server, request->target);
    if (!path) return send_text(fd, 404, "not found");
    const bool head_only = request->method == "HEAD";
    if (!head_only && request->method != "GET") return send_text(fd, 405, "method not allowed");

    auto answer = desktop::answer_local_file(*server.scope, *path, request->range, head_only);
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + status_reason(answer.status) +
                      "\r\nContent-Type: " + answer.mime + "\r\n";
    for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
    if (!answer.file) out += "Content-Length: " + std::to_string(answer.text.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!answer.file) {
        if (!head_only) out += answer.text;
        send_all(fd, out);
        return;
    }
    if (!send_all(fd, out)) return;
    // From the file's offset, which the answer left at the range's start.
    for (std::uint64_t left = answer.length; left > 0;) {
        const ssize_t n =
            ::sendfile(fd, answer.file.get(), nullptr, std::min<std::uint64_t>(left, kChunkBytes));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the file shrank or the player went away
        left -= static_cast<std::uint64_t>(n);
    }
}

gboolean on_run(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    const auto& server = *static_cast<std::shared_ptr<const ServerState>*>(data);
    GSocket* socket = g_socket_connection_get_socket(connection);
    // GSocket keeps its descriptor non-blocking whatever it is told; the
    // worker reads and writes the descriptor itself, blocking.
    const int fd = g_socket_get_fd(socket);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const timeval stall{kSendStallSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
    serve(*server, fd);
    // What the peer still sends (the rest of a head too large) is read and
    // dropped before the close: closing with it unread would reset the
    // connection and could lose the answer on its way.
    ::shutdown(fd, SHUT_WR);
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    char sink[4096];
    for (std::size_t dropped = 0; dropped < kMaxDrainBytes;) {
        const ssize_t n = receive_by(fd, sink, sizeof sink, deadline);
        if (n <= 0) break;
        dropped += static_cast<std::size_t>(n);
    }
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
}

}  // namespace

std::expected<std::unique_ptr<MediaServer>, std::string> MediaServer::start(
    std::shared_ptr<const desktop::AssetScope> scope) {
    std::unique_ptr<MediaServer> server(new MediaServer());
    // A few players at once; more wait their turn.
    server->service_ = GRef<GSocketService>::adopt(g_threaded_socket_service_new(8));
    auto loopback = GRef<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto address = GRef<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
    GSocketAddress* bound = nullptr;
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(server->service_.get()), address.get(),
                                       G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr, &bound,
                                       &error)) {
        std::string message = std::string("media server: ") + error->message;
        g_error_free(error);
        return std::unexpected(message);
    }
    const auto port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    auto state = std::make_shared<ServerState>(
        ServerState{std::move(scope), desktop::new_ipc_key(), "127.0.0.1:" + std::to_string(port)});
    server->origin_ = "http://" + state->host;
    server->base_ = server->origin_ + "/" + state->key;
    // Freed with the service, after its last worker.
    g_signal_connect_data(
        server->service_.get(), "run", G_CALLBACK(on_run), new std::shared_ptr<const ServerState>(state),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<const ServerState>*>(data); },
        GConnectFlags(0));
    g_socket_service_start(server->service_.get());
    return server;
}

MediaServer::~MediaServer() {
    if (!service_) return;
    g_socket_service_stop(service_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
}

}  // namespace trelvin::shell
