/*
 * Builds the program and arguments that start an agent, locally or over ssh. adapter_command tries
 * its sources in a fixed order and returns the first that yields a program. remote_adapter_command
 * cannot look at the other host, so it sends the script from remote_launch_script, which makes a
 * similar search there. installed_adapter_version goes the other way, from a finished command back
 * to a version. Nothing here starts a process.
 */
#include "agents/launch.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "agents/pins.hpp"
#include "agents/versions.hpp"
#include "process/search_path.hpp"
#include "ssh/multiplex.hpp"
#include "ssh/quote.hpp"
#include "util/text.hpp"

namespace trelvin::agents {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> to_strings(const std::vector<std::string_view>& views) {
    return {views.begin(), views.end()};
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

Result<AdapterCommand> agent_spec_from_config(const config::AcpAgentConfig& entry) {
    std::string_view program = util::trim(entry.command);
    if (program.empty()) return std::unexpected(CoreError::config("The [acp] block names no command."));
    AdapterCommand out{.program = std::string(program), .args = entry.args, .env = {}, .installed = true};
    // The order of the pairs follows the order in which the entry's environment is walked.
    for (const auto& [name, value] : entry.env) out.env.emplace_back(name, value);
    return out;
}

CommandOverride command_override(const config::AcpAgentConfig& entry) {
    return {.command = entry.command, .args = entry.args};
}

Result<AdapterCommand> adapter_command(const BuiltinAgent& agent,
                                       const std::optional<CommandOverride>& custom) {
    const std::vector<std::string> own_args = to_strings(agent.args);

    if (custom) {
        std::vector<std::string> words = util::split_whitespace(custom->command);
        if (!words.empty()) {
            // The person's command replaces the agent's own arguments, so own_args is not added
            // here. The text "node a.js" with the argument "my file" gives the program node and
            // the arguments a.js and "my file", the latter still in one piece.
            AdapterCommand out{.program = words.front(), .args = {}, .env = {}, .installed = true};
            out.args.assign(words.begin() + 1, words.end());
            out.args.insert(out.args.end(), custom->args.begin(), custom->args.end());
            return out;
        }
    }

    if (!agent.binary) {
        const fs::path dir = agent_install_dir(agent.key);
        // A pin names a folder; a text that is no version could lead out of
        // the install folder, so it is not followed.
        if (auto current = load_pins(dir).current; current && is_version(*current)) {
            // The first executable name stands for the package's program. If that file is gone,
            // the pin is passed over and the search path is tried next.
            fs::path program = npm_bin_path(dir / *current, agent.executables.front());
            if (is_file(program))
                return AdapterCommand{
                    .program = program.string(), .args = own_args, .env = {}, .installed = true};
        }
    }

    // The order of agent.executables is the order of preference; the first name found ends the
    // search.
    for (std::string_view exe : agent.executables)
        if (auto found = process::find_program(exe))
            return AdapterCommand{.program = *found, .args = own_args, .env = {}, .installed = true};

    // A binary agent stops here with its stored command or an error; the npx fallback below is for
    // npm agents alone.
    if (agent.binary) {
        if (auto stored = read_current_command(agent.key)) return std::move(*stored);
        return std::unexpected(CoreError::config(fmt::format("{} is not downloaded yet.", agent.name)));
    }

    auto npx = process::find_program("npx");
    if (!npx)
        return std::unexpected(CoreError::config(fmt::format(
            "Could not find {} or Node.js. Install it with `npm install -g {}`, or set the command in "
            "Settings.",
            agent.name, agent.package)));
    // npx reads options before the package name as its own, so -y, which skips its install
    // question, comes first and the agent's arguments come after the package.
    AdapterCommand out{.program = *npx,
                       .args = {"-y", fmt::format("{}@latest", agent.package)},
                       .env = {},
                       .installed = false};
    out.args.insert(out.args.end(), own_args.begin(), own_args.end());
    return out;
}

std::string remote_launch_script(const BuiltinAgent& agent) {
    std::string args;
    for (std::string_view arg : agent.args) {
        if (!args.empty()) args += ' ';
        // A bare parenthesis is shell syntax, so an argument that has one is put in single quotes;
        // other arguments go in as they are.
        args += arg.find('(') != std::string_view::npos ? fmt::format("'{}'", arg) : std::string(arg);
    }
    std::string script(ssh::kSshPathPrelude);
    // exec replaces the shell when the program exists, so the text after it runs only if the name
    // was not found.
    for (std::string_view exe : agent.executables)
        script += fmt::format("command -v {0} >/dev/null 2>&1 && exec {0} {1}; ", exe, args);
    if (agent.binary) {
        // The single quotes close around "$PATH" so that the remote shell fills in its own search
        // path. 127 is the shell's usual status for a command not found.
        script += fmt::format(
            "echo 'trelvin: could not find {} on this host (PATH: '\"$PATH\"'). Install it there from the "
            "ACP "
            "registry.' >&2; exit 127",
            agent.name);
    } else {
        script += fmt::format(
            "command -v npx >/dev/null 2>&1 && exec npx -y {0}@latest {1}; echo 'trelvin: could not find {2} "
            "or "
            "Node.js on this host (PATH: '\"$PATH\"'). Install it there with: npm install -g {0}' >&2; exit "
            "127",
            agent.package, args, agent.name);
    }
    return script;
}

Result<AdapterCommand> remote_adapter_command(const BuiltinAgent& agent, std::string_view host,
                                              bool interactive) {
    std::string_view trimmed = util::trim(host);
    if (trimmed.empty()) return std::unexpected(CoreError::config("no remote host given"));
    // ssh would take a destination with a leading dash for an option. The "--" further down guards
    // the same place in the argument list.
    if (trimmed.starts_with('-'))
        return std::unexpected(
            CoreError::config(fmt::format("{} does not look like an SSH destination", trimmed)));

    // With accept-new, ssh stores the key of a host it has not met without asking, but still
    // refuses a known host whose key changed.
    AdapterCommand out{
        .program = "ssh", .args = {"-o", "StrictHostKeyChecking=accept-new"}, .env = {}, .installed = false};
    if (!interactive) out.args.insert(out.args.end(), {"-o", "BatchMode=yes"});
    for (std::string& arg : ssh::ssh_multiplex_args()) out.args.push_back(std::move(arg));
    out.args.insert(out.args.end(), {"-T", "--", std::string(trimmed), "bash", "-lc"});
    // ssh joins the words after the host with spaces and the remote shell parses the result again.
    // The script is quoted once for that pass, so it reaches bash -lc as a single argument.
    out.args.push_back(ssh::shell_quote(remote_launch_script(agent)));
    return out;
}

std::optional<std::string> installed_adapter_version(std::string_view key, const AdapterCommand& command) {
    const BuiltinAgent* agent = builtin_agent(key);
    if (!agent) return adapter_version(key, command);
    if (agent->binary) return install_folder_version(key, command.program);

    std::error_code ec;
    // An npm program is often a link into its package, so links are resolved first; the walk
    // upwards then starts in the real folder. A path that does not resolve gives no version.
    fs::path resolved = fs::canonical(fs::path(command.program), ec);
    if (ec) return std::nullopt;
    fs::path folder = resolved.parent_path();
    for (int i = 0; i < 6; ++i) {
        if (auto version = read_package_json(folder / "package.json", agent->package)) return version;
        if (!folder.has_relative_path()) break;
        folder = folder.parent_path();
    }
    return std::nullopt;
}

}  // namespace trelvin::agents
