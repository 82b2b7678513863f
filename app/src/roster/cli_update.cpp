/*
 * Runs the updater that belongs to an agent's key and answers with the end of its output. The key
 * is looked up in a fixed table, the program is found on the machine and run with a time limit,
 * and its two output streams are cut down to a short tail. The outcome goes both to the background
 * job and to the caller.
 */
#include "roster/cli_update.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "process/output.hpp"
#include "process/search_path.hpp"
#include "roster/install.hpp"
#include "roster/update_status.hpp"

namespace trelvin::app::roster {

namespace {

// `key` is matched against the caller's key, `program` is searched for and named in errors, and
// `argument` is the single argument passed. The views point at string literals, so they stay valid
// for the whole run.
struct Updater {
    std::string_view key;
    std::string_view program;
    std::string_view argument;
};

constexpr std::array<Updater, 3> kUpdaters{{
    {"claude", "claude", "update"},
    {"copilot", "copilot", "update"},
    {"opencode", "opencode", "upgrade"},
}};

constexpr std::size_t kTailLines = 3;
// An updater may ask on its terminal or hang on the network; this bound is
// far past any real update.
constexpr std::chrono::minutes kUpdaterLimit{30};

const Updater* updater_of(std::string_view key) {
    for (const Updater& u : kUpdaters)
        if (u.key == key) return &u;
    return nullptr;
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos; }

boost::asio::awaitable<Result<std::string>> run_updater(std::string_view key) {
    const Updater* updater = updater_of(key);
    if (!updater)
        co_return std::unexpected(CoreError::provider(std::string(key) + " has no updater of its own"));
    const std::string program(updater->program);
    const std::optional<std::string> found = process::find_program(program);
    if (!found) co_return std::unexpected(CoreError::provider(program + " is not on this machine"));

    process::Command command{.program = *found, .args = {std::string(updater->argument)}};
    command.env = process::Environment::current();
    // The updater gets the extended path as well, so programs it starts by name are looked for
    // there too.
    command.env.set("PATH", process::extended_path());
    command.stdin_io = process::Stdio::null();
    command.stdout_io = process::Stdio::pipe();
    command.stderr_io = process::Stdio::pipe();
    auto ran = co_await process::async_output(
        std::move(command), {.max_output_bytes = kUpdaterOutputBytes, .timeout = kUpdaterLimit});
    if (!ran)
        co_return std::unexpected(
            CoreError::provider("could not run " + program + ": " + plain_text(ran.error())));
    // Tested before the exit status, so a run that was cut off is told as such. The minutes in the
    // text are written by hand and must follow kUpdaterLimit.
    if (ran->timed_out)
        co_return std::unexpected(CoreError::provider(program + " " + std::string(updater->argument) +
                                                      ": it was still running after 30 minutes"));
    // Standard error is put after standard output, not interleaved: three non-blank error lines
    // push all of the standard output out of the tail.
    std::string tail = cli_output_tail(ran->out.text() + ran->err.text());
    if (!ran->status.success())
        co_return std::unexpected(
            CoreError::provider(program + " " + std::string(updater->argument) + ": " + tail));
    co_return tail;
}

}  // namespace

std::string cli_output_tail(std::string_view text) {
    std::vector<std::string_view> kept;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Only a carriage return before a line feed is dropped; an unfinished last line keeps its
        // own.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!blank(line)) kept.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    std::string out;
    // For "a\n\nb\nc\nd\n" four lines are kept, `first` is 1 and the result is "b\nc\nd". With
    // three or fewer it is 0 and all are joined.
    const std::size_t first = kept.size() > kTailLines ? kept.size() - kTailLines : 0;
    for (std::size_t i = first; i < kept.size(); ++i) {
        if (i > first) out += '\n';
        out += kept[i];
    }
    return out;
}

boost::asio::awaitable<CommandAnswer> update_agent_cli(RosterServices& services, std::string key) {
    // Shown before the key is looked at, so every call has its job.
    calls::BackgroundJobRun job("Updating the " + key + " CLI", services.background);
    auto ran = co_await run_updater(key);
    if (!ran) {
        std::string text = ran.error().message();
        job.failed(text);
        co_return std::unexpected(std::move(text));
    }
    // A failure has returned by now, so agent_changed is sent only after a successful update, and
    // only where there is an event sink.
    job.done();
    if (services.events) co_await agent_changed(*services.events, key);
    co_return json::ordered_json(std::move(*ran));
}

}  // namespace trelvin::app::roster
