/*
 * Gives agents four database tools: listing connections, describing a schema, planning a statement
 * and running one. The three that reach a database read their arguments, look the connection up by
 * its key in the shared table, wrap its handle with the tab's turns and the call's cancellation,
 * and await the database layer. Bad arguments, unknown connections and database errors come back
 * as error outputs. Running a statement is the one path that is given an approval gate, a write
 * log and an undo store from outside.
 */
#include "tools/db_tools.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "db/plan.hpp"
#include "db/plan_findings.hpp"
#include "db/schema.hpp"
#include "db/tab_turns.hpp"
#include "json/schema.hpp"
#include "tools/input.hpp"

namespace trelvin::tools {
namespace {

using json::ordered_json;

// Shared by the schemas of explain_query and run_query. It names list_connections, as their
// unknown-connection errors do, so a new name for that tool must be carried into all three.
constexpr const char* kConnectionHelp = "Name of a configured connection, as returned by list_connections.";

struct RunQueryInput {
    std::string connection;
    std::string sql;
};
// The field names here must stay equal to those in the tool's input_schema, which is what an agent
// builds its arguments from. The same holds for the two readers below.
json::ReadResult<void> read_value(const json::Node& node, RunQueryInput& in) {
    return json::read_record(node, "struct RunQueryInput",
                             {json::required("connection", in.connection), json::required("sql", in.sql)});
}

struct ExplainQueryInput {
    std::string connection;
    std::string sql;
};
json::ReadResult<void> read_value(const json::Node& node, ExplainQueryInput& in) {
    return json::read_record(node, "struct ExplainQueryInput",
                             {json::required("connection", in.connection), json::required("sql", in.sql)});
}

struct DescribeSchemaInput {
    std::string connection;
};
json::ReadResult<void> read_value(const json::Node& node, DescribeSchemaInput& in) {
    return json::read_record(node, "struct DescribeSchemaInput",
                             {json::required("connection", in.connection)});
}

// Appended in place: a page of rows joined through temporaries cost an
// allocation per cell.
void append_joined(std::string& out, const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) out += " | ";
        out += cells[i];
    }
}

// For callers that want a row as a string of its own; run_query appends straight into its output
// instead.
std::string join(const std::vector<std::string>& cells) {
    std::string out;
    append_joined(out, cells);
    return out;
}

// The switch has no default, so a compiler that checks enum switches can point out a driver added
// without a label. The last return serves values outside the enum.
std::string_view driver_label(sql::Driver driver) {
    switch (driver) {
        case sql::Driver::postgres:
            return "Postgres";
        case sql::Driver::mysql:
            return "Mysql";
        case sql::Driver::sqlite:
            return "Sqlite";
        case sql::Driver::duckdb:
            return "Duckdb";
    }
    return "";
}

class ListConnectionsTool final : public AgentTool {
public:
    explicit ListConnectionsTool(std::shared_ptr<const db::ConnectionTable> table)
        : table_(std::move(table)) {}
    std::string name() const override { return "list_connections"; }
    std::string description() const override {
        return "List the configured database connections: name, driver, whether they are read-only, and "
               "whether "
               "they are connected now. A connection that is not connected connects on first use.";
    }
    ordered_json input_schema() const override { return json::InputSchema("NoInput").build(); }
    boost::asio::awaitable<ToolOutput> call(ordered_json, calls::CallContext) override {
        // Names are collected and sorted first, so the listing has the same order whatever order
        // the table iterates in.
        std::vector<std::string> names;
        for (const auto& [name, _] : *table_) names.push_back(name);
        std::sort(names.begin(), names.end());
        if (names.empty()) co_return text_result("no connections available\n");
        std::string text;
        for (const auto& name : names) {
            const db::Connection& entry = table_->at(name);
            text += name + ": " + std::string(driver_label(entry.handle->driver()));
            if (entry.handle->read_only()) text += " (read-only)";
            // The key is the name an agent passes in, while entry.name is the name of the
            // connection behind it. With key main and entry name main-2, the line shows main first
            // and main-2 as the tab's own copy.
            if (entry.name != name) text += " \u2014 this tab's own copy (" + entry.name + ")";
            // A state of another kind than Connected is listed as not connected.
            const bool connected =
                db::connection_state(*entry.handle).kind == db::ConnectionState::Kind::Connected;
            text += connected ? " \u2014 connected\n" : " \u2014 not connected\n";
        }
        co_return text_result(std::move(text));
    }

private:
    std::shared_ptr<const db::ConnectionTable> table_;
};

// Looks the tables up through a guarded database with a default policy and returns them as schema
// text.
class DescribeSchemaTool final : public AgentTool {
public:
    explicit DescribeSchemaTool(std::shared_ptr<const db::ConnectionTable> table)
        : table_(std::move(table)) {}
    std::string name() const override { return "describe_schema"; }
    std::string description() const override {
        return "List tables and columns for a configured database connection.";
    }
    ordered_json input_schema() const override {
        return json::InputSchema("DescribeSchemaInput")
            .field("connection", "Name of a configured connection.", json::FieldType::string())
            .build();
    }
    boost::asio::awaitable<ToolOutput> call(ordered_json args, calls::CallContext context) override {
        // On failure, input.error() is already the output to hand back, so the call ends before
        // the connection table is consulted.
        auto input = read_input<DescribeSchemaInput>(args);
        if (!input) co_return input.error();
        auto it = table_->find(input->connection);
        if (it == table_->end()) co_return error_result("unknown connection " + input->connection);
        // An agent's reads of the catalog take the tab's turns and share as
        // its statements do, and end with the call.
        db::GuardedDatabase db{
            sql::Policy{}, it->second.name,
            db::stopped_by(db::with_tab_turns(it->second.handle, context.tab_id), context.cancel)};
        auto tables = co_await db::describe_guarded(db);
        if (!tables) co_return error_result(tables.error().message());
        co_return text_result(db::schema_text(*tables));
    }

private:
    std::shared_ptr<const db::ConnectionTable> table_;
};

// Turns the statement into the driver's own plan query, runs that query, and adds findings drawn
// from the plan. The text has the plan rows first, then a blank line and either the findings or a
// line saying there are none.
class ExplainQueryTool final : public AgentTool {
public:
    explicit ExplainQueryTool(std::shared_ptr<const db::ConnectionTable> table) : table_(std::move(table)) {}
    std::string name() const override { return "explain_query"; }
    std::string description() const override {
        return "Get the query plan for a SQL statement without running it, plus any full-table scans it "
               "reveals and the index that would remove them. Use this before suggesting a query is slow, "
               "and before proposing an index.";
    }
    ordered_json input_schema() const override {
        return json::InputSchema("ExplainQueryInput")
            .field("connection", kConnectionHelp, json::FieldType::string())
            .field("sql", "The statement to plan. It is not executed.", json::FieldType::string())
            .build();
    }
    boost::asio::awaitable<ToolOutput> call(ordered_json args, calls::CallContext context) override {
        auto input = read_input<ExplainQueryInput>(args);
        if (!input) co_return input.error();
        auto it = table_->find(input->connection);
        if (it == table_->end())
            co_return error_result("unknown connection " + input->connection +
                                   "; call list_connections first");
        // The form of a plan query depends on the database, so the driver is needed before any SQL
        // can be built. A statement that cannot be turned into one is answered with an error
        // before the guarded database is made.
        const sql::Driver driver = it->second.handle->driver();
        auto plan_sql = db::explain_statement_sql(input->sql, driver);
        if (!plan_sql) co_return error_result(plan_sql.error().message());
        // Built before the context is moved into the options below, because it still needs the tab
        // id and the cancellation from it. The entry's own name goes in, which for a tab's copy
        // differs from the name the agent gave.
        db::GuardedDatabase db{
            sql::Policy{}, it->second.name,
            db::stopped_by(db::with_tab_turns(it->second.handle, context.tab_id), context.cancel)};
        // The gate lives in this coroutine's frame and run_statement is awaited here, so the
        // reference stays valid for the whole run. Unlike run_query, no log or undo store is set
        // in the options.
        db::DenyAllGate gate;
        db::RunOptions options;
        options.limit = kRunQueryRowCap;
        options.context = std::move(context);
        auto plan = co_await db::run_statement(db, *plan_sql, gate, std::move(options));
        if (!plan) co_return error_result(plan.error().message());
        std::string text;
        // Plan rows are written without their column names.
        for (const auto& row : plan->rows) text += join(row) + "\n";
        // Takes both the plan query and the statement as the agent wrote it, so neither string may
        // be moved away earlier.
        const auto findings = co_await db::plan_findings(db, *plan, *plan_sql, input->sql);
        if (findings.empty()) {
            text += "\nNothing stands out: no full-table scan in this plan.\n";
        } else {
            text += "\nFindings:\n";
            for (const auto& f : findings) {
                text += "- " + f.message + "\n";
                // A finding may come without a suggestion; then just its message is written.
                if (f.suggestion) text += "  consider: " + *f.suggestion + "\n";
            }
        }
        co_return text_result(std::move(text));
    }

private:
    std::shared_ptr<const db::ConnectionTable> table_;
};

// Runs the statement under the configured policy, with the shared gate, log and undo store, and
// writes the result as a header line, one line per row and a closing count. The gate is
// dereferenced in call, so it must not be null.
class RunQueryTool final : public AgentTool {
public:
    RunQueryTool(sql::Policy policy, std::shared_ptr<const db::ConnectionTable> table,
                 std::shared_ptr<db::ApprovalGate> gate, std::shared_ptr<db::WriteLog> log,
                 std::shared_ptr<db::UndoStore> store)
        : policy_(sql::merge_policies(sql::Policy{}, policy)),
          table_(std::move(table)),
          gate_(std::move(gate)),
          log_(std::move(log)),
          store_(std::move(store)) {}
    std::string name() const override { return "run_query"; }
    std::string description() const override {
        return "Run one SQL statement against a configured database connection. Reads run immediately. "
               "Writes "
               "and DDL require the user's confirmation, and are always refused on read-only connections.";
    }
    ordered_json input_schema() const override {
        return json::InputSchema("RunQueryInput")
            .field("connection", kConnectionHelp, json::FieldType::string())
            .field("sql", "A single SQL statement. Multiple statements are rejected.",
                   json::FieldType::string())
            .build();
    }
    boost::asio::awaitable<ToolOutput> call(ordered_json args, calls::CallContext context) override {
        auto input = read_input<RunQueryInput>(args);
        if (!input) co_return input.error();
        auto it = table_->find(input->connection);
        if (it == table_->end())
            co_return error_result("unknown connection " + input->connection +
                                   "; call list_connections first");
        // Must come before the context is moved into the options, since the tab id and the
        // cancellation are read from it here.
        db::GuardedDatabase db{
            policy_, it->second.name,
            db::stopped_by(db::with_tab_turns(it->second.handle, context.tab_id), context.cancel)};
        db::RunOptions options;
        options.log = log_;
        options.limit = kRunQueryRowCap;
        options.store = store_;
        // The origin is set after this move, on the context that goes with the statement; setting
        // it before the move would work too, but setting it on the moved-from context would have
        // no effect.
        options.context = std::move(context);
        // Whoever placed the context, this is an agent's tool.
        options.context.origin = calls::Origin::Agent;
        // A copy of the pointer in the coroutine's frame keeps the gate alive while the call is
        // suspended, for instance while a person is being asked, even if the tool is released
        // meanwhile.
        auto gate = gate_;
        auto result = co_await db::run_statement(db, std::move(input->sql), *gate, std::move(options));
        if (!result) {
            std::string text = result.error().message();
            if (result.error().kind() == CoreError::Kind::ReadOnly) text += " (connection is read-only)";
            co_return error_result(std::move(text));
        }
        std::string text;
        // Estimates the length so that appending rows seldom needs a new allocation. Three extra
        // per cell cover the separator or the line end, and 64 is for the header and closing line.
        // Two rows with cells of 5 and 4 characters give 64 + 2 * (8 + 7) = 94. Column names are
        // not counted, so a wide header may still make the string grow.
        std::size_t size = 64;
        for (const auto& row : result->rows)
            for (const auto& cell : row) size += cell.size() + 3;
        text.reserve(size);
        // A result without columns gets no header line, so a statement that also returns no rows
        // yields just the closing count.
        if (!result->columns.empty()) {
            append_joined(text, result->columns);
            text += '\n';
        }
        for (const auto& row : result->rows) {
            append_joined(text, row);
            text += '\n';
        }
        // The count is the one reported with the result, not the number of lines above. When the
        // rows were cut, the cap is named as well, so the agent can tell a partial answer from a
        // full one.
        text += fmt::format("({} rows", result->row_count);
        if (result->truncated) text += fmt::format(", truncated at {}", kRunQueryRowCap);
        text += ")\n";
        ToolOutput out = text_result(std::move(text));
        // Set just for a cut result, with the number of rows actually written into the text.
        if (result->truncated) out.saving = Saving{std::nullopt, result->rows.size()};
        co_return out;
    }

private:
    sql::Policy policy_;
    std::shared_ptr<const db::ConnectionTable> table_;
    std::shared_ptr<db::ApprovalGate> gate_;
    std::shared_ptr<db::WriteLog> log_;
    std::shared_ptr<db::UndoStore> store_;
};

}  // namespace

// The tool classes are local to this source, so callers get them through these functions as
// AgentTool pointers. The connection table is shared rather than copied, so tools made with the
// same pointer see the same entries.
std::shared_ptr<AgentTool> make_list_connections_tool(std::shared_ptr<const db::ConnectionTable> table) {
    return std::make_shared<ListConnectionsTool>(std::move(table));
}
std::shared_ptr<AgentTool> make_describe_schema_tool(std::shared_ptr<const db::ConnectionTable> table) {
    return std::make_shared<DescribeSchemaTool>(std::move(table));
}
std::shared_ptr<AgentTool> make_explain_query_tool(std::shared_ptr<const db::ConnectionTable> table) {
    return std::make_shared<ExplainQueryTool>(std::move(table));
}
// Needs more than the other three because this tool can change data: the policy and gate bear on
// whether a statement runs, and the log and undo store are handed along with it.
std::shared_ptr<AgentTool> make_run_query_tool(sql::Policy policy,
                                               std::shared_ptr<const db::ConnectionTable> table,
                                               std::shared_ptr<db::ApprovalGate> gate,
                                               std::shared_ptr<db::WriteLog> log,
                                               std::shared_ptr<db::UndoStore> store) {
    return std::make_shared<RunQueryTool>(std::move(policy), std::move(table), std::move(gate),
                                          std::move(log), std::move(store));
}

}  // namespace trelvin::tools
