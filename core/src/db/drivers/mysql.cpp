#include "db/drivers/mysql.hpp"

#include <fmt/format.h>
#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "db/host_lookup.hpp"
#include "db/plan.hpp"
#include "error/try.hpp"
#include "sql/lexer.hpp"
#include "sql/sql_text.hpp"
#include "sql/write_target.hpp"

namespace trelvin::db {

namespace {

// Integers and doubles arrive as numbers; every other type (DECIMAL, FLOAT,
// dates, binary strings) as the server's own bytes.
Value cell(const MYSQL_FIELD& field, const char* data, unsigned long length) {
    if (!data) return Null{};
    std::string_view text(data, length);
    bool is_unsigned = (field.flags & UNSIGNED_FLAG) != 0;
    switch (field.type) {
        case MYSQL_TYPE_TINY:
            return integer_or_text<std::int16_t>(text);
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_YEAR:
            return is_unsigned ? integer_or_text<std::int32_t>(text) : integer_or_text<std::int16_t>(text);
        case MYSQL_TYPE_INT24:
            return integer_or_text<std::int32_t>(text);
        case MYSQL_TYPE_LONG:
            return is_unsigned ? integer_or_text<std::int64_t>(text) : integer_or_text<std::int32_t>(text);
        case MYSQL_TYPE_LONGLONG:
            return integer_or_text<std::int64_t>(text);  // unsigned above 2^63 stays text
        case MYSQL_TYPE_DOUBLE:
            return double_or_text(text);
        default:
            return std::string(text);
    }
}

// One fetched row into `out`, its columns named with the first; gives the
// row's bytes.
std::size_t take_row(RowSet& out, const MYSQL_FIELD* fields, unsigned width, MYSQL_ROW row,
                     const unsigned long* lengths) {
    if (out.rows.empty())
        for (unsigned c = 0; c < width; ++c) out.columns.emplace_back(fields[c].name, fields[c].name_length);
    Row values;
    values.reserve(width);
    std::size_t bytes = 0;
    for (unsigned c = 0; c < width; ++c) {
        values.push_back(cell(fields[c], row[c], lengths[c]));
        bytes += lengths[c];
    }
    out.rows.push_back(std::move(values));
    return bytes;
}

// A statement whose rows the server stops at sql_select_limit: a top-level
// query. Others that give rows (EXPLAIN, SHOW, CALL) are read to the limit
// as they come.
bool select_limit_applies(const std::string& sql) {
    auto lexed = sql::lex_sql(sql, sql::Dialect::mysql);
    if (!lexed || lexed->tokens.empty()) return false;
    const sql::Token& first = lexed->tokens.front();
    if (first.kind == sql::TokenKind::punct) return token_text(first, sql) == "(";
    return sql::is_keyword(first, sql, "SELECT") || sql::is_keyword(first, sql, "WITH");
}

// sql_select_limit is an unsigned 64-bit number; the limit takes one more.
constexpr std::uint64_t kMaxSelectLimit = UINT64_MAX - 1;

// The "Rows matched: N" of an UPDATE's information line; none without one.
std::optional<std::uint64_t> rows_matched(const char* info) {
    if (!info) return std::nullopt;
    constexpr std::string_view kMatched = "Rows matched: ";
    std::string_view text(info);
    auto at = text.find(kMatched);
    if (at == std::string_view::npos) return std::nullopt;
    text.remove_prefix(at + kMatched.size());
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    return n;
}

// The session bounds of one top-level query, set for that statement alone
// (the server parses the whole text as one statement and restores them
// after it): what a SET before and another after would do, in one.
std::string bounded_query(const std::string& sql, std::chrono::milliseconds timeout, std::uint64_t max_rows) {
    return fmt::format("SET STATEMENT max_statement_time = {:.3f}, sql_select_limit = {} FOR {}",
                       timeout.count() / 1000.0, max_rows + 1, sql);
}

class MysqlReadExchange;
class MysqlTestExchange;

class MysqlConnection final : public ClientConnection {
    friend MysqlReadExchange;
    friend MysqlTestExchange;

public:
    MysqlConnection(MYSQL* m, std::chrono::milliseconds read_timeout) : m_(m), read_timeout_(read_timeout) {}
    MysqlConnection(const MysqlConnection&) = delete;
    MysqlConnection& operator=(const MysqlConnection&) = delete;
    ~MysqlConnection() override { mysql_close(m_); }

    Result<void> command(const std::string& sql) override {
        TRY_VOID(send(sql));
        if (MYSQL_RES* res = mysql_use_result(m_)) mysql_free_result(res);
        return next_results();
    }

    Result<std::uint64_t> execute(const std::string& sql) override {
        TRY_VOID(send(sql));
        std::uint64_t count = 0;
        if (mysql_field_count(m_) > 0) {
            // A statement that returns rows (RETURNING, or a query that was
            // taken for a write): its rows are counted, not kept.
            MYSQL_RES* res = mysql_use_result(m_);
            if (!res) return std::unexpected(error());
            while (mysql_fetch_row(res)) ++count;
            bool failed = mysql_errno(m_) != 0;
            auto e = error();
            mysql_free_result(res);
            if (failed) return std::unexpected(std::move(e));
        } else {
            my_ulonglong n = mysql_affected_rows(m_);
            count = n == static_cast<my_ulonglong>(-1) ? 0 : n;
        }
        TRY_VOID(next_results());
        return count;
    }

    Result<std::uint64_t> execute_bound(const std::string& sql, const BoundValues& values) override {
        std::unique_ptr<MYSQL_STMT, decltype(&mysql_stmt_close)> stmt(mysql_stmt_init(m_), &mysql_stmt_close);
        if (!stmt) return std::unexpected(error());
        auto failed = [&] {
            auto e = CoreError::database(mysql_stmt_error(stmt.get()));
            if (mysql_stmt_errno(stmt.get()) >= 2000) discarded_ = true;
            return std::unexpected(std::move(e));
        };
        if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) return failed();
        // Sent as strings in the connection's character set: the server
        // converts them to the columns' types as it would a quoted literal.
        std::vector<MYSQL_BIND> binds(values.size());
        std::vector<unsigned long> lengths(values.size());
        std::vector<my_bool> nulls(values.size());
        for (std::size_t k = 0; k < values.size(); ++k) {
            binds[k] = MYSQL_BIND{};
            binds[k].buffer_type = MYSQL_TYPE_STRING;
            nulls[k] = !values[k];
            binds[k].is_null = &nulls[k];
            if (values[k]) {
                binds[k].buffer = const_cast<char*>(values[k]->data());
                lengths[k] = values[k]->size();
                binds[k].buffer_length = lengths[k];
            }
            binds[k].length = &lengths[k];
        }
        if (!binds.empty() && mysql_stmt_bind_param(stmt.get(), binds.data()) != 0) return failed();
        if (mysql_stmt_execute(stmt.get()) != 0) return failed();
        if (auto matched = rows_matched(mysql_info(m_))) return *matched;
        my_ulonglong n = mysql_stmt_affected_rows(stmt.get());
        return n == static_cast<my_ulonglong>(-1) ? 0 : static_cast<std::uint64_t>(n);
    }

    Result<RowSet> fetch(const std::string& sql, std::uint64_t max_rows) override {
        // A limited query is limited on the server too, so that it stops
        // producing rows and the connection stays usable. (A server-side
        // cursor would not do: MariaDB fills it with the whole result before
        // the first row is handed over.) A LIMIT of the statement's own
        // overrides the setting. Queries inside stored routines obey the
        // setting too: an approved read that may call one goes by
        // fetch_to_end.
        if (max_rows < kMaxSelectLimit && select_limit_applies(sql)) {
            TRY_VOID(command(fmt::format("SET SESSION sql_select_limit = {}", max_rows + 1)));
            auto rows = fetch_rows(sql, max_rows);
            if (!command("SET SESSION sql_select_limit = DEFAULT")) discarded_ = true;
            return rows;
        }
        return fetch_rows(sql, max_rows);
    }

    Result<RowSet> fetch_to_end(const std::string& sql, std::uint64_t max_rows) override {
        return fetch_rows(sql, max_rows, true);
    }

    // `to_end`: rows past the limit are read and dropped rather than the
    // statement being cut off.
    Result<RowSet> fetch_rows(const std::string& sql, std::uint64_t max_rows, bool to_end = false) {
        TRY_VOID(send(sql));
        RowSet out;
        MYSQL_RES* res = mysql_use_result(m_);
        if (!res) {
            if (mysql_field_count(m_) != 0) return std::unexpected(error());
            TRY_VOID(next_results());
            return out;
        }
        unsigned n = mysql_num_fields(res);
        MYSQL_FIELD* fields = mysql_fetch_fields(res);
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
            take_row(out, fields, n, row, mysql_fetch_lengths(res));
            // Past the limit: the result is over unless a next row comes.
            if (max_rows != kAllRows && out.rows.size() > max_rows) {
                if (to_end) {
                    while (mysql_fetch_row(res)) {
                    }
                    break;
                }
                if (mysql_fetch_row(res)) {
                    abandon(res);
                    return out;
                }
                break;
            }
        }
        if (mysql_errno(m_) != 0) {
            auto e = error();
            mysql_free_result(res);
            return std::unexpected(std::move(e));
        }
        mysql_free_result(res);
        TRY_VOID(next_results());
        return out;
    }

    // read_statement's steps with the read's two session bounds (its time,
    // its rows) set in one statement and lifted in another: two round trips
    // fewer for every read, and the same guards.
    std::optional<Result<RowSet>> read_at_once(const std::string& sql, std::uint64_t max_rows) override {
        return read_in_steps(sql, max_rows);
    }

    std::string read_only_begin() const override { return "START TRANSACTION READ ONLY"; }
    // MariaDB refuses to plan a write in a read-only transaction; a plain
    // EXPLAIN runs nothing, and the transaction is rolled back regardless.
    std::string read_begin(const std::string& sql) const override {
        return is_plain_explain_of_write(sql, sql::Driver::mysql) ? "START TRANSACTION" : read_only_begin();
    }
    // A session setting that outlives the transaction: lifted after it.
    std::string read_limit() const override {
        return fmt::format("SET SESSION max_statement_time = {:.3f}", read_timeout_.count() / 1000.0);
    }
    std::string read_unlimit() const override { return "SET SESSION max_statement_time = DEFAULT"; }

    // MySQL cannot roll back every write: only a single-table UPDATE or
    // DELETE of an InnoDB table without triggers is tried.
    Result<void> check_preview(const std::string& sql) override {
        auto target = sql::single_write_target(sql, sql::Driver::mysql);
        if (!target)
            return std::unexpected(CoreError::database(
                "no preview: only a single-table UPDATE or DELETE is previewed on MySQL"));
        const auto& parts = target->name.parts;
        std::string schema =
            parts.size() > 1 ? sql::sql_literal(std::string_view(parts[parts.size() - 2]), sql::Driver::mysql)
                             : "DATABASE()";
        std::string table = sql_literal(std::string_view(parts.back()), sql::Driver::mysql);
        auto info = TRY(
            fetch(fmt::format("SELECT t.ENGINE, (SELECT COUNT(*) FROM information_schema.TRIGGERS g WHERE "
                              "g.EVENT_OBJECT_SCHEMA = t.TABLE_SCHEMA AND g.EVENT_OBJECT_TABLE = "
                              "t.TABLE_NAME) FROM information_schema.TABLES t WHERE t.TABLE_SCHEMA = {} "
                              "AND t.TABLE_NAME = {}",
                              schema, table),
                  kAllRows));
        std::string shown = sql::quote_table_name(target->name, sql::Driver::mysql);
        if (info.rows.empty())
            return std::unexpected(CoreError::database(
                fmt::format("no preview: {} is not a base table this connection can see", shown)));
        std::string engine = render_value(info.rows[0], 0);
        if (engine == "NULL")  // a view
            return std::unexpected(CoreError::database(
                fmt::format("no preview: {} is not a base table this connection can see", shown)));
        if (engine != "InnoDB")
            return std::unexpected(CoreError::database(fmt::format(
                "no preview: {} uses the {} engine, which cannot roll a write back", shown, engine)));
        if (render_value(info.rows[0], 1) != "0")
            return std::unexpected(CoreError::database(fmt::format(
                "no preview: {} has triggers, which may write where a roll-back cannot reach", shown)));
        return {};
    }

    bool ping() override { return mysql_ping(m_) == 0; }

    // Without TLS, whose library may hold bytes it already read off the
    // socket, the test is bounded on the socket.
    bool bounds_ping() const override { return mysql_get_ssl_cipher(m_) == nullptr; }
    bool ping_until(std::chrono::steady_clock::time_point deadline) override;

    int socket() const override { return static_cast<int>(mysql_get_socket(m_)); }
    std::unique_ptr<ReadExchange> read_result_exchange(const std::string& sql, std::uint64_t limit) override;
    std::unique_ptr<TestExchange> test_exchange() override;
    bool resets_at_once() const override { return !discarded_ && ready_; }

    bool reset() override {
        if (discarded_) return false;
        if (ready_) return true;
        if (in_transaction() && (!command("ROLLBACK") || in_transaction())) return false;
        // What a statement leaves in the session outlives its transaction
        // (user variables, the last insert id, GET_LOCK locks, settings):
        // the next borrower gets the session as it was opened.
        return mysql_reset_connection(m_) == 0;
    }

    void discard() override { discarded_ = true; }

private:
    bool in_transaction() const {
        unsigned int status = 0;
        if (mariadb_get_infov(m_, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return true;
        return (status & SERVER_STATUS_IN_TRANS) != 0;
    }

    CoreError error() const { return CoreError::database(mysql_error(m_)); }

    Result<void> send(const std::string& sql) {
        ready_ = false;
        if (mysql_real_query(m_, sql.data(), sql.size()) != 0) {
            auto e = error();
            if (mysql_errno(m_) >= 2000) discarded_ = true;  // client-side: the link itself failed
            return std::unexpected(std::move(e));
        }
        return {};
    }

    // Further results (a CALL gives several) are read and dropped.
    Result<void> next_results() {
        for (;;) {
            int status = mysql_next_result(m_);
            if (status < 0) return {};
            if (status > 0) return std::unexpected(error());
            if (MYSQL_RES* res = mysql_use_result(m_)) mysql_free_result(res);
        }
    }

    Result<RowSet> read_in_steps(const std::string& sql, std::uint64_t max_rows) {
        TRY_VOID(command(read_begin(sql)));
        Result<RowSet> rows = std::unexpected(CoreError::database("the read was not run"));
        if (max_rows < kMaxSelectLimit && select_limit_applies(sql)) {
            // A query takes its bounds along: nothing to lift after it.
            rows = fetch_rows(bounded_query(sql, read_timeout_, max_rows), max_rows);
            if (!command("ROLLBACK")) discarded_ = true;
            return rows;
        }
        std::string bound = read_limit();
        std::string lifted = read_unlimit();
        if (auto set = command(bound); !set)
            rows = std::unexpected(std::move(set).error());
        else
            rows = fetch_rows(sql, max_rows);
        // Nothing a read did may stay; a connection whose roll-back or
        // lifting failed is not trusted again.
        if (!command("ROLLBACK")) discarded_ = true;
        if (!command(lifted)) discarded_ = true;
        return rows;
    }

    // The rest of an unbuffered result cannot be skipped without reading
    // it, so the connection is cut instead; the server drops the query.
    void abandon(MYSQL_RES* res) {
        shutdown(mysql_get_socket(m_), SHUT_RDWR);
        mysql_free_result(res);
        discarded_ = true;
    }

    MYSQL* m_;
    std::chrono::milliseconds read_timeout_;
    bool discarded_ = false;
    // Nothing ran since a read that ended with the session reset.
    bool ready_ = false;
};

// One call of the client library's non-blocking API at a time: started,
// then continued each time the socket is ready, until it is done.
class NonBlockingCall {
public:
    // The events it waits for; 0 once done.
    template <typename Start, typename Cont>
    int step(Start start, Cont cont) {
        status_ =
            running_ ? cont(status_ & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT)) : start();
        running_ = status_ != 0;
        return status_;
    }
    static Exchange::Wait wait_of(int status) {
        return (status & MYSQL_WAIT_WRITE) != 0 ? Exchange::Wait::writable : Exchange::Wait::readable;
    }

private:
    int status_ = 0;
    bool running_ = false;
};

// The connection test as an exchange: a ping.
class MysqlTestExchange final : public TestExchange {
public:
    explicit MysqlTestExchange(MysqlConnection& conn) : conn_(conn) {}
    ~MysqlTestExchange() override {
        if (!done_) conn_.discard();
    }

    Wait advance() override {
        MYSQL* m = conn_.m_;
        const int status = call_.step([&] { return mysql_ping_start(&answer_, m); },
                                      [&](int ready) { return mysql_ping_cont(&answer_, m, ready); });
        if (status != 0) return NonBlockingCall::wait_of(status);
        done_ = true;
        return Wait::done;
    }

    bool passed() const override { return done_ && answer_ == 0; }

private:
    MysqlConnection& conn_;
    NonBlockingCall call_;
    int answer_ = 1;
    bool done_ = false;
};

// read_statement of one top-level query without blocking: the read-only
// transaction begun, the query with its bounds, its rows read one at a
// time (the connection given up when more than the limit and one come),
// then the session reset for the next borrower, which rolls the
// transaction back as well.
class MysqlReadExchange final : public ReadExchange {
public:
    MysqlReadExchange(MysqlConnection& conn, std::string sql, std::uint64_t limit)
        : conn_(conn),
          begin_(conn.read_begin(sql)),
          query_(bounded_query(sql, conn.read_timeout_, limit)),
          limit_(limit) {
        conn.ready_ = false;
    }
    ~MysqlReadExchange() override {
        if (step_ != Step::done) conn_.discard();
    }

    Wait advance() override {
        MYSQL* m = conn_.m_;
        for (;;) {
            int status = 0;
            switch (step_) {
                case Step::begin:
                case Step::query: {
                    const std::string& text = step_ == Step::begin ? begin_ : query_;
                    status = call_.step(
                        [&] { return mysql_real_query_start(&failed_, m, text.data(), text.size()); },
                        [&](int ready) { return mysql_real_query_cont(&failed_, m, ready); });
                    if (status == 0) sent(m);
                    break;
                }
                case Step::rows:
                    status = call_.step([&] { return mysql_fetch_row_start(&row_, res_); },
                                        [&](int ready) { return mysql_fetch_row_cont(&row_, res_, ready); });
                    if (status == 0) took_row(m);
                    break;
                case Step::reset:
                    status = call_.step(
                        [&] { return mysql_reset_connection_start(&reset_failed_, m); },
                        [&](int ready) { return mysql_reset_connection_cont(&reset_failed_, m, ready); });
                    if (status == 0) {
                        if (reset_failed_ == 0)
                            conn_.ready_ = true;
                        else
                            conn_.discard();
                        step_ = Step::done;
                    }
                    break;
                case Step::done:
                    return Wait::done;
            }
            if (status != 0) return NonBlockingCall::wait_of(status);
        }
    }

    bool heavy() const override { return bytes_ > kHeavyBytes; }

    Result<sql::QueryResult> result() override {
        if (error_) return std::unexpected(std::move(*error_));
        return rows_to_result(std::move(rows_), limit_);
    }

private:
    enum class Step : std::uint8_t { begin, query, rows, reset, done };
    // Some thousands of rows of a few columns: made into texts in well
    // under a millisecond.
    static constexpr std::size_t kHeavyBytes = 1 << 20;

    // A failed step ends the read; the session is still reset unless the
    // link itself failed.
    void fail(MYSQL* m) {
        if (!error_) error_ = CoreError::database(mysql_error(m));
        if (mysql_errno(m) >= 2000) conn_.discard();
        finish();
    }

    // The transaction, or the session, is undone, unless the connection
    // is given up anyway.
    void finish() { step_ = conn_.discarded_ ? Step::done : Step::reset; }

    void sent(MYSQL* m) {
        if (failed_ != 0) return fail(m);
        if (step_ == Step::begin) {
            step_ = Step::query;
            return;
        }
        res_ = mysql_use_result(m);
        if (!res_) {
            if (mysql_field_count(m) != 0) return fail(m);
            return ended(m);
        }
        fields_ = mysql_fetch_fields(res_);
        width_ = mysql_num_fields(res_);
        step_ = Step::rows;
    }

    void took_row(MYSQL* m) {
        if (!row_) {
            const bool failed = mysql_errno(m) != 0;
            if (failed && !error_) error_ = CoreError::database(mysql_error(m));
            // Read to its end: freeing it sends nothing.
            mysql_free_result(res_);
            res_ = nullptr;
            if (failed) return fail(m);
            return ended(m);
        }
        if (past_limit_) {
            // More than the limit and one: the rest cannot be skipped
            // without reading it, so the connection is cut instead.
            shutdown(mysql_get_socket(m), SHUT_RDWR);
            mysql_free_result(res_);
            res_ = nullptr;
            conn_.discard();
            step_ = Step::done;
            return;
        }
        bytes_ += take_row(rows_, fields_, width_, row_, mysql_fetch_lengths(res_));
        past_limit_ = rows_.rows.size() > limit_;
    }

    // After the statement's one result: a text that gave more is not a
    // query this path reads, and its connection is not lent again.
    void ended(MYSQL* m) {
        if (mysql_more_results(m)) conn_.discard();
        finish();
    }

    MysqlConnection& conn_;
    std::string begin_;
    std::string query_;
    std::uint64_t limit_;
    Step step_ = Step::begin;
    NonBlockingCall call_;
    int failed_ = 0;
    int reset_failed_ = 0;
    MYSQL_RES* res_ = nullptr;
    MYSQL_ROW row_ = nullptr;
    MYSQL_FIELD* fields_ = nullptr;
    unsigned width_ = 0;
    bool past_limit_ = false;
    std::size_t bytes_ = 0;
    RowSet rows_;
    std::optional<CoreError> error_;
};

bool MysqlConnection::ping_until(std::chrono::steady_clock::time_point deadline) {
    MysqlTestExchange test(*this);
    for (auto wait = test.advance(); wait != Exchange::Wait::done; wait = test.advance()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd p{socket(), static_cast<short>(wait == Exchange::Wait::readable ? POLLIN : POLLOUT), 0};
        if (::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(ms, 60'000))) < 0 && errno != EINTR)
            return false;
    }
    return test.passed();
}

std::unique_ptr<ReadExchange> MysqlConnection::read_result_exchange(const std::string& sql,
                                                                    std::uint64_t limit) {
    // A query the server bounds by its rows, over a link whose bytes the
    // socket shows (no TLS); anything else goes step by step.
    if (!bounds_ping() || limit >= kMaxSelectLimit || !select_limit_applies(sql)) return nullptr;
    return std::make_unique<MysqlReadExchange>(*this, sql, limit);
}

std::unique_ptr<TestExchange> MysqlConnection::test_exchange() {
    return std::make_unique<MysqlTestExchange>(*this);
}

}  // namespace

Result<std::unique_ptr<ClientConnection>> connect_mysql(const ClientParams& params) {
    static std::once_flag library;
    std::call_once(library, [] { mysql_library_init(0, nullptr, nullptr); });

    const auto started = std::chrono::steady_clock::now();
    // Connector/C looks the name up outside its time-out: a lookup bounded
    // by it comes first, so a resolver that does not answer fails the
    // connect at the bound. The driver is still given the name (it tries
    // every address, and checks a certificate against the name); its own
    // lookup follows one that has just answered.
    if (host_needs_lookup(params.host)) TRY_VOID(lookup_host(params.host, params.connect_timeout));
    MYSQL* m = mysql_init(nullptr);
    if (!m) return std::unexpected(CoreError::database("out of memory"));
    unsigned int timeout = static_cast<unsigned int>(time_left(params.connect_timeout, started).count());
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    unsigned int no_local_infile = 0;
    mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &no_local_infile);
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_optionsv(m, MYSQL_OPT_CONNECT_ATTR_ADD, "program_name", "Trelvin");
    // Reads and tests may then wait on the socket instead of a thread.
    mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
    bool socket = params.host.starts_with('/');
    if (!socket) {
        // "localhost" would otherwise mean the default socket file.
        unsigned int tcp = MYSQL_PROTOCOL_TCP;
        mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &tcp);
    }
    my_bool yes = 1;
    switch (params.ssl) {
        case config::SslMode::Disable:
            break;
        case config::SslMode::Prefer:
            mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr);
            break;
        case config::SslMode::Require:
            mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &yes);
            break;
        case config::SslMode::Verify:
        case config::SslMode::VerifyCa:
            // Connector/C verifies the chain and the host name together.
            mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &yes);
            mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
            break;
    }
    const char* host = socket ? nullptr : params.host.c_str();
    const char* unix_socket = socket ? params.host.c_str() : nullptr;
    const char* user = params.user ? params.user->c_str() : nullptr;
    const char* password = params.password ? params.password->c_str() : nullptr;
    const char* db = params.database.empty() ? nullptr : params.database.c_str();
    // CLIENT_MULTI_RESULTS lets a CALL return its results; several
    // statements in one text stay refused.
    if (!mysql_real_connect(m, host, user, password, db, params.port.value_or(0), unix_socket,
                            CLIENT_MULTI_RESULTS)) {
        std::string text = mysql_error(m);
        mysql_close(m);
        return std::unexpected(CoreError::database(std::move(text)));
    }
    return std::make_unique<MysqlConnection>(m, params.read_timeout);
}

}  // namespace trelvin::db
