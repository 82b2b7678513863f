#pragma once
// What start-up needs of the keyring, done once the window is up: the
// keyring may be slow to answer, or never answer. First the database
// connections kept encrypted in connections.enc join: the configuration in
// force is read again with its store, and the connection table gets a
// handle for every stored connection it lacks or holds differently (when
// the store cannot be opened, the warning says why and config.toml stays in
// force alone). Then the secret store is warmed with the stored SSH hosts.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

#include "state/app_state.hpp"

namespace trelvin::app::state {

// `started` is the configuration the connection table was built from.
boost::asio::awaitable<void> keyring_at_start(std::shared_ptr<AppState> state,
                                              std::shared_ptr<const config::Config> started,
                                              std::vector<std::string> ssh_hosts);

}  // namespace trelvin::app::state
