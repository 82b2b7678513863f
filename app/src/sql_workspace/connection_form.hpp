#pragma once
// The connection form: the connection a person types (NewConnection), how
// it is checked and mapped onto a stored ConnectionConfig, and the stored
// settings read back into the form (ConnectionDetails). Passwords never
// leave the secret store.
#include <boost/asio/awaitable.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "config/connection.hpp"
#include "json/document.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "sql_workspace/connections.hpp"
#include "sql_workspace/services.hpp"

namespace trelvin::app::sql_workspace {

// The secret store's own entries: a connection's password must never be
// read from, written to or deleted under one of them.
inline constexpr std::array<std::string_view, 4> kStoreOwnNames = {"credential", "api_key", "github_token",
                                                                   "anthropic_key"};

struct NewConnection {
    std::string name;
    sql::Driver driver = sql::Driver::postgres;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::string database;
    std::optional<std::string> user;
    bool read_only = false;
    std::optional<std::string> password;
    bool clear_password = false;
    std::optional<std::string> original_name;
    std::optional<config::SshConfig> ssh;
    std::optional<config::SslMode> ssl;
};

// An object, or an array of 8 to 12 values in field order; a key given
// twice is refused.
json::ReadResult<void> read_value(const json::Node& node, NewConnection& out);

struct ConnectionDetails {
    std::string name;
    sql::Driver driver = sql::Driver::postgres;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::string database;
    std::optional<std::string> user;
    bool read_only = false;
    bool has_password = false;
    std::optional<config::SshConfig> ssh;
    std::optional<config::SslMode> ssl;
};

json::ordered_json write_connection_details(const ConnectionDetails& details);

// The first refusal of the form, or none when it may be saved or tested.
std::optional<std::string> check_new_connection(const NewConnection& form);
// The stored settings the form describes (its name is the key they go under).
config::ConnectionConfig new_connection_config(const NewConnection& form);
// Whether both reach the same server as the same user; a password saved
// for `old` may be used for `now` only then.
bool same_server(const std::optional<config::ConnectionConfig>& old, const config::ConnectionConfig& now);

boost::asio::awaitable<Answer> add_connection(SqlServices& services, NewConnection form);
boost::asio::awaitable<Answer> test_connection(SqlServices& services, NewConnection form);
boost::asio::awaitable<Answer> connection_details(SqlServices& services, std::string name);
boost::asio::awaitable<Answer> allow_plaintext(SqlServices& services, std::string name);

}  // namespace trelvin::app::sql_workspace
