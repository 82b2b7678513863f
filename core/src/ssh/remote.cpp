#include "ssh/remote.hpp"

#include "async/mutex.hpp"
#include "error/try.hpp"
#include "process/command.hpp"
#include "process/fd.hpp"
#include "process/output.hpp"
#include "ssh/askpass.hpp"
#include "ssh/multiplex.hpp"
#include "ssh/quote.hpp"
#include "ssh/workspace_script.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"

#include <fmt/format.h>
#include <unistd.h>
#include <cerrno>

namespace trelvin::ssh {

namespace detail {

struct ShellCheck {
    async::Mutex mutex;
    // Under `mutex`: none until checked; then none inside for a pass, or
    // the failure text.
    std::optional<std::optional<std::string>> outcome;
};

std::shared_ptr<ShellCheck> new_shell_check() { return std::make_shared<ShellCheck>(); }

}  // namespace detail

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::size_t kMaxOutput = 64 * 1024 * 1024;
constexpr auto kShellCheckLimit = 30s;
constexpr auto kKillGrace = 1s;

// ssh exits 255 for its own failures, and so may the remote command. The
// script runs in a subshell; when that ends with 255 the remote shell says
// so on a last line of standard error, which tells the two apart.
constexpr std::string_view kRemote255 = "trelvin: remote exit 255";

// Without a terminal nothing ends a remote command when its ssh goes away
// (a time-out, an abandoned run). So, when the script needs no input, its
// standard input stays open for the whole run and a watcher on the remote
// side reads it: end of file before the script is done means the
// connection is gone, and the watcher kills the remote process group that
// sshd made for this session. The script itself reads an empty input.
constexpr std::string_view kWatchConnection =
    "exec 3<&0; ( read -r _ <&3 || kill -9 0 ) >/dev/null 2>&1 & w=$!; exec 3<&-; ";

std::string remote_command(std::string_view script, bool watch_connection) {
    std::string body(kSshPathPrelude);
    if (watch_connection) body += kWatchConnection;
    body += "(";
    body += script;
    body += watch_connection ? "\n) </dev/null; s=$?; kill \"$w\" 2>/dev/null; " : "\n); s=$?; ";
    body += "[ \"$s\" -ne 255 ] || printf '\\n%s\\n' '";
    body += kRemote255;
    body += "' >&2; exit \"$s\"";
    return "sh -c " + shell_quote(body);
}

std::string describe(const CoreError& e) {
    return e.kind() == CoreError::Kind::Io ? e.io_error().message() : e.message();
}

// Why the program cannot be started, found before starting it: a failed
// start and a failed run look alike once the process helper reports them.
std::optional<CoreError> cannot_start(const process::Command& cmd) {
    auto found = process::resolve_program(cmd.program, cmd.env);
    if (!found) return found.error();
    if (::access(found->c_str(), X_OK) != 0) return CoreError::io_errno(errno);
    return std::nullopt;
}

CoreError failure(std::string text) { return CoreError::config(std::move(text)); }

// The remote command's own 255 leaves the marker as the last line; it is
// taken off again.
bool strip_remote_255(std::string& err) {
    const std::string tail = "\n" + std::string(kRemote255) + "\n";
    if (!err.ends_with(tail)) return false;
    err.resize(err.size() - tail.size());
    return true;
}

std::string last_line(std::string_view err) {
    std::string_view t = util::trim(err);
    if (auto nl = t.rfind('\n'); nl != std::string_view::npos) t.remove_prefix(nl + 1);
    if (t.ends_with('\r')) t.remove_suffix(1);
    return std::string(t);
}

}  // namespace

asio::awaitable<Result<RemoteOutput>> run_over_ssh(std::chrono::milliseconds limit, SshWorkspace ws,
                                                   std::string script, std::optional<std::string> input) {
    process::Command cmd{.program = ws.program, .env = process::Environment::current()};
    std::optional<AskpassTicket> ticket;  // withdrawn when this run ends
    if (!ws.password) {
        cmd.args = {"-o", "BatchMode=yes"};
    } else {
        if (!ws.askpass)
            co_return std::unexpected(
                failure(fmt::format("{}: the password helper is not running, so the password cannot be "
                                    "passed to ssh",
                                    ws.host)));
        ticket.emplace(ws.askpass->issue(*ws.password));
        for (auto& [name, value] : askpass_env(*ticket)) cmd.env.set(name, value);
    }
    for (const char* a : {"-o", "StrictHostKeyChecking=accept-new"}) cmd.args.emplace_back(a);
    for (auto& a : ssh_multiplex_args()) cmd.args.push_back(std::move(a));
    for (const char* a : {"-T", "--"}) cmd.args.emplace_back(a);
    cmd.args.push_back(ws.host);
    // Held open until the run is over when there is no input: see
    // kWatchConnection.
    std::optional<process::Pipe> held_stdin;
    if (input) {
        cmd.stdin_io = process::Stdio::pipe();
    } else {
        auto pipe = process::make_pipe();
        if (!pipe) co_return std::unexpected(failure(fmt::format("{}: {}", ws.host, describe(pipe.error()))));
        held_stdin = std::move(*pipe);
        cmd.stdin_io = process::Stdio::fd(held_stdin->read.get());
    }
    cmd.args.push_back(remote_command(script, held_stdin.has_value()));

    if (auto missing = cannot_start(cmd))
        co_return std::unexpected(
            failure(fmt::format("could not run {}: {}", ws.program, describe(*missing))));

    process::RunOptions opts{.input = std::move(input),
                             .max_output_bytes = kMaxOutput,
                             .timeout = limit,
                             .kill_grace = kKillGrace};
    auto run = co_await process::async_output(std::move(cmd), std::move(opts));
    if (!run) co_return std::unexpected(failure(fmt::format("{}: {}", ws.host, describe(run.error()))));
    if (run->timed_out)
        co_return std::unexpected(
            failure(fmt::format("{}: timed out after {}s", ws.host,
                                std::chrono::duration_cast<std::chrono::seconds>(limit).count())));
    if (run->out.truncated())
        co_return std::unexpected(
            failure(fmt::format("{}: more than {} bytes of output", ws.host, kMaxOutput)));

    RemoteOutput result{.out = std::move(run->out.bytes), .err = run->err.text(), .code = run->status.code()};
    if (result.code == 255 && !strip_remote_255(result.err)) {
        std::string line = last_line(result.err);
        co_return std::unexpected(
            failure(fmt::format("could not reach {}: {}", ws.host, line.empty() ? "ssh exited 255" : line)));
    }
    co_return result;
}

asio::awaitable<Result<RemoteRun>> run_in_ssh_workspace(SshWorkspace ws, std::chrono::milliseconds limit,
                                                        std::string command,
                                                        std::optional<std::string> folder) {
    {
        auto cell = ws.shell_check;
        auto guard = co_await cell->mutex.lock();
        if (!cell->outcome) {
            auto probe = co_await run_over_ssh(kShellCheckLimit, ws, "printf %s " + shell_quote(kShellProbe));
            if (!probe)
                cell->outcome = probe.error().message();
            else if (probe->code == 0 && probe->out == kShellProbe)
                cell->outcome.emplace(std::nullopt);
            else
                cell->outcome =
                    ws.host +
                    ": the remote login shell mangled a quoted string. A POSIX-compatible login shell "
                    "(sh, bash, zsh, dash) is required on the remote.";
        }
        if (*cell->outcome) co_return std::unexpected(failure(**cell->outcome));
    }

    const std::string dir = CO_TRY(workspace_folder(ws.root, folder));
    std::string script = workspace_script(ws.root, dir, command);
    const auto started = util::monotonic_now();
    auto run = co_await run_over_ssh(limit, ws, std::move(script));
    if (!run) {
        if (util::monotonic_now() - started >= limit) co_return RemoteRun{.timed_out = true};
        co_return std::unexpected(run.error());
    }

    RemoteRun result{.output = util::from_utf8_lossy(run->out), .code = run->code};
    if (!util::trim(run->err).empty()) {
        if (!result.output.empty() && !result.output.ends_with('\n')) result.output += '\n';
        result.output += run->err;
    }
    co_return result;
}

}  // namespace trelvin::ssh
