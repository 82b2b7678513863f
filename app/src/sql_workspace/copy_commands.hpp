#pragma once
// The commands by which the front-end lists a space's databases, chooses
// which of them are copied for the space's worktrees, and acts on single
// copies: skip, drop and make again.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "sql_workspace/connections.hpp"
#include "sql_workspace/services.hpp"

namespace trelvin::app::sql_workspace {

boost::asio::awaitable<Answer> space_databases(SqlServices& services, std::string path);
boost::asio::awaitable<Answer> set_space_copy(SqlServices& services, std::string path, std::string connection,
                                              bool on);
boost::asio::awaitable<Answer> set_never_copy(SqlServices& services, std::string connection, bool on);
boost::asio::awaitable<Answer> skip_db_copy(SqlServices& services, std::string id);
boost::asio::awaitable<Answer> drop_db_copy(SqlServices& services, std::string id);
boost::asio::awaitable<Answer> retry_db_copy(std::shared_ptr<SqlServices> services, std::string id,
                                             bool dump);

}  // namespace trelvin::app::sql_workspace
