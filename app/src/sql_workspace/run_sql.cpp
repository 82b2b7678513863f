#include "sql_workspace/run_sql.hpp"

#include <memory>
#include <utility>

#include "approvals/hold.hpp"
#include "bridge/toolset.hpp"
#include "db/runner.hpp"
#include "files/folder.hpp"
#include "session/undo_store.hpp"
#include "util/ascii.hpp"

namespace trelvin::app::sql_workspace {

namespace asio = boost::asio;

json::ordered_json query_result_json(const sql::QueryResult& result) {
    return query_result_json(sql::QueryResult(result));
}

json::ordered_json query_result_json(sql::QueryResult&& result) {
    using array_t = json::ordered_json::array_t;
    json::ordered_json out = json::ordered_json::object();
    out["columns"] = result.columns;
    // The cells are moved, not copied: a page of rows is most of a run's own time.
    json::ordered_json rows = json::ordered_json::array();
    auto& row_list = rows.get_ref<array_t&>();
    row_list.reserve(result.rows.size());
    for (auto& row : result.rows) {
        json::ordered_json cells = json::ordered_json::array();
        auto& cell_list = cells.get_ref<array_t&>();
        cell_list.reserve(row.size());
        for (auto& cell : row) cell_list.emplace_back(std::move(cell));
        row_list.push_back(std::move(cells));
    }
    out["rows"] = std::move(rows);
    out["row_count"] = result.row_count;
    out["truncated"] = result.truncated;
    // The text NULL and SQL NULL look alike in a cell: the marks tell them
    // apart, one list of column indexes per row. No marks, no NULL.
    if (result.nulls.empty()) return out;
    json::ordered_json nulls = json::ordered_json::array();
    bool any = false;
    for (std::size_t r = 0; r < result.rows.size(); ++r) {
        json::ordered_json in_row = json::ordered_json::array();
        for (std::size_t c = 0; c < result.rows[r].size(); ++c)
            if (result.is_null(r, c)) in_row.push_back(c);
        any = any || !in_row.empty();
        nulls.push_back(std::move(in_row));
    }
    if (any) out["nulls"] = std::move(nulls);
    return out;
}

sql::Policy without_repeated_tables(sql::Policy policy) {
    std::vector<std::string> kept;
    for (auto& name : policy.protected_tables) {
        bool seen = false;
        for (const auto& have : kept) seen = seen || util::ascii_iequal(have, name);
        if (!seen) kept.push_back(std::move(name));
    }
    policy.protected_tables = std::move(kept);
    return policy;
}

asio::awaitable<Answer> run_sql(SqlServices& services, std::string connection, std::string sql) {
    auto found = co_await find_connection_handle(services, connection);
    auto handle = CO_TRY(std::move(found));

    // A tab on an SSH host has no local folder, so its policy file is not ours to read.
    auto folder = co_await files::active_tab_folder(*services.sessions);
    auto config = co_await services.config->current();
    auto combine = [config, folder] { return bridge::effective_db_policy(config->policy, folder); };
    auto policy = co_await services.runtime->run_blocking(std::move(combine));
    if (!policy) co_return std::unexpected(std::move(policy).error());

    db::GuardedDatabase db{without_repeated_tables(std::move(*policy)), handle.name, handle.handle};
    db::RunOptions options;
    options.log = services.audit;
    options.limit = kEditorRowCap;
    // Without sessions.db the statement still runs; it keeps no undo image.
    if (services.sessions->store)
        options.store =
            std::make_shared<session::SessionUndoStore>(*services.runtime, services.sessions->store->pool);
    options.context.origin = calls::Origin::SqlEditor;
    auto gate = approvals::write_approver(services.approvals);
    auto ran = co_await db::run_statement(db, std::move(sql), *gate, std::move(options));
    if (!ran) co_return std::unexpected(ran.error().message());
    co_return query_result_json(std::move(*ran));
}

}  // namespace trelvin::app::sql_workspace
