#pragma once
// The local databases found for a space that are not saved connections yet:
// listed, added as a saved connection with a free name, or hidden for every
// worktree of the space.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "db/detect.hpp"
#include "sql_workspace/connections.hpp"
#include "sql_workspace/services.hpp"

namespace trelvin::app::sql_workspace {

// Where the search looks; tests point it at servers of their own.
db::DiscoveryOptions& discovery_options();

// `name`, else `name`_2, _3 … : the first that `taken` refuses and that is
// none of the secret store's own names.
std::string free_connection_name(const std::string& name,
                                 const std::function<bool(const std::string&)>& taken);

boost::asio::awaitable<Answer> db_suggestions(SqlServices& services, std::string path);
boost::asio::awaitable<Answer> add_suggestion(SqlServices& services, std::string path, std::string id);
boost::asio::awaitable<Answer> dismiss_suggestion(SqlServices& services, std::string path, std::string id);

}  // namespace trelvin::app::sql_workspace
