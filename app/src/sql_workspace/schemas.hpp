#pragma once
// The schema of a connection as the SQL workspace lists it, and two
// connections' schemas compared.
#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "sql_workspace/connections.hpp"
#include "sql_workspace/services.hpp"

namespace trelvin::app::sql_workspace {

inline constexpr std::string_view kPickTwoConnections = "Pick two different connections to compare.";

// {"tables": [{"name", "columns": [{"name", "data_type", "nullable"}]}]}.
boost::asio::awaitable<Answer> describe_schema(SqlServices& services, std::string connection);

// The two schemas read at once; a's failure is answered when both fail.
boost::asio::awaitable<Answer> compare_schemas(SqlServices& services, std::string a, std::string b);

}  // namespace trelvin::app::sql_workspace
