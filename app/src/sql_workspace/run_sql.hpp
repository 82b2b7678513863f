#pragma once
// The SQL editor's run: the person's statement against a configured
// connection, held to the configured policy and to the active local tab's
// own, through the statement runner with the approvals, the audit log and
// (while sessions.db is open) undo images.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "json/value.hpp"
#include "sql/policy.hpp"
#include "sql/query_result.hpp"
#include "sql_workspace/connections.hpp"
#include "sql_workspace/services.hpp"

namespace trelvin::app::sql_workspace {

// Rows the editor is ever given of one run.
inline constexpr std::uint64_t kEditorRowCap = 500;

// {"columns","rows","row_count","truncated"} in that order; every cell text.
// When a value is SQL NULL, "nulls" follows: for each row the indexes of its
// NULL columns.
json::ordered_json query_result_json(const sql::QueryResult& result);
// The same, taking the result's texts.
json::ordered_json query_result_json(sql::QueryResult&& result);

// The same as compact JSON text, written without a value tree (a page of
// rows as a tree is most of a run's own time); none when a text is not
// valid UTF-8.
std::optional<std::string> query_result_text(const sql::QueryResult& result);
// The run's answer: that text as a written value (json::written_json),
// else the tree, which the page's transport writes with replacements.
json::ordered_json query_result_answer(sql::QueryResult&& result);

// The policy with each protected table kept only at its first place (names
// compared without regard to ASCII case).
sql::Policy without_repeated_tables(sql::Policy policy);

boost::asio::awaitable<Answer> run_sql(SqlServices& services, std::string connection, std::string sql);

}  // namespace trelvin::app::sql_workspace
