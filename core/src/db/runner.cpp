#include "db/runner.hpp"

#include <fmt/format.h>

#include <charconv>

#include "error/try.hpp"
#include "sql/policy_check.hpp"
#include "sql/rollback_sql.hpp"
#include "sql/write_target.hpp"

namespace trelvin::db {
namespace {

constexpr std::uint64_t kPreImageLimit = sql::kUndoRowLimit + 1;

// An agent's write is logged under the tab that made the call.
std::string audit_origin(const RunOptions& options) {
    if (options.origin == "agent" && !options.context.tab_id.empty())
        return "agent:" + options.context.tab_id;
    return options.origin;
}

CoreError confirmation_needed(sql::StatementKind kind) {
    return CoreError::sql_rejected(
        fmt::format("{} statements require confirmation before running", kind_name(kind)));
}

std::optional<std::uint64_t> rows_affected(const sql::QueryResult& result) {
    if (result.rows.size() != 1 || result.rows[0].empty()) return std::nullopt;
    return read_row_estimate(result);
}

}  // namespace

std::optional<std::uint64_t> read_row_estimate(const sql::QueryResult& result) {
    if (result.rows.empty() || result.rows[0].empty()) return std::nullopt;
    std::string_view text = result.rows[0][0];
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

boost::asio::awaitable<Result<sql::QueryResult>> fetch_rows(const GuardedDatabase& db, std::string sql,
                                                            std::uint64_t limit, bool confirmed) {
    const sql::Driver driver = db.database->driver();
    auto kind = CO_TRY(sql::classify_statement(sql, driver));
    if (kind != sql::StatementKind::read && db.database->read_only())
        co_return std::unexpected(CoreError::read_only(db.connection));
    if (auto violation = sql::check_policy(db.policy, sql, driver, kind, std::nullopt))
        co_return std::unexpected(CoreError::sql_rejected(std::move(*violation)));
    if (kind != sql::StatementKind::read && !confirmed) co_return std::unexpected(confirmation_needed(kind));
    co_return co_await db.database->query(std::move(sql), limit);
}

boost::asio::awaitable<Result<sql::QueryResult>> run_statement(const GuardedDatabase& db, std::string sql,
                                                               ApprovalGate& gate, RunOptions options) {
    const sql::Driver driver = db.database->driver();
    const sql::StatementKind kind = CO_TRY(sql::classify_statement(sql, driver));

    bool confirmed = false;
    WriteDecision decision = WriteDecision::Read;
    std::optional<std::int64_t> undo_id;

    if (kind == sql::StatementKind::read) {
        confirmed = true;
    } else if (db.database->read_only()) {
        decision = WriteDecision::ReadOnly;
    } else {
        std::optional<std::uint64_t> estimate;
        if (kind == sql::StatementKind::write) {
            if (auto count = sql::count_rows_sql(sql, driver)) {
                auto counted = co_await fetch_rows(db, std::move(*count), 1, false);
                if (counted) estimate = read_row_estimate(*counted);
            }
        }
        std::optional<std::string> reason;
        std::optional<sql::UndoPlan> plan;
        if (auto p = sql::undo_plan(sql, driver, kind, estimate)) {
            plan = std::move(*p);
        } else {
            reason = std::move(p).error();
        }
        std::vector<std::string> pk_cols;
        if (plan) {
            std::string key_sql = sql::key_columns_sql(plan->image_table, driver);
            auto keys = co_await fetch_rows(db, std::move(key_sql), 64, false);
            if (keys)
                for (const auto& row : keys->rows)
                    if (!row.empty()) pk_cols.push_back(row[0]);
            if (pk_cols.empty()) {
                plan.reset();
                reason = "the table has no primary key";
            } else if (auto conflict = sql::undo_key_conflict(*plan, pk_cols)) {
                plan.reset();
                reason = std::move(*conflict);
            } else if (!options.store) {
                reason = "undo is not available here";
            }
        }

        if (auto violation = sql::check_policy(db.policy, sql, driver, kind, estimate)) {
            if (options.log) {
                AuditRecord entry = new_write_entry(audit_origin(options), db.connection, sql, kind);
                entry.decision = WriteDecision::Policy;
                entry.error = CoreError::sql_rejected(*violation).message();
                options.log->append_audit(entry);
            }
            co_return std::unexpected(CoreError::sql_rejected(std::move(*violation)));
        }

        std::optional<sql::QueryResult> pre_image;
        std::optional<WritePreview> preview;
        if (plan) {
            std::string select = plan->select;
            auto pre = co_await fetch_rows(db, std::move(select), kPreImageLimit, false);
            if (pre) {
                pre_image = std::move(*pre);
                auto after_sql = sql::after_image_sql(plan->image_table, pk_cols, pre_image->columns,
                                                      pre_image->rows, kPreviewRows, driver);
                if (after_sql) {
                    std::string write = sql;
                    auto after = co_await db.database->preview_write(std::move(write), std::move(*after_sql),
                                                                     kPreviewRows + 1);
                    if (after) {
                        WritePreview p;
                        p.columns = pre_image->columns;
                        const std::size_t n = std::min(pre_image->rows.size(), kPreviewRows);
                        p.before.assign(pre_image->rows.begin(), pre_image->rows.begin() + n);
                        const std::size_t m = std::min(after->rows.size(), kPreviewRows);
                        p.after.assign(after->rows.begin(), after->rows.begin() + m);
                        p.truncated = pre_image->rows.size() > kPreviewRows;
                        preview = std::move(p);
                    }
                }
            } else {
                // Nothing can be shown or kept; the gate hears no reason.
                reason.reset();
            }
        }

        std::string connection = db.connection, asked = sql;
        bool approved = co_await gate.request_approval(options.context, std::move(connection),
                                                       std::move(asked), kind, estimate, reason, preview);
        if (!approved) {
            decision = WriteDecision::Denied;
        } else {
            decision = WriteDecision::Approved;
            confirmed = true;
            if (plan && options.store && pre_image) {
                sql::Image image;
                image.table = plan->image_table;
                image.is_delete = plan->is_delete;
                image.pk_cols = pk_cols;
                image.rows = sql::image_rows(*pre_image);
                image.unrenderable = std::move(pre_image->unrenderable);
                image.columns = std::move(pre_image->columns);
                if (!sql::capture_viable(image)) {
                    std::string connection = db.connection, write = sql;
                    auto stored = co_await options.store->store_undo_image(
                        std::move(connection), std::move(write), std::move(image));
                    if (stored) undo_id = *stored;
                }
            }
        }
    }

    std::string statement = sql;
    auto result = co_await fetch_rows(db, std::move(statement), options.limit, confirmed);
    if (options.log && kind != sql::StatementKind::read) {
        AuditRecord entry = new_write_entry(audit_origin(options), db.connection, sql, kind);
        entry.decision = decision;
        if (!result) {
            entry.error = result.error().message();
        } else {
            entry.rows = rows_affected(*result);
            entry.undo_id = undo_id;
        }
        options.log->append_audit(entry);
    }
    co_return result;
}

boost::asio::awaitable<Result<sql::QueryResult>> run_sql_for_plan(const GuardedDatabase& db, std::string sql,
                                                                  ApprovalGate& gate, std::uint64_t limit) {
    RunOptions options;
    options.limit = limit;
    co_return co_await run_statement(db, std::move(sql), gate, std::move(options));
}

}  // namespace trelvin::db
