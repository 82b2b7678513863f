/*
 * Converts database connections to JSON and back. Writing builds an ordered object for each
 * connection, gathers these under their names and makes the text last, so a text that cannot be
 * encoded shows up only in connections_to_json(). Reading starts from the text of the whole map,
 * with the read_value() overloads here for the records and words inside it.
 */
#include "config/connection_json.hpp"

#include "json/record.hpp"

namespace trelvin::config {

using json::or_null;

json::ReadResult<void> read_value(const json::Node& node, SslMode& out) {
    // The cast relies on kSslModeNames keeping the order of the enumeration: "require" is at index
    // 2 and becomes SslMode::Require.
    out = static_cast<SslMode>(TRY(json::read_word(node, kSslModeNames)));
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, SshConfig& out) {
    return json::read_record(node, "struct SshConfig",
                             {json::required("host", out.host), json::optional("port", out.port),
                              json::optional("user", out.user)});
}

json::ReadResult<void> read_value(const json::Node& node, ConnectionConfig& out) {
    return json::read_record(node, "struct ConnectionConfig",
                             {json::required("driver", out.driver), json::optional("host", out.host),
                              json::optional("port", out.port), json::required("database", out.database),
                              json::optional("user", out.user), json::optional("read_only", out.read_only),
                              json::optional("ssh", out.ssh), json::optional("ssl", out.ssl)});
}

json::ordered_json connection_to_json(const ConnectionConfig& c) {
    // An ordered_json object keeps its members as they are first assigned, so moving a line below
    // changes the text.
    json::ordered_json out = json::ordered_json::object();
    out["driver"] = sql::driver_name(c.driver);
    out["host"] = or_null(c.host);
    out["port"] = or_null(c.port);
    out["database"] = c.database;
    out["user"] = or_null(c.user);
    out["read_only"] = c.read_only;
    if (c.ssh) {
        json::ordered_json ssh = json::ordered_json::object();
        ssh["host"] = c.ssh->host;
        ssh["port"] = or_null(c.ssh->port);
        ssh["user"] = or_null(c.ssh->user);
        out["ssh"] = std::move(ssh);
    }
    if (c.ssl) out["ssl"] = ssl_mode_name(*c.ssl);
    return out;
}

json::WriteResult<std::string> connections_to_json(const ConnectionMap& connections) {
    json::ordered_json out = json::ordered_json::object();
    // The map is already sorted, so equal maps give the same text whatever order they were filled
    // in.
    for (const auto& [name, connection] : connections) out[name] = connection_to_json(connection);
    return json::write_compact(out);
}

json::ReadResult<ConnectionMap> connections_from_json(std::string_view text) {
    // KeepLast is for the names of the map: {"a": X, "a": Y} gives the single record Y.
    return json::from_text<ConnectionMap>(text, {.duplicates = json::Duplicates::KeepLast});
}

}  // namespace trelvin::config
