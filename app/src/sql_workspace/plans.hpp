#pragma once
// Plans in the SQL workspace: the editor's explain of one statement, and
// index suggestions for a batch of statements, grouped by the index each
// would want and checked against the database's own plans.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sql_workspace/connections.hpp"
#include "sql_workspace/services.hpp"

namespace trelvin::app::sql_workspace {

// Rows of plan read per plan query.
inline constexpr std::uint64_t kPlanRowLimit = 500;
// Plan queries one suggest_indexes call makes at most.
inline constexpr std::size_t kMaxIndexGroups = 8;

// The statements that want the same index.
struct IndexGroup {
    std::string table;
    std::vector<std::string> columns;
    std::uint64_t serves = 0;

    bool operator==(const IndexGroup&) const = default;
};

// One group per distinct target (table text and column list, exactly),
// statements without a target or without columns left out; most served
// first, ties in the order their first statement came. Statements are read
// in the driver's dialect when one is given.
std::vector<IndexGroup> group_index_targets(const std::vector<std::string>& statements,
                                            std::optional<sql::Driver> driver = {});

// {"explain", "plan", "findings"}.
boost::asio::awaitable<Answer> explain_sql(SqlServices& services, std::string connection, std::string sql);

// [{"table", "suggestion", "serves", "message"}, …] for the groups whose
// plan reads their table in full; a group whose plan query fails is passed
// over.
boost::asio::awaitable<Answer> suggest_indexes(SqlServices& services, std::string connection,
                                               std::vector<std::string> statements);

}  // namespace trelvin::app::sql_workspace
