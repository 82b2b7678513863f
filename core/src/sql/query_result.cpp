#include "sql/query_result.hpp"

namespace trelvin::sql {

QueryResult rows_affected_result(std::uint64_t count) {
    QueryResult r;
    r.columns = {"rows_affected"};
    r.rows = {{std::to_string(count)}};
    r.row_count = 1;
    return r;
}

}  // namespace trelvin::sql
