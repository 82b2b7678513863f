#include "db/runner.hpp"

#include <fmt/format.h>

#include "db/function_catalog.hpp"
#include "db/plan.hpp"
#include "db/user_functions.hpp"
#include "error/try.hpp"
#include "sql/function_calls.hpp"
#include "sql/parser.hpp"
#include "sql/policy_check.hpp"
#include "sql/rollback_sql.hpp"
#include "sql/write_target.hpp"

namespace trelvin::db {
namespace {

constexpr std::uint64_t kPreImageLimit = sql::kUndoRowLimit + 1;

CoreError confirmation_needed(sql::StatementKind kind) {
    return CoreError::sql_rejected(
        fmt::format("{} statements require confirmation before running", kind_name(kind)));
}

// fetch_rows of a statement already classified: a read that run_statement
// holds for approval runs (or is refused) as the write it was treated as:
// approved, where a write runs, committed, and never in the read-only
// transaction that would refuse what the person approved.
boost::asio::awaitable<Result<sql::QueryResult>> fetch_classified(const GuardedDatabase& db, std::string sql,
                                                                  sql::StatementKind kind,
                                                                  std::uint64_t limit, bool confirmed,
                                                                  bool held_read = false) {
    const sql::Driver driver = db.database->driver();
    if (kind != sql::StatementKind::read && db.database->read_only())
        co_return std::unexpected(CoreError::read_only(db.connection));
    if (auto violation = sql::check_policy(db.policy, sql, driver, kind, std::nullopt))
        co_return std::unexpected(CoreError::sql_rejected(std::move(*violation)));
    if (kind == sql::StatementKind::read) co_return co_await db.database->query(std::move(sql), limit);
    if (!confirmed) co_return std::unexpected(confirmation_needed(kind));
    Result<sql::QueryResult> ran = std::unexpected(CoreError::database("the statement was not run"));
    if (held_read)
        ran = co_await db.database->query_as_write(std::move(sql), limit);
    else
        ran = co_await db.database->query(std::move(sql), limit);
    // It may have made, changed or dropped a function or a view.
    db.database->function_catalog().changed();
    co_return ran;
}

// A read judged on the kept catalog answer once that is no longer fresh,
// run only where the catalog's stamp still matches it, checked in the
// read's own transaction: the one round trip of the read instead of a
// question of its own before it. None, and nothing ran, when there is no
// such answer, the read would be held on it, the database cannot check
// the stamp so, or the stamp changed.
boost::asio::awaitable<std::optional<Result<sql::QueryResult>>> read_on_kept_catalog(
    const GuardedDatabase& db, const std::string& sql, std::uint64_t limit) {
    FunctionCatalog& catalog = db.database->function_catalog();
    auto kept = catalog.unconfirmed();
    if (!kept) co_return std::nullopt;
    // Named before each co_await: g++ 12 destroys a temporary made inside
    // one twice.
    std::shared_ptr<const CatalogSnapshot> known = kept->snapshot;
    auto held = co_await acting_call(*db.database, sql, Judgement::read, std::move(known));
    if (held) co_return std::nullopt;
    if (auto violation = sql::check_policy(db.policy, sql, db.database->driver(), sql::StatementKind::read,
                                           std::nullopt)) {
        Result<sql::QueryResult> refused = std::unexpected(CoreError::sql_rejected(std::move(*violation)));
        co_return refused;
    }
    ReadCheck check;
    check.sql = catalog_stamp_check();
    check.value = kept->snapshot->stamp;
    std::string text = sql;
    auto ran = co_await db.database->query_checked(std::move(text), limit, std::move(check));
    if (ran.result) {
        if (*ran.result) catalog.confirmed(*kept);
        co_return std::move(ran.result);
    }
    if (ran.check_failed) catalog.outdated(*kept);
    co_return std::nullopt;
}

std::optional<std::uint64_t> rows_affected(const sql::QueryResult& result) {
    // A read held for approval gives rows, not a count.
    if (result.columns != std::vector<std::string>{"rows_affected"}) return std::nullopt;
    if (result.rows.size() != 1 || result.rows[0].empty()) return std::nullopt;
    return read_row_estimate(result);
}

// What is learnt of a write before the gate: what it shows the person and
// what keeping the undo image needs.
struct PendingWrite {
    std::optional<std::uint64_t> estimate;
    std::optional<sql::UndoPlan> plan;  // none: no undo image can be kept
    std::vector<std::string> pk_cols;
    std::optional<std::string> reason;  // why no undo image is kept
    std::optional<sql::QueryResult> pre_image;
    std::optional<WritePreview> preview;
};

// Whether a query of the write may run before approval. The count, the
// pre-image and the dry run evaluate expressions of the write, and a
// function not known pure may act beyond any transaction (SET GLOBAL,
// another server, a sequence), as may one called as a column or by a view
// the query reads: such a query is not run before approval. The count and
// the pre-image are reads, run read-only and judged as reads are; the dry
// run writes in a transaction that is rolled back, which a sequence step
// outlasts, so everything of the database's own counts there.
boost::asio::awaitable<bool> may_run_before_approval(const GuardedDatabase& db, const std::string& sql,
                                                     Judgement judgement) {
    auto parsed = sql::parse_sql(sql, db.database->driver());
    if (!parsed || parsed->statements.size() != 1 ||
        !sql::calls_only_pure_functions(*parsed, parsed->statements[0].first, parsed->statements[0].last))
        co_return false;
    co_return !(co_await acting_call(*db.database, sql, judgement));
}

// The rows a single-table UPDATE or DELETE touches, counted beforehand;
// none when they cannot be counted.
boost::asio::awaitable<std::optional<std::uint64_t>> estimate_rows(const GuardedDatabase& db,
                                                                   const std::string& sql,
                                                                   sql::StatementKind kind) {
    if (kind != sql::StatementKind::write) co_return std::nullopt;
    auto count = sql::count_rows_sql(sql, db.database->driver());
    if (!count || !co_await may_run_before_approval(db, *count, Judgement::read)) co_return std::nullopt;
    auto counted = co_await fetch_rows(db, std::move(*count), 1, false);
    if (!counted) co_return std::nullopt;
    co_return read_row_estimate(*counted);
}

// How the write could be put back: the plan and the table's key columns,
// or the reason it cannot.
boost::asio::awaitable<void> plan_undo(const GuardedDatabase& db, const std::string& sql,
                                       sql::StatementKind kind, bool has_store, PendingWrite& write) {
    const sql::Driver driver = db.database->driver();
    auto plan = sql::undo_plan(sql, driver, kind, write.estimate);
    if (!plan) {
        write.reason = std::move(plan).error();
        co_return;
    }
    auto keys = co_await fetch_rows(db, sql::key_columns_sql(plan->image_table, driver), 64, false);
    if (keys)
        for (const auto& row : keys->rows)
            if (!row.empty()) write.pk_cols.push_back(row[0]);
    if (write.pk_cols.empty()) {
        write.reason = "the table has no primary key";
    } else if (auto conflict = sql::undo_key_conflict(*plan, write.pk_cols)) {
        write.reason = std::move(*conflict);
    } else {
        if (!has_store) write.reason = "undo is not available here";
        write.plan = std::move(*plan);
    }
}

WritePreview preview_of(const sql::QueryResult& before, const sql::QueryResult& after) {
    WritePreview preview;
    preview.columns = before.columns;
    const std::size_t n = std::min(before.rows.size(), kPreviewRows);
    preview.before.assign(before.rows.begin(), before.rows.begin() + n);
    const std::size_t m = std::min(after.rows.size(), kPreviewRows);
    preview.after.assign(after.rows.begin(), after.rows.begin() + m);
    preview.truncated = before.rows.size() > kPreviewRows;
    return preview;
}

// The captured rows as the write would leave them, from a dry run that is
// always rolled back.
boost::asio::awaitable<std::optional<WritePreview>> dry_run_preview(const GuardedDatabase& db,
                                                                    const std::string& sql,
                                                                    const PendingWrite& write) {
    const sql::QueryResult& before = *write.pre_image;
    auto after_sql = sql::after_image_sql(write.plan->image_table, write.pk_cols, before.columns, before.rows,
                                          kPreviewRows, db.database->driver());
    if (!after_sql) co_return std::nullopt;
    auto after = co_await db.database->preview_write(sql, std::move(*after_sql), kPreviewRows + 1);
    if (!after) co_return std::nullopt;
    co_return preview_of(before, *after);
}

// Why a dry run of a write of `table` would reach outside its transaction
// through what the write runs besides itself: a trigger whose function may
// act (any, where the database has a way out of the session), or a rule.
// None when nothing would; what cannot be read counts as acting.
boost::asio::awaitable<std::optional<std::string>> runs_beside_write(const GuardedDatabase& db,
                                                                     const std::string& table) {
    const sql::Driver driver = db.database->driver();
    auto question = sql::write_side_effects_sql(table, driver);
    if (!question) co_return std::nullopt;
    constexpr std::string_view kTriggers = "the table has triggers that act outside the transaction";
    auto listed = co_await fetch_rows(db, std::move(*question), 1000, false);
    if (!listed || listed->truncated) co_return std::string(kTriggers);
    if (listed->rows.empty()) co_return std::nullopt;
    // A MariaDB trigger may write a table of another server, or call a
    // loadable function, which no rollback undoes.
    if (driver != sql::Driver::postgres) co_return std::string(kTriggers);
    auto asked = co_await db.database->function_catalog().current(*db.database);
    for (const auto& row : listed->rows) {
        if (row.size() < 2) continue;
        if (row[0] == "r") co_return "the table has rules that act outside the transaction";
        if (!asked || (*asked)->way_out || (*asked)->acting.contains(row[1]))
            co_return std::string(kTriggers);
    }
    co_return std::nullopt;
}

// The rows the write will change, read before it runs, and their preview.
boost::asio::awaitable<void> capture_pre_image(const GuardedDatabase& db, const std::string& sql,
                                               PendingWrite& write) {
    if (!write.plan) co_return;
    if (!co_await may_run_before_approval(db, write.plan->select, Judgement::read)) {
        // Its rows are chosen by a call that may act: nothing is read, shown or kept.
        write.reason.reset();
        write.plan.reset();
        write.preview = WritePreview{};
        write.preview->skipped = true;
        write.preview->not_run = "its rows are chosen by a function that may act outside the transaction";
        co_return;
    }
    auto pre = co_await fetch_rows(db, write.plan->select, kPreImageLimit, false);
    if (!pre) {
        // Nothing can be shown or kept; the gate hears no reason.
        write.reason.reset();
        co_return;
    }
    write.pre_image = std::move(*pre);
    // A dry run is rolled back, but a sequence step, a lock or a call to
    // another server is not: such a write is never run before approval.
    if (!co_await may_run_before_approval(db, sql, Judgement::before_approval)) {
        write.preview = preview_of(*write.pre_image, sql::QueryResult{});
        write.preview->skipped = true;
        write.preview->not_run = "the statement calls a function that may act outside the transaction";
        co_return;
    }
    // The dry run fires the table's triggers and rules as the write would.
    if (auto beside = co_await runs_beside_write(db, write.plan->image_table)) {
        write.preview = preview_of(*write.pre_image, sql::QueryResult{});
        write.preview->skipped = true;
        write.preview->not_run = std::move(beside);
        co_return;
    }
    write.preview = co_await dry_run_preview(db, sql, write);
}

// The undo image of an approved write, kept before the write runs; none
// when there is nothing to keep or it could not be kept.
boost::asio::awaitable<std::optional<std::int64_t>> keep_undo_image(const GuardedDatabase& db,
                                                                    const std::string& sql,
                                                                    PendingWrite write,
                                                                    std::shared_ptr<UndoStore> store) {
    if (!write.plan || !store || !write.pre_image) co_return std::nullopt;
    sql::Image image;
    image.table = write.plan->image_table;
    image.is_delete = write.plan->is_delete;
    image.pk_cols = std::move(write.pk_cols);
    image.rows = sql::image_rows(*write.pre_image);
    image.unrenderable = std::move(write.pre_image->unrenderable);
    image.columns = std::move(write.pre_image->columns);
    if (sql::capture_viable(image)) co_return std::nullopt;
    auto stored = co_await store->store_undo_image(db.connection, sql, std::move(image));
    if (!stored) co_return std::nullopt;
    co_return *stored;
}

// One record for every outcome of a write or ddl. A failure is logged by its
// display text; a policy refusal by the policy's own sentence alone.
void log_write(const RunOptions& options, const GuardedDatabase& db, const std::string& sql,
               sql::StatementKind kind, WriteDecision decision, const Result<sql::QueryResult>& result,
               std::optional<std::int64_t> undo_id) {
    if (!options.log) return;
    AuditRecord entry = new_write_entry(calls::origin_label(options.context), db.connection, sql, kind);
    entry.decision = decision;
    if (!result) {
        entry.error = decision == WriteDecision::Policy ? result.error().text() : result.error().message();
    } else {
        entry.rows = rows_affected(*result);
        entry.undo_id = undo_id;
    }
    options.log->append_audit(entry);
}

// Only an approved write gets past fetch_rows; the others fail there with
// their reason, and every outcome is logged.
boost::asio::awaitable<Result<sql::QueryResult>> run_and_log(const GuardedDatabase& db, std::string sql,
                                                             sql::StatementKind kind, WriteDecision decision,
                                                             std::optional<std::int64_t> undo_id,
                                                             const RunOptions& options,
                                                             bool held_read = false) {
    auto result = co_await fetch_classified(db, sql, kind, options.limit, decision == WriteDecision::Approved,
                                            held_read);
    log_write(options, db, sql, kind, decision, result, undo_id);
    co_return result;
}

}  // namespace

std::optional<std::uint64_t> read_row_estimate(const sql::QueryResult& result) {
    if (result.rows.empty() || result.rows[0].empty()) return std::nullopt;
    return unsigned_decimal(result.rows[0][0]);
}

boost::asio::awaitable<Result<sql::QueryResult>> fetch_rows(const GuardedDatabase& db, std::string sql,
                                                            std::uint64_t limit, bool confirmed) {
    auto kind = CO_TRY(sql::classify_statement(sql, db.database->driver()));
    co_return co_await fetch_classified(db, std::move(sql), kind, limit, confirmed);
}

boost::asio::awaitable<Result<sql::QueryResult>> run_statement(const GuardedDatabase& db, std::string sql,
                                                               ApprovalGate& gate, RunOptions options) {
    auto classified = sql::classify_statement(sql, db.database->driver());
    if (!classified) co_return std::unexpected(std::move(classified).error());
    sql::StatementKind kind = *classified;
    // A read that calls a function that may act (a function of the
    // person's own among them, or one reached through a view) is held like
    // a write that cannot be tried out: the card says why, and nothing of
    // it runs before the answer.
    std::optional<std::string> held_read;
    if (kind == sql::StatementKind::read) {
        if (auto ran = co_await read_on_kept_catalog(db, sql, options.limit)) co_return std::move(*ran);
        held_read = co_await acting_call(*db.database, sql);
        if (!held_read) co_return co_await fetch_classified(db, std::move(sql), kind, options.limit, true);
        kind = sql::StatementKind::write;
    }
    if (db.database->read_only())
        co_return co_await run_and_log(db, std::move(sql), kind, WriteDecision::ReadOnly, std::nullopt,
                                       options);

    PendingWrite write;
    if (held_read) {
        write.reason = std::move(held_read);
        write.preview = WritePreview{};
        write.preview->skipped = true;
        write.preview->not_run = write.reason;
    } else {
        write.estimate = co_await estimate_rows(db, sql, kind);
        co_await plan_undo(db, sql, kind, options.store != nullptr, write);
    }
    if (auto violation = sql::check_policy(db.policy, sql, db.database->driver(), kind, write.estimate)) {
        Result<sql::QueryResult> refused = std::unexpected(CoreError::sql_rejected(std::move(*violation)));
        log_write(options, db, sql, kind, WriteDecision::Policy, refused, std::nullopt);
        co_return refused;
    }
    co_await capture_pre_image(db, sql, write);

    bool approved = co_await gate.request_approval(options.context, db.connection, sql, kind, write.estimate,
                                                   write.reason, write.preview);
    if (!approved)
        co_return co_await run_and_log(db, std::move(sql), kind, WriteDecision::Denied, std::nullopt,
                                       options);
    auto undo_id = co_await keep_undo_image(db, sql, std::move(write), options.store);
    co_return co_await run_and_log(db, std::move(sql), kind, WriteDecision::Approved, undo_id, options,
                                   held_read.has_value());
}

boost::asio::awaitable<Result<sql::QueryResult>> run_sql_for_plan(const GuardedDatabase& db, std::string sql,
                                                                  ApprovalGate& gate, std::uint64_t limit) {
    RunOptions options;
    options.limit = limit;
    co_return co_await run_statement(db, std::move(sql), gate, std::move(options));
}

}  // namespace trelvin::db
