#pragma once
// The saved database connections as the SQL workspace's connection panel
// sees them: the list with each connection's live state, opening and
// closing a connection, removing one, and bringing the running application
// in line with the encrypted connection store after any change.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "async/mutex.hpp"
#include "config/connection.hpp"
#include "db/connection.hpp"
#include "json/value.hpp"
#include "sql_workspace/services.hpp"

namespace trelvin::app::sql_workspace {

// A JSON answer or the sentence the front-end shows.
using Answer = std::expected<json::ordered_json, std::string>;

// One line of the connection list.
struct ConnectionRow {
    std::string name;
    sql::Driver driver = sql::Driver::postgres;
    bool read_only = false;
    std::string state;  // "not_connected", "connecting", "connected", "failed"
    std::optional<std::string> error;
    bool no_tls = false;
};

// Whether a failure is the opener's refusal of a server without TLS, which
// the front-end answers by offering a plaintext connection.
bool no_tls(std::string_view error);

ConnectionRow connection_row(const std::string& name, const config::ConnectionConfig& config,
                             const db::ConnectionState& state);
json::ordered_json connection_row_json(const ConnectionRow& row);

// Held by every command that writes the connection store and the secret
// store together, so that two edits at once never lose one.
boost::asio::awaitable<async::Mutex::Guard> edit_lock();

// The handle of `name` in the connection table, sharing its core.
boost::asio::awaitable<std::expected<db::Connection, std::string>> find_connection_handle(
    SqlServices& services, std::string name);

// Reloads the configuration with its connections from disk and installs a
// new connection table; every connection whose settings are unchanged keeps
// its handle (and open pool), except `renewed`, which always gets a fresh
// one. A failed load changes nothing and answers its text.
boost::asio::awaitable<std::expected<void, std::string>> reload_connections(
    SqlServices& services, std::optional<std::string> renewed);

boost::asio::awaitable<Answer> connections(SqlServices& services);
boost::asio::awaitable<Answer> connect_database(SqlServices& services, std::string name);
boost::asio::awaitable<Answer> disconnect_database(SqlServices& services, std::string name);
boost::asio::awaitable<Answer> remove_connection(SqlServices& services, std::string name);

}  // namespace trelvin::app::sql_workspace
