/*
 * Moves one agent's adapter to a requested version and reports the new update status.
 * update_agent_adapter checks the version, asks agent_package which kind of install the agent has,
 * and takes one of three paths: npm into a version folder followed by a pin, the ACP registry, or
 * a reinstall that rewrites the agent's config entry. Each path confirms that the version it gets
 * or is offered is the one asked for, and the steps that switch the agent over come after the new
 * files are in place. Slow file work goes through off_thread, and errors come back as text for the
 * person.
 */
#include "roster/install.hpp"

#include <unistd.h>

#include <chrono>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "agents/builtin_agents.hpp"
#include "agents/launch.hpp"
#include "agents/pins.hpp"
#include "agents/registry_install.hpp"
#include "agents/versions.hpp"
#include "config/acp_json.hpp"
#include "error/error.hpp"
#include "process/output.hpp"
#include "process/search_path.hpp"
#include "roster/packages.hpp"
#include "tabs/agent_settings.hpp"
#include "util/fs.hpp"

namespace trelvin::app::roster {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPreviousBlockFile = "previous-block.json";
// Of npm's standard error, the lines that say why it failed.
constexpr std::size_t kNpmErrorLines = 4;
// npm has its own network limits, but a package's install script can hang;
// this bound is far past any real install.
constexpr std::chrono::minutes kNpmInstallLimit{30};

std::string not_managed(std::string_view key) {
    return "Trelvin does not manage " + std::string(key) + "'s version.";
}

// Runs `work` on the blocking pool when there is one.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F&>> off_thread(RosterServices& services, F work) {
    // `work` is held by value in this coroutine, but what it captures by reference must live until
    // the await ends. Without a runtime it runs right here and blocks the caller.
    if (services.runtime) co_return co_await services.runtime->run_blocking(std::move(work));
    co_return work();
}

// The last `count` lines of `text` in order, joined by single spaces; line
// ends ("\n", "\r\n") dropped, a final line end making no empty line.
std::string last_lines(std::string_view text, std::size_t count) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        // Without a line end, `end` is npos and substr takes all that is left. After a final "\n"
        // the text is empty and the loop stops, so "a\r\nb\n" gives "a" and "b".
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    std::string out;
    const std::size_t first = lines.size() > count ? lines.size() - count : 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) out += ' ';
        out += lines[i];
    }
    return out;
}

std::uint64_t now_ns() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// Steps 4 to 8 of an npm install: npm into a staging prefix of its own, the
// version it installed checked, then moved to the version folder (a folder
// another install put there first is used instead). The staging folder is
// gone afterwards whatever happened.
boost::asio::awaitable<Result<void>> npm_into_version_folder(RosterServices& services, const std::string& npm,
                                                             const std::string& package,
                                                             const std::string& version,
                                                             const fs::path& version_folder) {
    // A sibling of the version folder, so the later rename stays within one parent and does not
    // have to copy. Process id and time keep installs running side by side apart: version 1.2.3 in
    // process 41 gives ".1.2.3-41-" and the nanoseconds.
    const fs::path staging =
        version_folder.parent_path() /
        ("." + version + "-" + std::to_string(::getpid()) + "-" + std::to_string(now_ns()));
    auto made = co_await off_thread(services, [&staging]() -> Result<void> {
        std::error_code ec;
        fs::create_directories(staging, ec);
        if (ec) return std::unexpected(CoreError::io(ec));
        return {};
    });
    if (!made) co_return std::unexpected(std::move(made.error()));
    // Each early return below must await this first. It ignores its own errors, so a failed
    // clean-up never hides the reason the install failed; the 0 only gives off_thread a value to
    // return.
    auto remove_staging = [&] {
        return off_thread(services, [&staging] {
            std::error_code ec;
            fs::remove_all(staging, ec);
            return 0;
        });
    };

    auto args = agents::npm_install_args(staging, package, version, services.npm_base);
    if (!args) {
        co_await remove_staging();
        co_return std::unexpected(std::move(args.error()));
    }
    process::Command command{.program = npm, .args = std::move(*args)};
    command.env = process::Environment::current();
    // npm is a Node script and finds node through PATH, so the child gets the extended search path
    // and not just the inherited one.
    command.env.set("PATH", process::extended_path());
    // With no input to read, a question from npm or an install script meets end of file and does
    // not wait for an answer.
    command.stdin_io = process::Stdio::null();
    auto ran = co_await process::async_output(std::move(command), {.timeout = kNpmInstallLimit});
    if (!ran) {
        co_await remove_staging();
        co_return std::unexpected(CoreError::provider("could not run npm: " + plain_text(ran.error())));
    }
    // Tested before the exit status so that a timeout gets its own message. The 30 minutes in the
    // text are written by hand and must follow kNpmInstallLimit.
    if (ran->timed_out) {
        co_await remove_staging();
        co_return std::unexpected(CoreError::provider("npm could not install " + package + "@" + version +
                                                      ": it was still running after 30 minutes"));
    }
    if (!ran->status.success()) {
        co_await remove_staging();
        co_return std::unexpected(CoreError::provider("npm could not install " + package + "@" + version +
                                                      ": " + last_lines(ran->err.text(), kNpmErrorLines)));
    }

    // A scoped name such as "@scope/tool" holds a slash and so becomes two folders here, which is
    // how npm lays it out.
    const std::optional<std::string> found =
        agents::read_package_json(staging / "node_modules" / package / "package.json", package);
    // An unreadable package.json leaves `found` empty, which equals no version and is refused as
    // "None".
    if (found != version) {
        co_await remove_staging();
        co_return std::unexpected(CoreError::provider("npm installed " + found.value_or("None") + ", not " +
                                                      package + "@" + version));
    }
    co_await off_thread(services, [&staging, &version_folder] {
        std::error_code ec;
        // The rename makes the finished install appear in one step, so nobody sees a half-filled
        // version folder. It fails when the target already holds files. The function then still
        // reports success, and install_npm looks for the program afterwards.
        fs::rename(staging, version_folder, ec);
        // Another install of the same version got there first: use its folder.
        if (ec) fs::remove_all(staging, ec);
        return 0;
    });
    co_return Result<void>{};
}

// Installs the version unless its program is already on disk, then pins it. The pin comes last, so
// a failed download leaves the agent on the version it had.
boost::asio::awaitable<Result<void>> install_npm(RosterServices& services, const std::string& key,
                                                 const std::string& package, const std::string& version) {
    const agents::BuiltinAgent* builtin = agents::builtin_agent(key);
    if (!builtin || builtin->executables.empty())
        co_return std::unexpected(CoreError::provider(not_managed(key)));
    // The first listed executable stands for the whole package: it is the one looked for before
    // and after the install.
    const std::string bin(builtin->executables.front());
    const fs::path folder = agents::agent_install_dir(key);
    const fs::path version_folder = folder / version;
    // Asked twice, so it is a lambda that looks at the disk each time. The error code form of
    // exists turns a failed look into false instead of an exception.
    auto has_program = [&] {
        std::error_code ec;
        return fs::exists(agents::npm_bin_path(version_folder, bin), ec);
    };

    // A version still on disk only moves the pin.
    if (!has_program()) {
        const std::optional<std::string> npm = process::find_program("npm");
        if (!npm)
            co_return std::unexpected(CoreError::provider("Could not find npm. Install Node.js first."));
        auto installed = co_await npm_into_version_folder(services, *npm, package, version, version_folder);
        if (!installed) co_return std::unexpected(std::move(installed.error()));
        // npm can succeed for a package that does not ship this program; without this test the pin
        // would move to a version that cannot be started.
        if (!has_program())
            co_return std::unexpected(
                CoreError::provider(package + "@" + version + " installed, but has no " + bin));
    }
    co_return co_await off_thread(services,
                                  [&folder, &version] { return agents::pin_agent_version(folder, version); });
}

boost::asio::awaitable<Result<void>> install_registry(RosterServices& services, const std::string& id,
                                                      const std::string& version) {
    auto listed = co_await agents::registry_version(services.requests);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    const auto it = listed->find(id);
    // The installer below takes an id but no version, so the listing is compared first. If 1.4.0
    // was asked for and the registry now lists 1.5.0, the person is told to check again and
    // nothing is installed.
    if (it == listed->end() || it->second != version)
        co_return std::unexpected(CoreError::provider(
            "the ACP registry now lists " + id + " " +
            (it == listed->end() ? std::string("None") : it->second) + ", not " + version + "; check again"));
    if (!services.runtime)
        co_return std::unexpected(CoreError::provider("no runtime to install " + id + " on"));
    auto installed = co_await agents::install_from_registry(*services.runtime, id, services.requests);
    if (!installed) co_return std::unexpected(std::move(installed.error()));
    co_return Result<void>{};
}

// Written whole at 0600: the entry's env holds the agent's API keys.
std::expected<void, std::string> keep_previous_block(const std::string& key,
                                                     const config::AcpAgentConfig& block) {
    // One file per agent, beside its version folders; a later update replaces the block kept by an
    // earlier one.
    const fs::path file = previous_block_file(key);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(CoreError::io(ec).io_error().message());
    auto text = acp_agent_config_json(block);
    if (!text) return std::unexpected(text.error().message());
    auto written = util::write_atomic_with_mode(file, *text, 0600);
    if (!written) return std::unexpected(plain_text(written.error()));
    return {};
}

// Reinstalls an agent that is started from its config entry. The order is install, check the
// version, keep the old entry, store the new one; a failure before the last step leaves the config
// as it was.
boost::asio::awaitable<std::expected<void, std::string>> install_configured(RosterServices& services,
                                                                            const config::Config& snapshot,
                                                                            const std::string& key,
                                                                            const std::string& version,
                                                                            std::string label) {
    if (!services.runtime || !services.tabs)
        co_return std::unexpected("Trelvin cannot reinstall " + key + " here.");
    // The label goes in here with the background list, which is why update_agent_adapter opens no
    // job of its own on this path.
    auto installed = co_await agents::install_agent(*services.runtime, std::move(label), key,
                                                    services.background, services.requests);
    if (!installed) co_return std::unexpected(installed.error().message());
    config::AcpAgentConfig block{.command = std::move(installed->program),
                                 .args = std::move(installed->args),
                                 .name = std::move(installed->name),
                                 .env = std::move(installed->env)};
    std::optional<std::string> found;
    // The version is read from the command the new entry would start. If no spec can be made from
    // the entry, `found` stays empty and the update is refused.
    if (auto spec = agents::agent_spec_from_config(block)) found = agents::adapter_version(key, *spec);
    if (found != version)
        co_return std::unexpected("The ACP registry now lists " + key + " " + found.value_or("None") +
                                  ", not " + version + ". Check again.");

    // `current` points into the snapshot, which the caller holds across the awaits below.
    const auto current = snapshot.acp.find(key);
    if (current == snapshot.acp.end()) co_return std::unexpected(not_managed(key));
    auto kept =
        co_await off_thread(services, [&key, &current] { return keep_previous_block(key, current->second); });
    // The new entry is not stored unless the old one was kept, so the way back is on disk before
    // the config changes.
    if (!kept) co_return std::unexpected(std::move(kept.error()));
    auto stored = co_await tabs::set_acp_agent(*services.tabs, key, std::move(block));
    co_return stored;
}

}  // namespace

std::string plain_text(const CoreError& error) {
    // An I/O error gives the system's own text; every other kind gives its usual message.
    return error.kind() == CoreError::Kind::Io ? error.io_error().message() : error.message();
}

fs::path previous_block_file(std::string_view key) {
    return agents::agent_install_dir(key) / kPreviousBlockFile;
}

json::WriteResult<std::string> acp_agent_config_json(const config::AcpAgentConfig& agent) {
    return config::acp_agent_json_text(agent);
}

boost::asio::awaitable<std::expected<AgentUpdateStatus, std::string>> update_agent_adapter(
    RosterServices& services, std::string key, std::string version) {
    // Comes first because the version goes on to name folders and to form npm's arguments.
    if (!agents::is_version(version)) co_return std::unexpected(version + " is not a version");
    // The shared pointer keeps this one config alive and unchanged through the whole update, even
    // if the settings are edited meanwhile.
    const std::shared_ptr<const config::Config> snapshot = co_await services.config->current();
    std::string label = "Updating " + key + " to " + version;
    const std::optional<AgentPackage> package = agent_package(*snapshot, key);
    if (!package) co_return std::unexpected(not_managed(key));

    if (std::holds_alternative<Configured>(*package)) {
        auto done = co_await install_configured(services, *snapshot, key, version, std::move(label));
        if (!done) co_return std::unexpected(std::move(done.error()));
    } else {
        // Covers both the npm and the registry path, so each outcome below must end the job with
        // failed or done.
        calls::BackgroundJobRun job(std::move(label), services.background);
        Result<void> done;
        if (const Npm* npm = std::get_if<Npm>(&*package))
            done = co_await install_npm(services, key, npm->package, version);
        else
            done = co_await install_registry(services, std::get<Registry>(*package).id, version);
        if (!done) {
            std::string text = done.error().message();
            // The job gets the text before it is moved into the result; the other order would hand
            // it an emptied string.
            job.failed(text);
            co_return std::unexpected(std::move(text));
        }
        job.done();
    }
    // Sent only after a successful update, and before the status is worked out again, so the
    // answer describes the new version.
    if (services.events) co_await agent_changed(*services.events, key);
    co_return co_await agent_update_status(services);
}

}  // namespace trelvin::app::roster
