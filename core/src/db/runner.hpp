#pragma once
// Running one statement that an agent or the person typed: reads at once;
// a write or ddl is counted, checked against the policy, its rows read
// before and (in a rolled-back dry run) after, held at an approval gate, its
// undo image kept, and its outcome written to the write log.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/call_context.hpp"
#include "db/database.hpp"
#include "db/write_log.hpp"
#include "sql/policy.hpp"
#include "sql/statement_kind.hpp"

namespace trelvin::db {

struct GuardedDatabase {
    sql::Policy policy;
    std::string connection;  // the configured name: messages, gate, log
    std::shared_ptr<Database> database;
};

// What the approval card shows of a write.
struct WritePreview {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> before;  // first 40 rows of the pre-image
    std::vector<std::vector<std::string>> after;   // the same rows after the dry run
    bool truncated = false;                        // the pre-image has more than 40 rows
    // The statement calls a function that could act outside the dry run's
    // transaction (or one not known to be pure), so it was not tried out:
    // `after` is empty and the card shows the pre-image only.
    bool skipped = false;
    // Why it was not tried out, for the card ("preview not run: …").
    std::optional<std::string> not_run;

    bool operator==(const WritePreview&) const = default;
};

inline constexpr std::size_t kPreviewRows = 40;

class ApprovalGate {
public:
    virtual ~ApprovalGate() = default;
    // True when the statement may run. `context` names the calling tab.
    virtual boost::asio::awaitable<bool> request_approval(calls::CallContext context, std::string connection,
                                                          std::string sql, sql::StatementKind kind,
                                                          std::optional<std::uint64_t> estimate,
                                                          std::optional<std::string> undo_reason,
                                                          std::optional<WritePreview> preview) = 0;
};

// Refuses every write at once, showing nothing; plan runs use it.
class DenyAllGate final : public ApprovalGate {
public:
    boost::asio::awaitable<bool> request_approval(calls::CallContext, std::string, std::string,
                                                  sql::StatementKind, std::optional<std::uint64_t>,
                                                  std::optional<std::string>,
                                                  std::optional<WritePreview>) override {
        co_return false;
    }
};

// The checked plain run: classification, the read-only rule, the policy
// without row estimate, and a write or ddl only when `confirmed`.
boost::asio::awaitable<Result<sql::QueryResult>> fetch_rows(const GuardedDatabase& db, std::string sql,
                                                            std::uint64_t limit, bool confirmed);

struct RunOptions {
    std::shared_ptr<WriteLog> log{};     // none: nothing is logged
    std::uint64_t limit = 500;           // rows of the statement itself
    std::shared_ptr<UndoStore> store{};  // none: no undo image is kept
    // Handed to the gate; its origin is logged (calls::origin_label).
    calls::CallContext context{};
};

boost::asio::awaitable<Result<sql::QueryResult>> run_statement(const GuardedDatabase& db, std::string sql,
                                                               ApprovalGate& gate, RunOptions options);

// run_statement without log, origin or store.
boost::asio::awaitable<Result<sql::QueryResult>> run_sql_for_plan(const GuardedDatabase& db, std::string sql,
                                                                  ApprovalGate& gate, std::uint64_t limit);

// The first value of the first row as an unsigned decimal (one optional
// leading '+'); nothing for anything else.
std::optional<std::uint64_t> read_row_estimate(const sql::QueryResult& result);

}  // namespace trelvin::db
