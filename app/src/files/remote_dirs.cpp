#include "files/remote_dirs.hpp"

#include <algorithm>
#include <utility>

#include "process/command.hpp"
#include "process/output.hpp"
#include "secrets/secret_store.hpp"
#include "ssh/askpass.hpp"
#include "ssh/multiplex.hpp"
#include "ssh/password.hpp"
#include "ssh/quote.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::files {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kMissingMarker = "TRELVIN_ENOENT";

}  // namespace

json::ordered_json to_json(const RemoteDirListing& listing) {
    return json::ordered_json{{"path", listing.path}, {"dirs", listing.dirs}};
}

std::string remote_dirs_script(const std::optional<std::string>& path) {
    // Unquoted, so the remote shell puts in the home folder. The script ends
    // with "exit 0": in a folder without sub-folders the loop's last test
    // fails, and its status would pass for a failure of ssh.
    const std::string folder = !path || *path == "$HOME" ? std::string("$HOME") : ssh::shell_quote(*path);
    return "cd " + folder +
           " 2>/dev/null || { echo TRELVIN_ENOENT; exit 0; }; pwd; for d in */ ; do [ -d \"$d\" ] && printf "
           "'%s\\n' \"${d%/}\"; done; exit 0";
}

std::vector<std::string> remote_dirs_args(const std::string& host, const std::string& script,
                                          bool with_password) {
    std::vector<std::string> args;
    if (!with_password) args.insert(args.end(), {"-o", "BatchMode=yes"});
    args.insert(args.end(), {"-o", "StrictHostKeyChecking=accept-new"});
    for (std::string& a : ssh::ssh_multiplex_args()) args.push_back(std::move(a));
    args.insert(args.end(), {"-T", "--", host, "sh", "-c", ssh::shell_quote(script)});
    return args;
}

std::expected<RemoteDirListing, std::string> read_remote_dirs(std::string_view output) {
    const std::string text = util::from_utf8_lossy(output);
    std::vector<std::string> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    RemoteDirListing listing;
    if (!lines.empty()) {
        if (lines[0] == kMissingMarker) return std::unexpected(std::string(kRemoteFolderMissing));
        listing.path = lines[0];
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& name = lines[i];
        if (name.empty() || name.front() == '.' || name == "*") continue;
        listing.dirs.push_back(name);
    }
    std::stable_sort(listing.dirs.begin(), listing.dirs.end());
    return listing;
}

asio::awaitable<std::expected<json::ordered_json, std::string>> remote_dirs(
    async::Runtime& runtime, std::shared_ptr<secrets::SecretBackend> secrets, AskpassServerSource askpass,
    std::string host_text, std::optional<std::string> path, std::optional<std::string> typed) {
    const std::string host(util::trim(host_text));
    if (host.empty()) co_return std::unexpected(std::string(kEnterHost));
    if (host.front() == '-') co_return std::unexpected(std::string(kNotSshDestination));

    std::optional<std::string> password;
    if (typed && !util::trim(*typed).empty()) password = std::string(util::trim(*typed));
    if (!password && secrets) {
        // The keyring may take its time: never on an I/O thread. The job is
        // named first: g++ 12 mishandles a temporary lambda in a co_await.
        auto read_saved = [secrets, host] { return secrets::ssh_password(*secrets, host); };
        auto saved = co_await runtime.run_blocking(std::move(read_saved));
        password = std::move(saved);
    }

    // The password reaches ssh only through this program's own helper.
    std::optional<ssh::AskpassTicket> ticket;
    if (password) {
        if (auto server = askpass ? askpass() : nullptr) ticket = server->issue(*password);
    }
    process::Command cmd;
    cmd.program = "ssh";
    cmd.args = remote_dirs_args(host, remote_dirs_script(path), ticket.has_value());
    cmd.env = process::Environment::current();
    if (ticket)
        for (auto& [name, value] : ssh::askpass_env(*ticket)) cmd.env.set(name, value);
    cmd.stdin_io = process::Stdio::null();
    auto run = co_await process::async_output(std::move(cmd));
    // Over a connection that was already signed in ssh asks for nothing, and
    // its success proves nothing about the password.
    const bool password_proved = ticket && ticket->fetched();
    ticket.reset();
    if (!run) {
        const auto& e = run.error();
        co_return std::unexpected("could not run ssh: " +
                                  (e.kind() == CoreError::Kind::Io ? e.io_error().message() : e.message()));
    }
    if (!run->status.success()) {
        std::string err(util::trim(run->err.text()));
        if (err.empty()) err = std::string(kSshNoMessage);
        co_return std::unexpected(std::move(err));
    }
    if (password && secrets && password_proved) {
        // Saved before the output is looked at: a missing folder still
        // proves the password.
        auto save = [secrets, host, pw = *password] { (void)ssh::set_ssh_password(*secrets, host, pw); };
        co_await runtime.run_blocking(std::move(save));
    }
    auto listing = read_remote_dirs(run->out.bytes);
    if (!listing) co_return std::unexpected(std::move(listing.error()));
    co_return to_json(*listing);
}

}  // namespace trelvin::app::files
