#pragma once
// The person's database connections, kept encrypted in connections.enc in
// the configuration folder: a sealed file whose plaintext is the connection
// map in its JSON form, keyed by the secret-store entry connections.key.
// Nothing is held in memory; every operation reads the file again.
//
// A store that cannot be read blocks every change (the load's error is
// given and nothing is written), so an unreadable file is never overwritten.
// Each change holds the sealed-file lock from its load to the end of its
// write, so concurrent changes in the process never lose one another.
#include <filesystem>
#include <string_view>

#include "config/connection.hpp"
#include "error/error.hpp"
#include "secrets/secret_store.hpp"

namespace trelvin::config {

inline constexpr std::string_view kConnectionsKeyEntry = "connections.key";

// connections.enc in the configuration folder.
std::filesystem::path connections_file();

// The stored map; empty when there is no store yet or its key was lost (the
// old file is then moved aside).
Result<ConnectionMap> load_connections(secrets::SecretStore& secrets);

// Replaces the store with `connections`.
Result<void> write_connections(secrets::SecretStore& secrets, const ConnectionMap& connections);

// Inserts or replaces the record of exactly that name.
Result<void> save_connection(secrets::SecretStore& secrets, std::string_view name,
                             const ConnectionConfig& connection);

// Removes the record of exactly that name; the store is written even when
// there was none.
Result<void> delete_connection(secrets::SecretStore& secrets, std::string_view name);

}  // namespace trelvin::config
