/*
 * Keeps the connections as one sealed map that is loaded and written whole, even to change a
 * single record. Saving and deleting take the lock, load, alter the map in memory and write it
 * back. load_connections() and write_connections() take no lock themselves, so a caller that joins
 * them into one change has to hold lock_sealed_files() across both.
 */
#include "config/connection_store.hpp"

#include "config/connection_json.hpp"
#include "error/try.hpp"
#include "paths/paths.hpp"
#include "secrets/sealed_file.hpp"

namespace trelvin::config {

std::filesystem::path connections_file() { return paths::config_dir() / "connections.enc"; }

Result<ConnectionMap> load_connections(secrets::SecretStore& secrets) {
    std::optional<std::string> plaintext =
        TRY(secrets::open_sealed_file(secrets, connections_file(), kConnectionsKeyEntry));
    // No plaintext counts as an empty map, not as an error, which lets the first save create the
    // store.
    if (!plaintext) return ConnectionMap{};
    auto connections = connections_from_json(*plaintext);
    if (!connections)
        return std::unexpected(
            CoreError::config("stored connections are unreadable: " + connections.error().message()));
    return std::move(*connections);
}

Result<void> write_connections(secrets::SecretStore& secrets, const ConnectionMap& connections) {
    auto text = connections_to_json(connections);
    if (!text)
        return std::unexpected(CoreError::config("could not encode connections: " + text.error().message()));
    return secrets::seal_file(secrets, connections_file(), kConnectionsKeyEntry, *text);
}

Result<void> save_connection(secrets::SecretStore& secrets, std::string_view name,
                             const ConnectionConfig& connection) {
    // Taken before the load: two saves that had both loaded first would each write a map lacking
    // the other's record.
    auto lock = secrets::lock_sealed_files();
    ConnectionMap connections = TRY(load_connections(secrets));
    // Replaces an existing record whole; fields of the old one are not merged in.
    connections.insert_or_assign(std::string(name), connection);
    return write_connections(secrets, connections);
}

Result<void> delete_connection(secrets::SecretStore& secrets, std::string_view name) {
    auto lock = secrets::lock_sealed_files();
    ConnectionMap connections = TRY(load_connections(secrets));
    connections.erase(std::string(name));
    return write_connections(secrets, connections);
}

}  // namespace trelvin::config
