#pragma once
// The SQL workspace's saved queries (per connection) and saved filters (per
// connection and table), kept in sessions.db: saving under a name (trimmed;
// saving it again edits the row in place), listing and deleting.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "session/records.hpp"
#include "sql_workspace/connections.hpp"
#include "sql_workspace/services.hpp"

namespace trelvin::app::sql_workspace {

inline constexpr std::string_view kQueryStorageUnavailable = "query storage is unavailable";
inline constexpr std::string_view kFilterStorageUnavailable = "filter storage is unavailable";

// Compact JSON arrays of the records, in list order.
json::ordered_json saved_queries_json(const std::vector<session::SavedQuery>& queries);
json::ordered_json saved_filters_json(const std::vector<session::SavedFilter>& filters);

boost::asio::awaitable<Answer> saved_queries(SqlServices& services, std::string connection);
boost::asio::awaitable<Answer> save_query(SqlServices& services, std::string connection, std::string name,
                                          std::string sql);
boost::asio::awaitable<Answer> delete_saved_query(SqlServices& services, std::int64_t id,
                                                  std::string connection);

boost::asio::awaitable<Answer> saved_filters(SqlServices& services, std::string connection,
                                             std::string table);
boost::asio::awaitable<Answer> save_filter(SqlServices& services, std::string connection, std::string table,
                                           std::string name, json::ordered_json body);
boost::asio::awaitable<Answer> delete_saved_filter(SqlServices& services, std::int64_t id,
                                                   std::string connection, std::string table);

}  // namespace trelvin::app::sql_workspace
