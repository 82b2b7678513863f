#include <utility>

#include "db/client.hpp"
#include "db/connection_url.hpp"

// Apart from the rest of the client: the TLS choice reads the host by
// Unicode rules, and a program that is handed its parameters (the query
// benchmark) does not load ICU for them.
namespace trelvin::db {

ClientParams client_params(const config::ConnectionConfig& config, std::optional<std::string> password,
                           std::chrono::seconds connect_timeout, std::chrono::milliseconds read_timeout) {
    ClientParams p;
    p.driver = config.driver;
    p.host = config.host ? *config.host : std::string("localhost");
    p.port = config.port;
    if (config.user && !config.user->empty()) p.user = config.user;
    p.password = std::move(password);
    p.database = config.database;
    p.ssl = effective_ssl_mode(config);
    p.connect_timeout = connect_timeout;
    p.read_timeout = read_timeout;
    return p;
}

}  // namespace trelvin::db
