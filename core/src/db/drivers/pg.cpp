#include "db/drivers/pg.hpp"

#include <fmt/format.h>
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "db/host_lookup.hpp"
#include "error/try.hpp"
#include "sql/lexer.hpp"
#include "util/ascii.hpp"

namespace trelvin::db {

namespace {

// Type numbers of the built-in types that arrive as numbers or booleans;
// every other type arrives as the server's text.
constexpr Oid kBool = 16;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kFloat8 = 701;

std::string_view ssl_mode_word(config::SslMode mode) {
    switch (mode) {
        case config::SslMode::Disable:
            return "disable";
        case config::SslMode::Prefer:
            return "prefer";
        case config::SslMode::Require:
            return "require";
        case config::SslMode::Verify:
            return "verify-full";
        case config::SslMode::VerifyCa:
            return "verify-ca";
    }
    return "prefer";
}

// libpq's texts end in a line feed.
std::string trimmed(const char* text) { return std::string(util::ascii_trim_end(text ? text : "")); }

Value cell(const PGresult* r, int row, int col) {
    if (PQgetisnull(r, row, col)) return Null{};
    std::string_view text(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col)));
    switch (PQftype(r, col)) {
        case kBool:
            return text == "t";
        case kInt2:
            return integer_or_text<std::int16_t>(text);
        case kInt4:
            return integer_or_text<std::int32_t>(text);
        case kInt8:
            return integer_or_text<std::int64_t>(text);
        case kFloat8:
            return double_or_text(text);
        default:
            return std::string(text);
    }
}

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

void ignore_notice(void*, const char*) {}

constexpr std::string_view kReadCursor = "trelvin_read";
constexpr std::string_view kUnlockAll = "SELECT pg_advisory_unlock_all()";
// A pipelined read: begin, limit, declare, fetch, roll-back, unlock.
constexpr std::size_t kReadSteps = 6;
constexpr std::size_t kFetchStep = 3;
// The read's own steps, the same for every read of a connection, parsed
// once per session and then run by name: the server's parsing of four
// statements saved on every read. (Their text is in send_read.)
constexpr std::size_t kOwnSteps = 4;
constexpr const char* kOwnStepNames[kOwnSteps] = {"trelvin_read_begin", "trelvin_read_limit",
                                                  "trelvin_read_rollback", "trelvin_read_unlock"};
// A read's check, when it has one, goes after the limit and is kept by
// name as well.
constexpr const char* kCheckName = "trelvin_read_check";
constexpr std::size_t kCheckStep = 2;
// The server knows no prepared statement of that name, or has one already.
constexpr std::string_view kNoSuchStatement = "26000";
constexpr std::string_view kStatementExists = "42P05";
// FETCH takes a signed 64-bit count.
constexpr std::uint64_t kMaxFetch = static_cast<std::uint64_t>(INT64_MAX) - 1;

// A statement a cursor can be declared for: one that begins as a query.
bool cursor_query(std::string_view sql) {
    auto lexed = sql::lex_sql(sql, sql::Dialect::postgres);
    if (!lexed || lexed->tokens.empty()) return false;
    const sql::Token& first = lexed->tokens.front();
    if (first.kind == sql::TokenKind::punct) return token_text(first, sql) == "(";
    for (std::string_view word : {"SELECT", "VALUES", "TABLE", "WITH"})
        if (sql::is_keyword(first, sql, word)) return true;
    return false;
}

class PgTestExchange;
class PgReadExchange;

class PgConnection final : public ClientConnection {
    friend PgTestExchange;
    friend PgReadExchange;

public:
    PgConnection(PGconn* conn, std::chrono::milliseconds read_timeout)
        : conn_(conn), read_timeout_(read_timeout) {}
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;
    ~PgConnection() override { PQfinish(conn_); }

    Result<void> command(const std::string& sql) override {
        TRY_VOID(stream(sql, [](const PGresult*) { return true; }));
        return {};
    }

    Result<std::uint64_t> execute(const std::string& sql) override {
        std::uint64_t rows = 0;
        auto tag = TRY(stream(sql, [&](const PGresult*) {
            ++rows;
            return true;
        }));
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(tag.data(), tag.data() + tag.size(), n);
        return ec == std::errc() && end == tag.data() + tag.size() ? n : rows;
    }

    Result<std::uint64_t> execute_bound(const std::string& sql, const BoundValues& values) override {
        auto tag = TRY(stream(
            sql, [](const PGresult*) { return true; }, values));
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(tag.data(), tag.data() + tag.size(), n);
        if (ec != std::errc() || end != tag.data() + tag.size())
            return std::unexpected(CoreError::database("the server did not say how many rows matched"));
        return n;
    }

    Result<RowSet> fetch(const std::string& sql, std::uint64_t max_rows) override {
        // Inside a transaction a limited query reads through a cursor, so
        // the server produces only the rows asked for instead of streaming
        // on until a cancel reaches it.
        if (max_rows < kMaxFetch && PQtransactionStatus(conn_) == PQTRANS_INTRANS && cursor_query(sql)) {
            TRY_VOID(command(fmt::format("DECLARE {} NO SCROLL CURSOR FOR {}", kReadCursor, sql)));
            // The fetch ends by itself after limit + 1 rows: read it to its
            // end, so no cancel is sent that could reach the next statement.
            auto rows =
                fetch_rows(fmt::format("FETCH FORWARD {} FROM {}", max_rows + 1, kReadCursor), kAllRows);
            if (!rows) return rows;
            TRY_VOID(command(fmt::format("CLOSE {}", kReadCursor)));
            return rows;
        }
        return fetch_rows(sql, max_rows);
    }

    Result<RowSet> fetch_to_end(const std::string& sql, std::uint64_t max_rows) override {
        RowSet out;
        TRY_VOID(stream(sql, [&](const PGresult* r) {
            if (max_rows == kAllRows || out.rows.size() <= max_rows) add_rows(out, r);
            return true;
        }));
        return out;
    }

    Result<RowSet> fetch_rows(const std::string& sql, std::uint64_t max_rows) {
        RowSet out;
        TRY_VOID(stream(sql, [&](const PGresult* r) {
            add_rows(out, r);
            return max_rows == kAllRows || out.rows.size() <= max_rows;
        }));
        return out;
    }

    // The steps of a read through the cursor in one pipeline: a round trip
    // in all instead of one per step. A failed step makes the server skip
    // the rest, the roll-back included, which is then sent on its own.
    // The fetched rows go to on_rows as libpq holds them; none when the read
    // cannot go this way.
    template <typename OnRows>
    std::optional<Result<void>> pipelined_read(const std::string& sql, std::uint64_t max_rows,
                                               OnRows on_rows) {
        if (!reads_in_pipeline(sql, max_rows) || !PQenterPipelineMode(conn_)) return std::nullopt;
        for (;;) {
            if (!send_read(sql, max_rows)) return std::unexpected(connection_error());
            ReadAnswers answers = answers_of_sent();
            while (!answers.take(ResultPtr{PQgetResult(conn_)})) {
            }
            auto done = finish_read(answers, true);
            if (!done && send_again(answers)) {
                if (!PQenterPipelineMode(conn_)) return std::unexpected(connection_error());
                continue;
            }
            if (done && answers.rows) on_rows(answers.rows.get());
            return done;
        }
    }

    bool reads_in_pipeline(const std::string& sql, std::uint64_t max_rows) const {
        return max_rows < kMaxFetch && PQtransactionStatus(conn_) == PQTRANS_IDLE && cursor_query(sql);
    }

    // Sends the read's steps in pipeline mode, with `check` (a statement
    // of one text parameter) after the limit when given: the read runs only
    // if that succeeds. False when they could not all go, and the
    // connection is given up.
    bool send_read(const std::string& sql, std::uint64_t max_rows, const ReadCheck* check = nullptr) {
        ready_ = false;
        const std::string own[kOwnSteps] = {read_begin(sql), read_limit(), "ROLLBACK",
                                            std::string(kUnlockAll)};
        const std::string steps[kReadSteps] = {
            own[0],
            own[1],
            fmt::format("DECLARE {} NO SCROLL CURSOR FOR {}", kReadCursor, sql),
            fmt::format("FETCH FORWARD {} FROM {}", max_rows + 1, kReadCursor),
            own[2],
            own[3]};
        // Prepared in the same pipeline, ahead of the read, on a session
        // that has them not yet.
        const bool by_name = !unprepared_;
        const bool check_by_name =
            by_name && check && (check_prepared_.empty() || check_prepared_ == check->sql);
        bool sent = true;
        if (by_name && !prepared_)
            for (std::size_t k = 0; k < kOwnSteps; ++k)
                sent = sent && PQsendPrepare(conn_, kOwnStepNames[k], own[k].c_str(), 0, nullptr);
        const bool prepare_check = check_by_name && check_prepared_.empty();
        if (prepare_check) sent = sent && PQsendPrepare(conn_, kCheckName, check->sql.c_str(), 1, nullptr);
        for (std::size_t k = 0; k < kReadSteps; ++k) {
            if (k == kCheckStep && check) {
                const char* value = check->value.c_str();
                sent = sent &&
                       (check_by_name ? PQsendQueryPrepared(conn_, kCheckName, 1, &value, nullptr, nullptr, 0)
                                      : PQsendQueryParams(conn_, check->sql.c_str(), 1, nullptr, &value,
                                                          nullptr, nullptr, 0));
            }
            const std::size_t named = k < 2 ? k : k >= 4 ? k - 2 : kOwnSteps;
            if (by_name && named < kOwnSteps)
                sent =
                    sent && PQsendQueryPrepared(conn_, kOwnStepNames[named], 0, nullptr, nullptr, nullptr, 0);
            else
                sent = sent &&
                       PQsendQueryParams(conn_, steps[k].c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
        }
        if (!sent || !PQpipelineSync(conn_)) discarded_ = true;
        sent_prepares_ = by_name && !prepared_ ? kOwnSteps : 0;
        sent_check_ = check != nullptr;
        sent_check_prepare_ = prepare_check ? check->sql : std::string();
        return !discarded_;
    }

    // The answers of the last send_read, to be taken as they arrive.
    struct ReadAnswers;
    ReadAnswers answers_of_sent() const;

    // The answers of a pipelined read, taken one by one as PQgetResult
    // gives them (a null ends each step's).
    struct ReadAnswers {
        // The prepares sent ahead of the read's steps: the read's own, then
        // the check's when it was.
        std::size_t own_prepares = 0;
        std::size_t prepares = 0;
        // The read's steps, with the check's among them when it has one.
        std::size_t steps = kReadSteps;
        std::size_t fetch_step = kFetchStep;
        std::optional<std::size_t> check_step;
        std::size_t step = 0;
        std::size_t prepared = 0;  // of the read's own prepares, those that succeeded
        bool check_prepared = false;
        ResultPtr rows;  // the fetch's
        std::optional<CoreError> error;
        std::size_t failed_step = SIZE_MAX;
        bool lost_own_steps = false;
        bool synced = false;

        // The check, or its prepare, failed: nothing of the read ran.
        bool check_failed() const {
            if (!check_step || lost_own_steps) return false;
            return failed_step == prepares + *check_step ||
                   (failed_step >= own_prepares && failed_step < prepares);
        }

        // True once the pipeline's end arrived (or could not).
        bool take(ResultPtr r) {
            if (step == prepares + steps) {
                synced = r && PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC;
                return true;
            }
            if (!r) {
                ++step;
                return false;
            }
            switch (PQresultStatus(r.get())) {
                case PGRES_TUPLES_OK:
                    if (step == prepares + fetch_step) rows = std::move(r);
                    break;
                case PGRES_COMMAND_OK:
                    if (step < own_prepares)
                        ++prepared;
                    else if (step < prepares)
                        check_prepared = true;
                    break;
                case PGRES_PIPELINE_ABORTED:
                    break;
                default:
                    if (!error) {
                        error = result_error(r.get());
                        failed_step = step;
                        const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
                        lost_own_steps = state && (state == kNoSuchStatement || state == kStatementExists);
                    }
                    break;
            }
            return false;
        }
    };

    // After a failed read: whether it failed only because the session lost
    // the steps it had by name, or had others of those names (a pooler
    // between, a DEALLOCATE), before anything of it ran; it is then sent
    // again with every step's text, as every read of this connection will
    // be.
    bool send_again(const ReadAnswers& answers) {
        if (!answers.lost_own_steps || unprepared_) return false;
        unprepared_ = true;
        prepared_ = false;
        check_prepared_.clear();
        return !discarded_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
    }

    // After the pipeline's end: its error, if any. A transaction the failed
    // steps left open is rolled back here when `roll_back`, else left to
    // reset().
    Result<void> finish_read(ReadAnswers& answers, bool roll_back) {
        // Prepared statements outlive a failed transaction.
        if (answers.own_prepares > 0) prepared_ = answers.prepared == answers.own_prepares;
        if (answers.check_prepared) check_prepared_ = sent_check_prepare_;
        if (!answers.synced || !PQexitPipelineMode(conn_) || PQstatus(conn_) != CONNECTION_OK) {
            discarded_ = true;
            if (!answers.error) answers.error = connection_error();
        } else if (roll_back && PQtransactionStatus(conn_) != PQTRANS_IDLE &&
                   (!command("ROLLBACK") || PQtransactionStatus(conn_) != PQTRANS_IDLE)) {
            discarded_ = true;
        }
        if (answers.error) return std::unexpected(std::move(*answers.error));
        // The pipeline ended with what reset would send.
        ready_ = PQtransactionStatus(conn_) == PQTRANS_IDLE;
        return Result<void>{};
    }

    // One step of an exchange: sends what libpq still holds, takes what
    // arrived and hands each whole answer to `take` until it says the
    // exchange is over. A broken connection ends it too: libpq then answers
    // at once. Right after sending nothing can have arrived yet (`waited`
    // false), and the socket is not read in vain.
    template <typename Take>
    Exchange::Wait pump(Take take, bool waited = true) {
        if (PQflush(conn_) > 0) {
            PQconsumeInput(conn_);
            return Exchange::Wait::writable;
        }
        if (waited) PQconsumeInput(conn_);
        while (!PQisBusy(conn_))
            if (take(ResultPtr{PQgetResult(conn_)})) return Exchange::Wait::done;
        return Exchange::Wait::readable;
    }

    bool blocking(bool on) { return PQsetnonblocking(conn_, on ? 0 : 1) == 0; }
    bool enter_pipeline() { return PQenterPipelineMode(conn_) == 1; }
    bool send_ping() {
        return PQsendQueryParams(conn_, "SELECT 1", 0, nullptr, nullptr, nullptr, nullptr, 0);
    }
    bool connected() const { return PQstatus(conn_) == CONNECTION_OK; }

    int socket() const override { return PQsocket(conn_); }
    std::function<void()> canceller() override {
        std::shared_ptr<PGcancel> c(PQgetCancel(conn_), [](PGcancel* p) {
            if (p) PQfreeCancel(p);
        });
        if (!c) return {};
        return [c] {
            char buf[256];
            PQcancel(c.get(), buf, sizeof buf);
        };
    }

    std::unique_ptr<ReadExchange> read_result_exchange(const std::string& sql, std::uint64_t limit) override;
    std::unique_ptr<ReadExchange> checked_read_exchange(const std::string& sql, std::uint64_t limit,
                                                        const ReadCheck& check) override;
    std::unique_ptr<TestExchange> test_exchange() override;

    bool resets_at_once() const override {
        return !discarded_ && PQstatus(conn_) == CONNECTION_OK &&
               PQtransactionStatus(conn_) == PQTRANS_IDLE && ready_;
    }

    std::optional<Result<RowSet>> read_at_once(const std::string& sql, std::uint64_t max_rows) override {
        RowSet out;
        auto done = pipelined_read(sql, max_rows, [&](const PGresult* r) { add_rows(out, r); });
        if (!done) return std::nullopt;
        if (!*done) return std::unexpected(std::move(*done).error());
        return out;
    }

    std::optional<Result<sql::QueryResult>> read_result_at_once(const std::string& sql,
                                                                std::uint64_t limit) override {
        sql::QueryResult out;
        std::vector<std::string> columns;
        auto done =
            pipelined_read(sql, limit, [&](const PGresult* r) { columns = add_texts(out, r, limit); });
        if (!done) return std::nullopt;
        if (!*done) return std::unexpected(std::move(*done).error());
        finish_result(out, std::move(columns));
        return out;
    }

    std::string read_only_begin() const override { return "BEGIN READ ONLY"; }
    // LOCAL: the roll-back lifts it.
    std::string read_limit() const override {
        return fmt::format("SET LOCAL statement_timeout = {}", read_timeout_.count());
    }

    bool ping() override { return ping_until(std::chrono::steady_clock::time_point::max()); }

    bool bounds_ping() const override { return true; }
    bool ping_until(std::chrono::steady_clock::time_point deadline) override {
        if (!PQsendQueryParams(conn_, "SELECT 1", 0, nullptr, nullptr, nullptr, nullptr, 0)) return false;
        // Until the answer is whole; a connection left waiting on it is
        // given up by the caller.
        while (PQconsumeInput(conn_) && PQisBusy(conn_)) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return false;
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            pollfd wait{PQsocket(conn_), POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(ms, 60'000))) < 0 && errno != EINTR)
                return false;
        }
        if (PQisBusy(conn_)) return false;
        bool answered = false;
        while (ResultPtr r{PQgetResult(conn_)})
            answered = answered || PQresultStatus(r.get()) == PGRES_TUPLES_OK;
        return answered && PQstatus(conn_) == CONNECTION_OK;
    }

    bool reset() override {
        if (discarded_ || PQstatus(conn_) != CONNECTION_OK) return false;
        auto status = PQtransactionStatus(conn_);
        if (status != PQTRANS_IDLE) {
            if (status != PQTRANS_INTRANS && status != PQTRANS_INERROR) return false;
            if (!command("ROLLBACK") || PQtransactionStatus(conn_) != PQTRANS_IDLE) return false;
        }
        if (ready_) return true;
        // Session advisory locks outlive transactions; the next borrower
        // must not inherit them.
        return command(std::string(kUnlockAll)).has_value();
    }

    void discard() override { discarded_ = true; }

private:
    // Every row of `r`, with the columns' names before the first.
    static void add_rows(RowSet& out, const PGresult* r) {
        const int n = PQnfields(r);
        const int count = PQntuples(r);
        if (out.rows.empty() && count > 0)
            for (int c = 0; c < n; ++c) out.columns.emplace_back(PQfname(r, c));
        for (int i = 0; i < count; ++i) {
            Row row;
            row.reserve(static_cast<std::size_t>(n));
            for (int c = 0; c < n; ++c) row.push_back(cell(r, i, c));
            out.rows.push_back(std::move(row));
        }
    }

    // The rows of `r` up to the limit as the texts render_value would give
    // them, straight from libpq's text: every type but the booleans and
    // 64-bit floats arrives as its own rendering (integers in plain
    // decimal). Gives the columns' names.
    static std::vector<std::string> add_texts(sql::QueryResult& out, const PGresult* r, std::uint64_t limit) {
        const int n = PQnfields(r);
        const auto count = static_cast<std::uint64_t>(PQntuples(r));
        std::vector<std::string> columns;
        std::vector<bool> as_text;
        for (int c = 0; c < n; ++c) {
            columns.emplace_back(PQfname(r, c));
            as_text.push_back(PQftype(r, c) != kBool && PQftype(r, c) != kFloat8);
        }
        out.truncated = count > limit;
        const int keep = static_cast<int>(std::min(count, limit));
        out.rows.reserve(static_cast<std::size_t>(keep));
        for (int i = 0; i < keep; ++i) {
            std::vector<std::string> texts;
            texts.reserve(static_cast<std::size_t>(n));
            std::vector<bool> nulls;
            for (int c = 0; c < n; ++c) {
                if (PQgetisnull(r, i, c)) {
                    nulls.resize(static_cast<std::size_t>(n));
                    nulls[static_cast<std::size_t>(c)] = true;
                    texts.emplace_back(kNullText);
                } else if (as_text[static_cast<std::size_t>(c)]) {
                    texts.emplace_back(PQgetvalue(r, i, c), static_cast<std::size_t>(PQgetlength(r, i, c)));
                } else {
                    texts.push_back(render_value(Row{cell(r, i, c)}, 0));
                }
            }
            add_result_row(out, std::move(texts), std::move(nulls), {});
        }
        return columns;
    }

    CoreError connection_error() const { return CoreError::database(trimmed(PQerrorMessage(conn_))); }

    static CoreError result_error(const PGresult* r) {
        const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        return CoreError::database(primary ? std::string(primary) : trimmed(PQresultErrorMessage(r)));
    }

    // Asks the server to stop the running statement; what it already sent
    // is still read and dropped.
    void cancel() {
        PGcancel* c = PQgetCancel(conn_);
        if (!c) return;
        char buf[256];
        PQcancel(c, buf, sizeof buf);
        PQfreeCancel(c);
    }

    // Sends one statement (the extended protocol refuses several) and reads
    // its rows one at a time, handing each to on_row until it answers
    // false; then the statement is cancelled. Gives the command tag's row
    // count as text.
    // `values` go as text parameters $1, $2, ….
    template <typename OnRow>
    Result<std::string> stream(const std::string& sql, OnRow on_row, const BoundValues& values = {}) {
        ready_ = false;
        std::vector<const char*> params;
        params.reserve(values.size());
        for (const auto& v : values) params.push_back(v ? v->c_str() : nullptr);
        if (!PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, params.data(),
                               nullptr, nullptr, 0)) {
            auto e = connection_error();
            if (PQstatus(conn_) != CONNECTION_OK) discarded_ = true;
            return std::unexpected(std::move(e));
        }
        PQsetSingleRowMode(conn_);
        bool stopped = false;
        std::optional<CoreError> error;
        std::string tag;
        while (ResultPtr r{PQgetResult(conn_)}) {
            switch (PQresultStatus(r.get())) {
                case PGRES_SINGLE_TUPLE:
                    if (!stopped && !error && !on_row(r.get())) {
                        stopped = true;
                        cancel();
                    }
                    break;
                case PGRES_TUPLES_OK:
                case PGRES_COMMAND_OK:
                    tag = PQcmdTuples(r.get());
                    break;
                case PGRES_EMPTY_QUERY:
                    break;
                case PGRES_COPY_IN:
                case PGRES_COPY_OUT:
                case PGRES_COPY_BOTH:
                    // Copying to or from this program is not offered; the
                    // connection is left mid-copy, so it is given up.
                    discarded_ = true;
                    return std::unexpected(
                        CoreError::database("COPY from or to the client is not supported here"));
                default:
                    // After a cancel the server reports it; that is no error.
                    if (!stopped && !error) error = result_error(r.get());
                    break;
            }
        }
        if (PQstatus(conn_) != CONNECTION_OK) {
            discarded_ = true;
            if (!error && !stopped) error = connection_error();
        }
        if (error) return std::unexpected(std::move(*error));
        return tag;
    }

    PGconn* conn_;
    std::chrono::milliseconds read_timeout_;
    bool discarded_ = false;
    // The read's own steps are prepared on the session; or they are never
    // to be, since it lost them once.
    bool prepared_ = false;
    bool unprepared_ = false;
    std::size_t sent_prepares_ = 0;  // by the last send_read
    // The check kept by name on the session (its text), and what the last
    // send_read sent of one.
    std::string check_prepared_;
    bool sent_check_ = false;
    std::string sent_check_prepare_;
    // Nothing ran since a read that ended idle with the locks released.
    bool ready_ = false;
};

// The two exchanges switch libpq to its non-blocking sends for their
// time; one given up half-way leaves it so, since its connection is then
// closed, and closing must not wait on a server that stopped reading.
class PgTestExchange final : public TestExchange {
public:
    explicit PgTestExchange(PgConnection& conn) : conn_(conn) {}
    ~PgTestExchange() override {
        if (!done_) conn_.discard();
    }

    Wait advance() override {
        const bool sending = !sent_;
        if (sending) {
            sent_ = true;
            if (!conn_.blocking(false) || !conn_.send_ping()) return finish();
        }
        auto wait = conn_.pump(
            [&](ResultPtr r) {
                if (!r) return true;
                answered_ = answered_ || PQresultStatus(r.get()) == PGRES_TUPLES_OK;
                return false;
            },
            !sending);
        return wait == Wait::done ? finish() : wait;
    }

    bool passed() const override { return done_ && answered_ && conn_.connected(); }

private:
    Wait finish() {
        done_ = true;
        answered_ = answered_ && conn_.blocking(true);
        return Wait::done;
    }

    PgConnection& conn_;
    bool sent_ = false;
    bool answered_ = false;
    bool done_ = false;
};

class PgReadExchange final : public ReadExchange {
public:
    PgReadExchange(PgConnection& conn, std::string sql, std::uint64_t limit,
                   std::optional<ReadCheck> check = std::nullopt)
        : conn_(conn), sql_(std::move(sql)), limit_(limit), check_(std::move(check)) {}
    ~PgReadExchange() override {
        if (!done_) conn_.discard();
    }

    Wait advance() override {
        const bool sending = !sent_;
        if (sending) {
            sent_ = true;
            if (!conn_.blocking(false) || !conn_.enter_pipeline() ||
                !conn_.send_read(sql_, limit_, check_ ? &*check_ : nullptr)) {
                conn_.discard();
                outcome_ = std::unexpected(conn_.connection_error());
                done_ = true;
                return Wait::done;
            }
        }
        if (sending) answers_ = conn_.answers_of_sent();
        auto wait = conn_.pump([&](ResultPtr r) { return answers_.take(std::move(r)); }, !sending);
        if (wait != Wait::done) return wait;
        // The roll-back a failed step left undone is reset()'s, off the
        // waiting thread.
        outcome_ = conn_.finish_read(answers_, false);
        if (!outcome_ && conn_.send_again(answers_)) {
            answers_ = PgConnection::ReadAnswers{};
            sent_ = false;
            return advance();
        }
        if (!conn_.blocking(true)) conn_.discard();
        done_ = true;
        return Wait::done;
    }

    bool heavy() const override {
        return answers_.rows && PQresultMemorySize(answers_.rows.get()) > kHeavyRows;
    }

    bool check_failed() const override { return done_ && answers_.check_failed(); }

    Result<sql::QueryResult> result() override {
        if (!outcome_) return std::unexpected(std::move(outcome_).error());
        sql::QueryResult out;
        std::vector<std::string> columns;
        if (answers_.rows) columns = PgConnection::add_texts(out, answers_.rows.get(), limit_);
        finish_result(out, std::move(columns));
        answers_.rows.reset();
        return out;
    }

private:
    // Some thousands of rows of a few columns: copied in well under a
    // millisecond.
    static constexpr std::size_t kHeavyRows = 1 << 20;

    PgConnection& conn_;
    std::string sql_;
    std::uint64_t limit_;
    std::optional<ReadCheck> check_;
    bool sent_ = false;
    bool done_ = false;
    PgConnection::ReadAnswers answers_;
    Result<void> outcome_ = std::unexpected(CoreError::database("the read was not run"));
};

std::unique_ptr<ReadExchange> PgConnection::read_result_exchange(const std::string& sql,
                                                                 std::uint64_t limit) {
    // Under TLS or GSS encryption libpq may hold answers it already read
    // off the socket, which only its own waits look for.
    if (PQsslInUse(conn_) || PQgssEncInUse(conn_) || !reads_in_pipeline(sql, limit)) return nullptr;
    return std::make_unique<PgReadExchange>(*this, sql, limit);
}

std::unique_ptr<ReadExchange> PgConnection::checked_read_exchange(const std::string& sql, std::uint64_t limit,
                                                                  const ReadCheck& check) {
    if (PQsslInUse(conn_) || PQgssEncInUse(conn_) || !reads_in_pipeline(sql, limit)) return nullptr;
    return std::make_unique<PgReadExchange>(*this, sql, limit, check);
}

PgConnection::ReadAnswers PgConnection::answers_of_sent() const {
    ReadAnswers answers;
    answers.own_prepares = sent_prepares_;
    answers.prepares = sent_prepares_ + (sent_check_prepare_.empty() ? 0 : 1);
    if (sent_check_) {
        answers.steps = kReadSteps + 1;
        answers.fetch_step = kFetchStep + 1;
        answers.check_step = kCheckStep;
    }
    return answers;
}

std::unique_ptr<TestExchange> PgConnection::test_exchange() {
    return std::make_unique<PgTestExchange>(*this);
}

}  // namespace

Result<std::unique_ptr<ClientConnection>> connect_postgres(const ClientParams& params) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::pair<const char*, std::string>> kv;
    if (host_needs_lookup(params.host)) {
        // libpq would look the name up outside its time-out: it connects to
        // the addresses found here, and keeps the name for TLS and messages.
        const std::vector<std::string> addresses = TRY(lookup_host(params.host, params.connect_timeout));
        std::string hosts;
        std::string hostaddrs;
        for (const std::string& address : addresses) {
            if (!hosts.empty()) {
                hosts += ',';
                hostaddrs += ',';
            }
            hosts += params.host;
            hostaddrs += address;
        }
        kv.emplace_back("host", std::move(hosts));
        kv.emplace_back("hostaddr", std::move(hostaddrs));
    } else {
        kv.emplace_back("host", params.host);
    }
    if (params.port) kv.emplace_back("port", std::to_string(*params.port));
    if (params.user) kv.emplace_back("user", *params.user);
    if (params.password) kv.emplace_back("password", *params.password);
    if (!params.database.empty()) kv.emplace_back("dbname", params.database);
    kv.emplace_back("sslmode", std::string(ssl_mode_word(params.ssl)));
    kv.emplace_back("application_name", "Trelvin");
    kv.emplace_back("client_encoding", "UTF8");
    kv.emplace_back("connect_timeout", std::to_string(time_left(params.connect_timeout, started).count()));
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const auto& [k, v] : kv) {
        keys.push_back(k);
        values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // expand_dbname 0: the database name is a name, never a connection string.
    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!conn) return std::unexpected(CoreError::database("out of memory"));
    if (PQstatus(conn) != CONNECTION_OK) {
        std::string text = trimmed(PQerrorMessage(conn));
        PQfinish(conn);
        return std::unexpected(CoreError::database(std::move(text)));
    }
    // Notices (NOTICE, WARNING) would otherwise be printed on stderr.
    PQsetNoticeProcessor(conn, ignore_notice, nullptr);
    return std::make_unique<PgConnection>(conn, params.read_timeout);
}

}  // namespace trelvin::db
