#pragma once
// The public ACP agent registry as the window offers it: the agents it lists
// beside the built-in ones, and adding one as an [acp] entry. The registry
// is fetched afresh each time (its address is TRELVIN_ACP_REGISTRY_URL when
// set); a binary build is unpacked only after its SHA-256 matched the
// registry's.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

#include "json/value.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::tabs {

// [{"id","name","version","description","website","via","added"}] in the
// registry's order, without the agents built in here.
boost::asio::awaitable<std::expected<json::ordered_json, std::string>> acp_registry(TabServices& services);

// Installs the agent (a "background" job "Adding <id>") and writes it as
// [acp.<id>].
boost::asio::awaitable<std::expected<void, std::string>> add_registry_agent(TabServices& services,
                                                                            std::string id);

}  // namespace trelvin::app::tabs
