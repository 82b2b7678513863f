#pragma once
// Loading the configuration together with the encrypted connection store.
// Older configurations kept connections in plain text in the [connections]
// table of config.toml; the first load that finds one moves its entries
// into connections.enc and takes the table out of the file, keeping every
// other byte of it.
//
// Synchronous, with blocking file and keyring work: callers on the async
// runtime run them on the blocking pool.
#include <string_view>

#include "config/config.hpp"
#include "error/error.hpp"
#include "secrets/secret_store.hpp"

namespace trelvin::config {

// config.toml with `connections` replaced by the whole store. Plain-text
// connections are moved first: a name the store already has keeps the
// stored record. A failure of config.toml itself, of the store, or of the
// rewrite of config.toml is given as it is.
Result<Config> load_config_with_connections(secrets::SecretStore& secrets);

// The start-up load: as above, but when only the connection store is at
// fault it warns on stderr, tells the window, and gives config.toml alone.
Result<Config> load_config(secrets::SecretStore& secrets);

// Tells the window once in the run that the stored connections are not in
// force, and why.
void tell_connections_unavailable(std::string_view why);

}  // namespace trelvin::config
