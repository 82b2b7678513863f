/*
 * Runs the system's ssh program as a child that forwards a local port to a database host, and
 * rewrites a connection's config to go through that port. route_through_tunnel is the way in: it
 * starts ssh, waits until the local port accepts a connection, and returns the new config with a
 * handle to the tunnel. The children themselves live in one table guarded by a mutex, keyed by
 * pid, and the handle knows only the pid. A child is taken out of the table before it is ended, so
 * the handle's destructor and kill_tunnel_children can both run without ending it twice.
 */
#include "db/tunnel.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <mutex>

#include "async/spawn.hpp"
#include "db/connection_url.hpp"
#include "error/try.hpp"
#include "process/child.hpp"
#include "util/text.hpp"

namespace trelvin::db {

namespace asio = boost::asio;

namespace {

// The system's own text of a start failure ("No such file or directory (os
// error 2)"), without the kind's label.
std::string os_text(const CoreError& e) {
    return e.kind() == CoreError::Kind::Io ? e.io_error().message() : e.text();
}

// Decodes one UTF-8 character at `i`; an invalid byte reads as U+FFFD.
char32_t next_char(std::string_view s, std::size_t& i) {
    // An invalid byte counts as one character of length 1, so callers' loops always move on.
    auto c = util::decode_utf8(s, i).value_or(util::Utf8Char{util::kReplacementChar, 1});
    i += c.length;
    return c.value;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Covers Unicode's white space and not just ASCII's, so that a no-break space (U+00A0) pasted into
// a host name is found too.
bool is_ssh_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The value between double quotes, escaped so that every character shows.
std::string quoted_literal(std::string_view value) {
    std::string out = "\"";
    for (std::size_t i = 0; i < value.size();) {
        std::size_t start = i;
        char32_t c = next_char(value, i);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case 0:
                out += "\\0";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                if (c == 0xFFFD || is_control(c) || (c != ' ' && is_ssh_space(c)))
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                else
                    out.append(value.substr(start, i - start));
        }
    }
    return out + "\"";
}

// The ssh children that are starting or running. The mutex is held for short looks only, never
// while waiting for a child or across an await.
struct Table {
    std::mutex mutex;
    std::map<std::uint32_t, process::Child> children;
};

Table& table() {
    static Table t;
    return t;
}

void finish_child(process::Child child) {
    // A child with a known status has ended already and gets no signal. The wait that follows
    // collects the exit status, so that no zombie is left.
    if (!child.status()) (void)child.kill();
    (void)child.wait();
    // The pipes close with the Child.
}

// Reads and discards what ssh writes for as long as it runs: with nobody reading, the pipe would
// fill up and ssh would block on its next message.
asio::awaitable<void> drain_ssh_stderr(asio::posix::stream_descriptor pipe) {
    char buf[8192];
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        if (ec || n == 0) break;
    }
}

// Binding to port 0 lets the system choose a free port. The acceptor closes on return, which frees
// the port for ssh to listen on.
Result<std::uint16_t> free_local_port() {
    asio::io_context io;
    boost::system::error_code ec;
    asio::ip::tcp::acceptor acceptor(io);
    asio::ip::tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(CoreError::io(std::error_code(ec.value(), std::system_category())));
    auto port = acceptor.local_endpoint(ec).port();
    if (ec) return std::unexpected(CoreError::io(std::error_code(ec.value(), std::system_category())));
    return port;
}

// Blocks until the end of the pipe, so it is called only after ssh has exited. A read broken off
// by a signal is repeated; any other error ends the text with what was read so far.
std::string read_all(int fd) {
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace

// Refuses an empty word, a leading dash, which ssh would read as an option, and white space or
// control characters anywhere. The message shows the value escaped, so that an invisible character
// can be seen.
Result<void> check_ssh_word(std::string_view label, std::string_view value) {
    bool bad = value.empty() || value.front() == '-';
    for (std::size_t i = 0; !bad && i < value.size();) {
        char32_t c = next_char(value, i);
        bad = is_ssh_space(c) || is_control(c);
    }
    if (bad)
        return std::unexpected(
            CoreError::config(fmt::format("SSH {} {} is not valid", label, quoted_literal(value))));
    return {};
}

std::string ssh_destination(const config::SshConfig& ssh) {
    return ssh.user ? *ssh.user + "@" + ssh.host : ssh.host;
}

std::vector<std::string> ssh_tunnel_args(const config::SshConfig& ssh, std::uint16_t local_port,
                                         std::string_view db_host, std::uint16_t db_port) {
    std::string host =
        db_host.find(':') != std::string_view::npos ? fmt::format("[{}]", db_host) : std::string(db_host);
    // -N runs no remote command. ExitOnForwardFailure turns a port ssh cannot listen on into an
    // exit, which the start loop notices. BatchMode keeps ssh from asking questions, since its
    // input is null. Three unanswered probes 30 seconds apart end a dead connection after about 90
    // seconds.
    std::vector<std::string> args = {"-N",
                                     "-L",
                                     fmt::format("127.0.0.1:{}:{}:{}", local_port, host, db_port),
                                     "-o",
                                     "ExitOnForwardFailure=yes",
                                     "-o",
                                     "BatchMode=yes",
                                     "-o",
                                     "ServerAliveInterval=30",
                                     "-o",
                                     "ServerAliveCountMax=3"};
    // Without a port of its own the option is left out, and ssh takes the port from its config or
    // its default.
    if (ssh.port) {
        args.push_back("-p");
        args.push_back(std::to_string(*ssh.port));
    }
    // Ends the options, so that the destination is read as nothing else.
    args.push_back("--");
    args.push_back(ssh_destination(ssh));
    return args;
}

// Turns ssh's error output into advice. The order matters: for a changed host key ssh also prints
// "Host key verification failed", so the changed key must be looked for first.
std::string classify_ssh_failure(std::string_view text, std::string_view dest) {
    auto has = [&](std::string_view phrase) { return text.find(phrase) != std::string_view::npos; };
    if (has("REMOTE HOST IDENTIFICATION HAS CHANGED"))
        return fmt::format(
            "SSH: the host key for {} has changed since it was saved in ~/.ssh/known_hosts. Check with "
            "whoever runs the server before trusting it.",
            dest);
    if (has("Host key verification failed") || has("host key is known"))
        return fmt::format(
            "SSH: {} is not in ~/.ssh/known_hosts. Run `ssh {}` once in Terminal, check the fingerprint, "
            "and accept it.",
            dest, dest);
    if (has("Permission denied"))
        return fmt::format(
            "SSH: authentication to {} failed. Trelvin uses your ssh keys and agent and never asks for a "
            "password: add your key with `ssh-add`, or set IdentityFile in ~/.ssh/config.",
            dest);
    // Stands in when ssh wrote nothing but blank lines.
    std::string_view last = "ssh exited";
    std::string_view rest = text;
    while (!rest.empty()) {
        // Walk the lines from the end; a trailing line feed ends the last line.
        std::size_t end = rest.size();
        if (rest.back() == '\n') --end;
        std::size_t nl = rest.substr(0, end).rfind('\n');
        std::size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
        std::string_view line = util::trim(rest.substr(begin, end - begin));
        if (!line.empty()) {
            last = line;
            break;
        }
        // Keeps the line feed before the line just looked at, which the next round skips. The rest
        // gets shorter each time, and a first line starting at 0 leaves it empty and ends the
        // loop.
        rest = rest.substr(0, begin);
    }
    return fmt::format("SSH to {} failed: {}", dest, last);
}

config::ConnectionConfig tunnelled_config(const config::ConnectionConfig& config, std::uint16_t local_port) {
    auto out = config;
    // Read from the config as given, so that the mode is that of the real host and not of the
    // local end of the tunnel.
    auto mode = effective_ssl_mode(config);
    out.host = "127.0.0.1";
    out.port = local_port;
    // With no ssh settings left, routing the result again returns it as it is instead of opening a
    // second tunnel.
    out.ssh.reset();
    out.ssl = mode == config::SslMode::Verify ? config::SslMode::VerifyCa : mode;
    return out;
}

SshTunnel::~SshTunnel() { release_tunnel(pid_); }

asio::awaitable<Result<std::shared_ptr<SshTunnel>>> start_ssh_tunnel(config::SshConfig ssh,
                                                                     std::string db_host,
                                                                     std::uint16_t db_port,
                                                                     TunnelTiming timing) {
    // Checked before anything starts, because these words become part of ssh's command line.
    CO_TRY_VOID(check_ssh_word("host", ssh.host));
    if (ssh.user) CO_TRY_VOID(check_ssh_word("user", *ssh.user));
    CO_TRY_VOID(check_ssh_word("database host", db_host));
    auto local_port = CO_TRY(free_local_port());

    process::Command cmd;
    cmd.program = "ssh";
    cmd.args = ssh_tunnel_args(ssh, local_port, db_host, db_port);
    cmd.env = process::Environment::current();
    cmd.stdin_io = process::Stdio::null();
    cmd.stdout_io = process::Stdio::null();
    cmd.stderr_io = process::Stdio::pipe();
    auto child = process::Child::spawn(cmd);
    if (!child)
        co_return std::unexpected(
            CoreError::config(fmt::format("could not start ssh: {}", os_text(child.error()))));
    auto pid = static_cast<std::uint32_t>(child->pid());
    {
        // Entered in the table before the first wait, so that kill_tunnel_children also ends an
        // ssh that is still logging in.
        std::lock_guard lock(table().mutex);
        table().children.emplace(pid, std::move(*child));
    }
    // From here on the handle owns the child: each failing return below, and a cancelled start,
    // drops it, and its destructor ends ssh.
    auto tunnel = std::make_shared<SshTunnel>(pid, local_port);
    const std::string dest = ssh_destination(ssh);
    const auto deadline = std::chrono::steady_clock::now() + timing.ready_within;
    auto ex = co_await asio::this_coro::executor;

    for (;;) {
        process::UniqueFd exited_err;
        bool exited = false;
        {
            std::lock_guard lock(table().mutex);
            auto it = table().children.find(pid);
            // The entry is gone when the child was released or all tunnels were killed during the
            // last wait.
            if (it == table().children.end())
                co_return std::unexpected(CoreError::config("ssh tunnel was stopped"));
            auto st = CO_TRY(it->second.try_wait());
            if (st.has_value()) {
                exited = true;
                exited_err = it->second.take_stderr();
            }
        }
        if (exited) {
            // Read after the lock is released, since the read can block.
            std::string text = exited_err ? read_all(exited_err.get()) : std::string();
            // Text that is not valid UTF-8 is dropped whole, and the message then says only that
            // ssh exited.
            if (!util::is_valid_utf8(text)) text.clear();
            co_return std::unexpected(CoreError::database(classify_ssh_failure(text, dest)));
        }

        // ssh listens on the local port only once it has logged in, so a connection that succeeds
        // shows that the tunnel is up. Each try gets a new socket.
        asio::ip::tcp::socket probe(ex);
        asio::ip::tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), local_port);
        auto [ec] = co_await probe.async_connect(ep, asio::as_tuple(asio::use_awaitable));
        if (!ec) {
            boost::system::error_code ignored;
            probe.close(ignored);
            std::lock_guard lock(table().mutex);
            auto it = table().children.find(pid);
            if (it != table().children.end()) {
                // The reader starts only now: until the tunnel is open, ssh's messages must stay
                // in the pipe for classify_ssh_failure.
                if (auto pipe = it->second.stderr_stream(ex))
                    async::spawn_reported(ex, drain_ssh_stderr(std::move(*pipe)),
                                          "an ssh tunnel's error reader");
            }
            co_return tunnel;
        }
        // Looked at after a failed try, so the port is tried at least once, however short the time
        // allowed.
        if (std::chrono::steady_clock::now() >= deadline)
            co_return std::unexpected(CoreError::database(
                fmt::format("SSH to {} did not open the tunnel within {}s", dest,
                            std::chrono::duration_cast<std::chrono::seconds>(timing.ready_within).count())));
        asio::steady_timer timer(ex, timing.poll);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

asio::awaitable<Result<Route>> route_through_tunnel(config::ConnectionConfig config) {
    if (!config.ssh) co_return Route{std::move(config), nullptr};
    if (config.driver == sql::Driver::sqlite)
        co_return std::unexpected(CoreError::config("SQLite is a local file; it has no SSH hop."));
    if (config.driver == sql::Driver::duckdb)
        co_return std::unexpected(CoreError::config("DuckDB reads local files; it has no SSH hop."));
    // ssh resolves this name at the far end of the tunnel, so the default localhost means the SSH
    // server itself.
    std::string host = config.host.value_or("localhost");
    std::uint16_t port = config.port.value_or(config.driver == sql::Driver::postgres ? 5432 : 3306);
    auto started = co_await start_ssh_tunnel(*config.ssh, host, port);
    auto tunnel = CO_TRY(std::move(started));
    auto routed = tunnelled_config(config, tunnel->local_port());
    // The handle travels with the config that depends on it: ssh runs until the last copy of the
    // handle is gone.
    co_return Route{std::move(routed), std::move(tunnel)};
}

// Moves the child out under the lock and ends it after unlocking, so that waiting for it holds up
// no other tunnel. An unknown pid, or a second call, does nothing.
void release_tunnel(std::uint32_t pid) {
    process::Child child;
    {
        std::lock_guard lock(table().mutex);
        auto it = table().children.find(pid);
        if (it == table().children.end()) return;
        child = std::move(it->second);
        table().children.erase(it);
    }
    finish_child(std::move(child));
}

void kill_tunnel_children() {
    std::map<std::uint32_t, process::Child> taken;
    {
        std::lock_guard lock(table().mutex);
        // The swap empties the table in one step; handles destroyed later find no entry and leave
        // the pid alone.
        taken.swap(table().children);
    }
    for (auto& [pid, child] : taken) finish_child(std::move(child));
}

std::vector<std::uint32_t> tunnel_child_pids() {
    std::lock_guard lock(table().mutex);
    std::vector<std::uint32_t> pids;
    for (auto& [pid, child] : table().children) pids.push_back(pid);
    return pids;
}

}  // namespace trelvin::db
