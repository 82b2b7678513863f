/*
 * Runs one statement from the editor and writes its rows as JSON. run_sql resolves the connection,
 * builds the policy, and hands both to run_statement together with the audit log, the row cap, the
 * undo store if there is one and the approval gate. The result goes to query_result_answer, which
 * tries the direct text writer first and falls back on the value tree. Both writers produce the
 * same keys in the same order, so a change to one has to be made in the other.
 */
#include "sql_workspace/run_sql.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "approvals/hold.hpp"
#include "bridge/toolset.hpp"
#include "db/runner.hpp"
#include "files/folder.hpp"
#include "json/writer.hpp"
#include "json/written.hpp"
#include "session/undo_store.hpp"
#include "util/ascii.hpp"

namespace trelvin::app::sql_workspace {

namespace asio = boost::asio;

// The copy is an rvalue, so this picks the moving overload below and not itself again.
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
    // Only the cells were moved from, so the rows still have their lengths. A NULL in the second
    // column of the second of two rows gives [[],[1]]; the empty list keeps the lists in step with
    // the rows.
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

std::optional<std::string> query_result_text(const sql::QueryResult& result) {
    std::string out;
    // The estimate allows each cell two quotes and a comma. Two rows of three 5-byte cells give 48
    // for cells and reserve 64 + 48 + 6 + 48 = 166 bytes; escapes can need more, and the string
    // then grows.
    std::size_t cells = 0;
    for (const auto& row : result.rows)
        for (const auto& cell : row) cells += cell.size() + 3;
    out.reserve(64 + cells + result.rows.size() * 3 + result.columns.size() * 16);
    // On false, out is left half written, so the callers give up the whole text.
    const auto strings = [&out](const std::vector<std::string>& texts) {
        out += '[';
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i > 0) out += ',';
            if (!json::append_string(out, texts[i])) return false;
        }
        out += ']';
        return true;
    };
    out += "{\"columns\":";
    if (!strings(result.columns)) return std::nullopt;
    out += ",\"rows\":[";
    for (std::size_t r = 0; r < result.rows.size(); ++r) {
        if (r > 0) out += ',';
        if (!strings(result.rows[r])) return std::nullopt;
    }
    out += "],\"row_count\":";
    out += std::to_string(result.row_count);
    out += result.truncated ? ",\"truncated\":true" : ",\"truncated\":false";
    // The text cannot take back a key once written, so a first pass looks for one NULL and stops
    // at it.
    bool any = false;
    for (std::size_t r = 0; r < result.nulls.size() && !any; ++r)
        for (std::size_t c = 0; r < result.rows.size() && c < result.rows[r].size() && !any; ++c)
            any = result.is_null(r, c);
    if (any) {
        out += ",\"nulls\":[";
        for (std::size_t r = 0; r < result.rows.size(); ++r) {
            if (r > 0) out += ',';
            out += '[';
            bool first = true;
            for (std::size_t c = 0; c < result.rows[r].size(); ++c) {
                if (!result.is_null(r, c)) continue;
                if (!first) out += ',';
                first = false;
                out += std::to_string(c);
            }
            out += ']';
        }
        out += ']';
    }
    out += '}';
    return out;
}

// query_result_text only reads the result, so it is still whole when the tree has to take it over.
json::ordered_json query_result_answer(sql::QueryResult&& result) {
    if (auto text = query_result_text(result)) return json::written_json(std::move(*text));
    return query_result_json(std::move(result));
}

sql::Policy without_repeated_tables(sql::Policy policy) {
    std::vector<std::string> kept;
    for (auto& name : policy.protected_tables) {
        // {Users, orders, USERS} becomes {Users, orders}: the first spelling stays. A name is
        // moved only after its comparisons are done.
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
    // The lambda owns copies of config and folder, so it can run on another thread.
    auto combine = [config, folder] { return bridge::effective_db_policy(config->policy, folder); };
    // Without a folder there is no file to read: no hop to the blocking pool and back.
    // Not written as ?: around the co_await: g++ 12 destroys such temporaries twice.
    std::expected<sql::Policy, std::string> policy = std::unexpected(std::string());
    if (folder)
        policy = co_await services.runtime->run_blocking(std::move(combine));
    else
        policy = combine();
    // A policy that cannot be built ends the run before the statement reaches the database.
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
    // gate owns the approver and has to outlive the run, which is given only *gate.
    auto gate = approvals::write_approver(services.approvals);
    auto ran = co_await db::run_statement(db, std::move(sql), *gate, std::move(options));
    if (!ran) co_return std::unexpected(ran.error().message());
    co_return query_result_answer(std::move(*ran));
}

}  // namespace trelvin::app::sql_workspace
