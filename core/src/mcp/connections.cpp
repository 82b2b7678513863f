/*
 * Keeps a shared set of server connections in line with the configuration and reports on it. A run
 * of connect_mcp_servers records what is wanted, drops what no longer matches and then connects
 * the missing servers in turn. Runs may overlap, so an outcome is compared with the shared wanted
 * map again before it is stored. Clients are moved out of the map under the lock and closed or
 * released only after it is dropped. mcp_status joins the configuration with a copy of that state
 * and with the stored secrets.
 */
#include "mcp/connections.hpp"

#include <boost/asio/this_coro.hpp>
#include <mutex>

#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "json/reader.hpp"
#include "secrets/async.hpp"
#include "util/text.hpp"

namespace trelvin::mcp {

namespace asio = boost::asio;

std::string mcp_token_entry(std::string_view name) { return "mcp." + std::string(name); }
std::string mcp_env_entry(std::string_view name) { return "mcp." + std::string(name) + ".env"; }

namespace {

std::optional<std::string> token_from(const Result<std::optional<std::string>>& stored) {
    // The order of the tests matters: the value may be looked at only once the read succeeded and
    // an entry exists. Trimming serves the test alone; the token is returned with its white space.
    if (!stored || !*stored || util::trim(**stored).empty()) return std::nullopt;
    return **stored;
}

std::vector<std::pair<std::string, std::string>> env_from(const Result<std::optional<std::string>>& stored) {
    if (!stored || !*stored) return {};
    // For a repeated name the last value wins: {"A":"1","A":"2"} gives A the value 2.
    auto value = json::read(**stored, json::ReadOptions{json::Duplicates::KeepLast});
    if (!value || !value->is_object()) return {};
    // The map puts the names in ascending order, whatever their order in the stored object.
    std::map<std::string, std::string> vars;
    for (const auto& [name, v] : value->items()) {
        // One value of another type voids the whole set: {"A":"1","B":2} gives no variables, not
        // just A.
        if (!v.is_string()) return {};
        vars[name] = v.get<std::string>();
    }
    return {vars.begin(), vars.end()};
}

// The outcome of one attempt: the connection, or the text to show.
asio::awaitable<std::expected<McpConnection, std::string>> attempt(
    async::Runtime& rt, std::string name, config::McpServerConfig config,
    std::shared_ptr<secrets::SecretBackend> store, McpTimings timings,
    std::shared_ptr<std::shared_ptr<McpClient>> opened) {
    // Both branches overwrite this error before it is read.
    Result<std::shared_ptr<McpClient>> client = std::unexpected(CoreError::provider(""));
    // The presence of a URL alone picks the transport. With one, command and args are not used and
    // the token entry is read; without one, the environment entry is.
    if (!config.url) {
        auto stored = co_await secrets::get_async(rt, store, mcp_env_entry(name));
        client = co_await connect_stdio_server(config.command, config.args, env_from(stored), timings);
    } else {
        auto stored = co_await secrets::get_async(rt, store, mcp_token_entry(name));
        client = co_await connect_http_server(*config.url, token_from(stored), timings);
    }
    if (!client) co_return std::unexpected(client.error().message());
    *opened = *client;  // so that a run that gives up can end it at once
    auto tools = co_await list_server_tools(*client);
    if (!tools) {
        // Ends the connection before the error is reported, since no one will hold this client.
        co_await (*client)->close();
        co_return std::unexpected(tools.error().message());
    }
    co_return McpConnection{std::move(config), std::move(*tools), std::move(*client)};
}

}  // namespace

// Reads the store on the calling thread and may block; attempt uses get_async instead. Both go
// through token_from, so they judge a stored entry alike.
std::optional<std::string> mcp_secret_token(secrets::SecretBackend& store, std::string_view name) {
    return token_from(store.get(mcp_token_entry(name)));
}

std::vector<std::pair<std::string, std::string>> mcp_secret_env(secrets::SecretBackend& store,
                                                                std::string_view name) {
    return env_from(store.get(mcp_env_entry(name)));
}

asio::awaitable<void> connect_mcp_servers(async::Runtime& rt, config::McpServers servers,
                                          std::shared_ptr<McpConnections> connections,
                                          std::shared_ptr<secrets::SecretBackend> store, McpTimings timings) {
    config::McpServers wanted;
    for (auto& [name, config] : servers)
        if (config.enabled) wanted.emplace(name, config);

    std::vector<std::shared_ptr<McpClient>> dropped;
    std::vector<std::pair<std::string, config::McpServerConfig>> to_connect;
    {
        std::unique_lock lock(connections->servers_mutex);
        // Published under the same lock as the pruning below, so an older run that finishes later
        // measures its result against this configuration.
        connections->wanted = wanted;
        for (auto it = connections->servers.begin(); it != connections->servers.end();) {
            auto want = wanted.find(it->first);
            // Kept only when the configuration is equal too. A changed one is dropped here and,
            // being absent from the map, is picked up again for connecting below.
            if (want != wanted.end() && want->second == it->second.config) {
                ++it;
                continue;
            }
            dropped.push_back(std::move(it->second.client));
            it = connections->servers.erase(it);
        }
        for (const auto& [name, config] : wanted)
            if (!connections->servers.contains(name)) to_connect.emplace_back(name, config);
    }
    {
        std::unique_lock lock(connections->errors_mutex);
        // Errors of servers still wanted stay visible until a new attempt succeeds or replaces
        // them.
        std::erase_if(connections->errors, [&](const auto& entry) { return !wanted.contains(entry.first); });
    }
    // A server switched off or changed: its child is ended now, not whenever
    // the last holder happens to let go.
    for (auto& client : dropped)
        if (client) co_await client->close();

    for (auto& [name, config] : to_connect) {
        // When the time limit cuts the attempt short, its return value is lost. This slot, filled
        // as soon as the handshake is done, still reaches the client so that it can be closed.
        auto opened = std::make_shared<std::shared_ptr<McpClient>>();
        auto outcome =
            co_await async::with_timeout(attempt(rt, name, config, store, timings, opened), timings.attempt);
        if (!outcome && *opened) co_await (*opened)->close();
        opened.reset();
        std::expected<McpConnection, std::string> result =
            outcome ? std::move(*outcome) : std::unexpected(std::string("did not answer within 20s"));
        if (result) {
            std::shared_ptr<McpClient> replaced;
            bool kept = false;
            {
                std::unique_lock lock(connections->servers_mutex);
                auto want = connections->wanted.find(name);
                // Switched off or changed while this run connected: not brought back.
                if (want != connections->wanted.end() && want->second == config) {
                    // An overlapping run may have connected the same server meanwhile. The newer
                    // connection takes its place and the older one is closed once the lock is
                    // gone.
                    if (auto old = connections->servers.find(name); old != connections->servers.end())
                        replaced = std::move(old->second.client);
                    connections->servers.insert_or_assign(name, std::move(*result));
                    kept = true;
                }
            }
            if (kept) {
                std::unique_lock lock(connections->errors_mutex);
                connections->errors.erase(name);
            } else {
                // Nothing was moved out of the result in this case, so its client is still there
                // to be closed.
                co_await result->client->close();
            }
            if (replaced) co_await replaced->close();
        } else {
            bool still_wanted;
            {
                std::shared_lock lock(connections->servers_mutex);
                auto want = connections->wanted.find(name);
                // A failure gets the same test as a success: an attempt made with an outdated
                // configuration must not leave its error on a server since switched off or
                // changed.
                still_wanted = want != connections->wanted.end() && want->second == config;
            }
            if (still_wanted) {
                std::unique_lock lock(connections->errors_mutex);
                connections->errors.insert_or_assign(name, std::move(result.error()));
            }
        }
    }
}

// Touches neither the wanted map nor the errors, so an error already recorded stays until a later
// run.
void forget_mcp_server(McpConnections& connections, const std::string& name) {
    std::shared_ptr<McpClient> released;
    std::unique_lock lock(connections.servers_mutex);
    if (auto it = connections.servers.find(name); it != connections.servers.end()) {
        released = std::move(it->second.client);
        connections.servers.erase(it);
    }
    lock.unlock();  // the client closes itself once released, outside the lock
}

std::vector<McpServerStatus> mcp_status(const config::McpServers& servers, McpConnections& connections,
                                        secrets::SecretBackend& store) {
    std::map<std::string, std::size_t> tools;
    std::map<std::string, std::string> errors;
    {
        std::shared_lock servers_lock(connections.servers_mutex);
        std::shared_lock errors_lock(connections.errors_mutex);
        errors = connections.errors;
        for (const auto& [name, connection] : connections.servers) {
            // A server that stopped by itself offers nothing; why shows as its error.
            auto stopped = connection.client ? connection.client->end_reason() : std::nullopt;
            // The tool list itself is kept in the connection; only the reported count drops to 0.
            tools[name] = stopped ? 0 : connection.tools.size();
            // An error already recorded for the name takes precedence over the reason for
            // stopping.
            if (stopped) errors.try_emplace(name, std::move(*stopped));
        }
    }
    std::vector<McpServerStatus> out;
    // The configuration decides which entries appear: a live connection without a configured
    // server is left out, and a configured server without a connection shows 0 tools.
    for (const auto& [name, config] : servers) {
        McpServerStatus status;
        status.name = name;
        status.command = config.command;
        status.args = config.args;
        status.url = config.url;
        status.token = mcp_secret_token(store, name).has_value();
        // Only the variable names go into the status, never their values, just as the token is
        // reduced to whether one exists.
        for (auto& [var, value] : mcp_secret_env(store, name)) status.env.push_back(var);
        status.enabled = config.enabled;
        if (auto t = tools.find(name); t != tools.end()) status.tools = t->second;
        if (auto e = errors.find(name); e != errors.end()) status.error = e->second;
        out.push_back(std::move(status));
    }
    return out;
}

}  // namespace trelvin::mcp
