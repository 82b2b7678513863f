/*
 * Runs one check command through a login shell and turns whatever happens into a CheckOutcome.
 * run_check_command sets up the process, waits for it, and lets summary_of and output_text word
 * the result. A command that cannot be started still gives an outcome, while a cancelled wait
 * leaves as an exception. The summaries are read again by check_run_of, which looks for " could
 * not " right after the command, so that wording is part of the contract.
 */
#include "review/checks/run.hpp"

#include <fmt/format.h>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "process/output.hpp"
#include "process/search_path.hpp"
#include "util/login_shell.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::review {

namespace asio = boost::asio;

namespace {

std::string output_text(const process::Captured& captured) {
    // The kept bytes can begin in the middle of a character, and a command may write bytes that
    // are no text at all, so the conversion is lossy. The marker is added after the limit was
    // applied, which lets the text grow past kCheckOutputBytes.
    std::string text = util::from_utf8_lossy(captured.bytes);
    if (captured.truncated()) text.insert(0, kTrimmedMarker);
    return text;
}

std::string summary_of(const std::string& command, const process::Output& ran,
                       std::chrono::milliseconds limit, const std::string& shell,
                       std::chrono::steady_clock::duration elapsed) {
    // The timeout is asked first, because a command killed at its limit can also end by a signal
    // and would then read as a plain failure. The signal test has to come before the exit code is
    // taken, since a signalled process has none.
    if (ran.timed_out) return timed_out_summary(command, limit);
    if (ran.status.signal()) return fmt::format("{} failed (exit signal)", command);
    const int code = *ran.status.code();
    // By shell convention 126 means found but not executable and 127 means not found.
    if (code == 126 || code == 127)
        return fmt::format("{} could not run (exit {}: not found or not executable in {})", command, code,
                           shell);
    if (code != 0) return fmt::format("{} failed (exit {})", command, code);
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    return fmt::format("{} passed in {}s", command, secs > 0 ? secs : 0);
}

}  // namespace

std::string timed_out_summary(std::string_view command, std::chrono::milliseconds limit) {
    // Minutes are rounded down: 90000 ms is 90 s and reads "1 min", and a limit below one minute
    // reads "0 min".
    return fmt::format("{} timed out after {} min", command,
                       std::chrono::duration_cast<std::chrono::seconds>(limit).count() / 60);
}

asio::awaitable<CheckOutcome> run_check_command(std::filesystem::path folder, std::string command,
                                                std::chrono::milliseconds limit, CheckRunOptions options) {
    const auto start = std::chrono::steady_clock::now();
    const std::string shell = options.shell ? *options.shell : util::login_shell();

    process::Command cmd;
    cmd.program = shell;
    // The whole command is one argument to -c, so the shell itself parses its quotes, pipes and
    // "&&".
    cmd.args = {"-l", "-c", command};
    cmd.env = process::Environment::current();
    cmd.env.set("CI", "1");
    cmd.env.set("PATH", process::extended_path());
    cmd.cwd = std::move(folder);
    cmd.stdin_io = process::Stdio::null();
    cmd.stdout_io = process::Stdio::pipe();
    cmd.stderr_io = process::Stdio::to_stdout();
    cmd.new_process_group = true;

    process::RunOptions run;
    run.max_output_bytes = kCheckOutputBytes;
    run.timeout = limit;
    // A check that ran out of time is killed, not asked to stop.
    run.kill_grace = std::chrono::milliseconds(0);
    run.kill_group_on_exit = true;
    run.drain_after_exit = options.drain_after_exit;
    run.starter = std::move(options.starter);

    auto ran = co_await process::async_output(std::move(cmd), std::move(run));
    auto cancelled = co_await asio::this_coro::cancellation_state;
    // Thrown before the result is looked at, so that a command killed by cancellation is not
    // reported as a failed check.
    if (cancelled.cancelled() != asio::cancellation_type::none || (ran && ran->cancelled))
        throw boost::system::system_error(asio::error::operation_aborted);
    // The child's start is the only step that fails before its output is
    // collected; a later failure of the system calls reads the same.
    if (!ran) {
        const CoreError& error = ran.error();
        co_return CheckOutcome{.summary = fmt::format("{} could not start: {}", command,
                                                      error.kind() == CoreError::Kind::Io
                                                          ? error.io_error().message()
                                                          : error.message())};
    }

    const std::string summary =
        summary_of(command, *ran, limit, shell, std::chrono::steady_clock::now() - start);
    co_return CheckOutcome{
        .summary = summary,
        .passed = ran->status.success() && !ran->timed_out,
        .output = output_text(ran->out),
    };
}

}  // namespace trelvin::app::review
