/*
 * Builds the settings view and carries out the commands that change the MCP servers. The changing
 * commands put their writes into a lambda for run_blocking and, once it succeeds, await
 * apply_mcp_change, which reloads the configuration, reconnects and returns a new view. The host
 * hands out shared pointers; the lambdas copy those they need, which keeps the objects alive on
 * the other thread. checked_server_url and store_mcp_env hold the rules for addresses and
 * variables and serve the import as well.
 */
#include "bridge/mcp_settings.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <charconv>

#include "async/runtime.hpp"
#include "config/edit.hpp"
#include "http/web_url.hpp"
#include "json/writer.hpp"
#include "mcp/protocol.hpp"
#include "secrets/async.hpp"
#include "util/ascii.hpp"
#include "util/text.hpp"

namespace trelvin::app::bridge {

namespace asio = boost::asio;

namespace {

// An absent url or error is written as null rather than left out, so the page finds the same
// members for every server.
ordered_json status_json(const mcp::McpServerStatus& s) {
    ordered_json out = ordered_json::object();
    out["name"] = s.name;
    out["command"] = s.command;
    out["args"] = s.args;
    out["url"] = s.url ? ordered_json(*s.url) : ordered_json();
    out["token"] = s.token;
    out["env"] = s.env;
    out["enabled"] = s.enabled;
    out["tools"] = s.tools;
    out["error"] = s.error ? ordered_json(*s.error) : ordered_json();
    return out;
}

// A WHATWG IPv4 host ("127.1", "0x7f.0.0.1") in dotted decimal; none when
// the host is not one, an empty text when it looks like one but is invalid.
std::optional<std::string> whatwg_ipv4(std::string_view host) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        auto dot = host.find('.', start);
        parts.push_back(
            host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // One trailing dot is allowed: "127.0.0.1." splits into five parts, the last one empty, and is
    // read as four.
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    // Reads one part by its prefix: "0x7f" is hexadecimal 127, "0177" is octal 127, and a bare
    // "0x" is 0. The limit of 12 digits keeps even a hexadecimal part within 48 bits, so the
    // 64-bit value cannot overflow.
    auto number = [](std::string_view p) -> std::optional<std::uint64_t> {
        int base = 10;
        if (p.size() >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            base = 16;
            p.remove_prefix(2);
            if (p.empty()) return 0;
        } else if (p.size() >= 2 && p[0] == '0') {
            base = 8;
            p.remove_prefix(1);
        }
        if (p.empty() || p.size() > 12) return std::nullopt;
        std::uint64_t v = 0;
        auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v, base);
        if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
        return v;
    };
    // Only a host whose last part is a number is an IPv4 address.
    if (parts.empty() || !number(parts.back())) return std::nullopt;
    // From here on the host counts as an address, so a failure gives the empty text, which
    // checked_server_url refuses, and not none, which it would take for a name.
    if (parts.size() > 4) return std::string();
    std::vector<std::uint64_t> values;
    for (auto p : parts) {
        auto v = number(p);
        if (!v) return std::string();
        values.push_back(*v);
    }
    for (std::size_t i = 0; i + 1 < values.size(); ++i)
        if (values[i] > 255) return std::string();
    // The last part fills all the bytes that the earlier parts leave over. With four parts it must
    // be below 256, with two below 2^24, and alone below 2^32.
    std::uint64_t limit = 1ull << (8 * (5 - values.size()));
    if (values.back() >= limit) return std::string();
    std::uint64_t address = values.back();
    // The earlier parts take the high bytes from the left. For "127.1" that is 1 + (127 << 24),
    // which prints as 127.0.0.1.
    for (std::size_t i = 0; i + 1 < values.size(); ++i) address += values[i] << (8 * (3 - i));
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// Quotes text for an error message, with its special characters escaped. When the text cannot be
// written as JSON, an empty pair of quotes stands in for it.
std::string json_quoted(std::string_view text) {
    return json::write_compact(ordered_json(std::string(text))).value_or("\"\"");
}

// ASCII only and independent of the locale, unlike std::isalnum.
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

CommandResult error_text(const CoreError& e) { return std::unexpected(e.message()); }

}  // namespace

bool valid_server_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!is_alnum(c) && c != '-' && c != '_') return false;
    return true;
}

CheckedUrl checked_server_url(std::string_view text) {
    if (!text.starts_with("http://") && !text.starts_with("https://")) return NotAUrl{};
    auto syntax = boost::urls::parse_absolute_uri(text);
    if (!syntax) return UrlRefusal{"Not a URL: " + syntax.error().message()};
    auto parsed = http::parse_web_url(text);
    if (!parsed) return UrlRefusal{"Not a URL: the host is followed by something that is not a path"};
    if (!parsed->has_authority() || parsed->encoded_host().empty())
        return UrlRefusal{"Not a URL: the address has no host"};
    const bool https = text.starts_with("https://");
    std::string host;
    switch (parsed->host_type()) {
        case boost::urls::host_type::ipv6:
            // The brackets are added back because the address prints without them, and the test
            // for "[::1]" below as well as the rebuilt URL need them.
            host = "[" + parsed->host_ipv6_address().to_string() + "]";
            break;
        case boost::urls::host_type::ipv4:
            host = parsed->host_ipv4_address().to_string();
            break;
        case boost::urls::host_type::name: {
            std::string name = util::ascii_lower(std::string(parsed->encoded_host()));
            // The parser reports hosts such as "127.1" or "0x7f.0.0.1" as names. They are
            // converted here, so that the test for a local host sees the dotted form.
            auto ipv4 = whatwg_ipv4(name);
            if (ipv4 && ipv4->empty()) return UrlRefusal{"Not a URL: the host is not a valid IPv4 address"};
            host = ipv4 ? *ipv4 : name;
            break;
        }
        default:
            return UrlRefusal{"Not a URL: the host is not supported"};
    }
    const bool local = host == "localhost" || host == "127.0.0.1" || host == "[::1]";
    if (!https && !local)
        return UrlRefusal{"A remote server needs https:// \u2014 http:// is only for one on this machine."};
    std::string out = https ? "https://" : "http://";
    if (parsed->has_userinfo()) out += std::string(parsed->encoded_userinfo()) + "@";
    out += host;
    if (parsed->has_port()) {
        std::string_view port = parsed->port();
        bool is_default = (https && port == "443") || (!https && port == "80");
        if (!port.empty() && !is_default) out += ":" + std::string(port);
    }
    std::string path(parsed->encoded_path());
    out += path.empty() ? "/" : path;
    if (parsed->has_query()) out += "?" + std::string(parsed->encoded_query());
    if (parsed->has_fragment()) out += "#" + std::string(parsed->encoded_fragment());
    return ServerUrl{std::move(out)};
}

std::expected<void, std::string> store_mcp_env(secrets::SecretBackend& store, const std::string& name,
                                               const std::map<std::string, std::string>& env) {
    // All names are checked before the store is touched, so one bad name leaves the earlier secret
    // as it was.
    for (const auto& [var, value] : env) {
        bool ok = !var.empty();
        for (char c : var) ok = ok && (is_alnum(c) || c == '_');
        if (!ok) return std::unexpected(json_quoted(var) + " is not an environment variable name.");
    }
    Result<void> done;
    if (env.empty()) {
        done = store.remove(mcp::mcp_env_entry(name));
    } else {
        ordered_json object = ordered_json::object();
        // The object replaces the stored one as a whole. A variable that is not in env is gone
        // afterwards, so callers must pass the complete set.
        for (const auto& [var, value] : env) object[var] = value;
        auto text = json::write_compact(object);
        if (!text) return std::unexpected(text.error().message());
        done = store.set(mcp::mcp_env_entry(name), *text);
    }
    if (!done) return std::unexpected(done.error().message());
    return {};
}

// The statuses and share_tools come from one configuration snapshot, so a reload during the wait
// cannot mix old and new settings in one view.
asio::awaitable<ordered_json> mcp_settings_view(McpSettingsHost& host) {
    auto config = host.config();
    auto connections = host.connections();
    auto store = host.secrets();
    // The secrets may wait on D-Bus: off the I/O threads.
    // Named, not a temporary of the co_await: g++ 12 destroys those twice.
    auto statuses_work = [config, connections, store] {
        return mcp::mcp_status(config->mcp.servers, *connections, *store);
    };
    auto statuses = co_await host.runtime().run_blocking(std::move(statuses_work));
    ordered_json servers = ordered_json::array();
    for (const auto& status : statuses) servers.push_back(status_json(status));
    co_return ordered_json{{"share_tools", config->mcp.share_tools}, {"servers", std::move(servers)}};
}

// Call this after the change has been written. The reload has to come first, because host.config()
// would otherwise still return the copy from before the change, and the connections would be
// matched to that. A failed reload ends here with its text, before any connection is touched.
asio::awaitable<CommandResult> apply_mcp_change(McpSettingsHost& host) {
    auto reloaded = co_await host.reload_config();
    if (!reloaded) co_return std::unexpected(reloaded.error());
    config::McpServers servers = host.config()->mcp.servers;
    co_await mcp::connect_mcp_servers(host.runtime(), std::move(servers), host.connections(), host.secrets(),
                                      host.mcp_timings());
    co_return co_await mcp_settings_view(host);
}

asio::awaitable<CommandResult> mcp_settings(McpSettingsHost& host) {
    co_return co_await mcp_settings_view(host);
}

asio::awaitable<CommandResult> mcp_set_enabled(McpSettingsHost& host, std::string name, bool enabled) {
    auto config = host.config();
    auto it = config->mcp.servers.find(name);
    if (it == config->mcp.servers.end()) co_return std::unexpected("No MCP server named " + name + ".");
    // The snapshot is const and shared, so the entry is copied. Only the flag differs when the
    // table is written, and the other settings of the server are carried over.
    config::McpServerConfig server = it->second;
    server.enabled = enabled;
    // Named, not a temporary of the co_await: g++ 12 destroys those twice.
    auto written_work = [name, server] { return config::set_mcp_server(name, server); };
    auto written = co_await host.runtime().run_blocking(std::move(written_work));
    if (!written) co_return error_text(written.error());
    co_return co_await apply_mcp_change(host);
}

asio::awaitable<CommandResult> mcp_set_share(McpSettingsHost& host, bool share) {
    // Named, not a temporary of the co_await: g++ 12 destroys those twice.
    auto written_work = [share] { return config::set_mcp_share_tools(share); };
    auto written = co_await host.runtime().run_blocking(std::move(written_work));
    if (!written) co_return error_text(written.error());
    co_return co_await apply_mcp_change(host);
}

// The command field takes either a URL or a command line. The checks that need neither disk nor
// secrets run first, so refused input leaves nothing written.
asio::awaitable<CommandResult> mcp_add(McpSettingsHost& host, std::string raw_name, std::string command,
                                       std::optional<std::string> token,
                                       std::optional<std::map<std::string, std::string>> env) {
    std::string name(util::trim(raw_name));
    if (!valid_server_name(name))
        co_return std::unexpected("A server name can hold letters, digits, - and _ only.");
    config::McpServerConfig server;
    auto checked = checked_server_url(util::trim(command));
    if (auto* refused = std::get_if<UrlRefusal>(&checked)) co_return std::unexpected(refused->message);
    if (auto* url = std::get_if<ServerUrl>(&checked)) {
        server.url = url->normalised;
    } else {
        // The first word is the program and the rest are its arguments: "npx -y srv" gives "npx"
        // with "-y" and "srv". The test for no words must stay ahead of front() and begin() + 1.
        auto words = util::split_whitespace(command);
        if (words.empty()) co_return std::unexpected("Give the command that starts the server, or its URL.");
        server.command = words.front();
        server.args.assign(words.begin() + 1, words.end());
    }
    auto store = host.secrets();
    // Named, not a temporary of the co_await: g++ 12 destroys those twice.
    auto done_work = [store, name, server, token, env]() -> std::expected<void, std::string> {
        std::string trimmed = token ? std::string(util::trim(*token)) : "";
        // A token belongs to a URL server and variables to a command server. The kind that does
        // not apply is deleted, not left alone, so a name that changes from URL to command does
        // not keep its old token. A blank token deletes the stored one too.
        auto stored = server.url && !trimmed.empty() ? store->set(mcp::mcp_token_entry(name), trimmed)
                                                     : store->remove(mcp::mcp_token_entry(name));
        if (!stored) return std::unexpected(stored.error().message());
        auto vars = !server.url && env ? *env : std::map<std::string, std::string>{};
        if (auto r = store_mcp_env(*store, name, vars); !r) return r;
        // The table is written last, so a failure in the secret store returns before the
        // configuration changes.
        if (auto w = config::set_mcp_server(name, server); !w) return std::unexpected(w.error().message());
        return {};
    };
    auto done = co_await host.runtime().run_blocking(std::move(done_work));
    if (!done) co_return std::unexpected(done.error());
    // Its token or variables may have changed even when its table did not.
    mcp::forget_mcp_server(*host.connections(), name);
    co_return co_await apply_mcp_change(host);
}

// The secrets are deleted before the table. If the store fails, the server is still in the
// configuration and the command can be given again.
asio::awaitable<CommandResult> mcp_remove(McpSettingsHost& host, std::string name) {
    auto store = host.secrets();
    // Named, not a temporary of the co_await: g++ 12 destroys those twice.
    auto done_work = [store, name]() -> std::expected<void, std::string> {
        if (auto r = store->remove(mcp::mcp_token_entry(name)); !r)
            return std::unexpected(r.error().message());
        // The empty map makes store_mcp_env delete the secret.
        if (auto r = store_mcp_env(*store, name, {}); !r) return r;
        if (auto w = config::set_mcp_server(name, std::nullopt); !w)
            return std::unexpected(w.error().message());
        return {};
    };
    auto done = co_await host.runtime().run_blocking(std::move(done_work));
    if (!done) co_return std::unexpected(done.error());
    co_return co_await apply_mcp_change(host);
}

}  // namespace trelvin::app::bridge
