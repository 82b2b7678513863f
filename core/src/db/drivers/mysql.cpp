#include "db/drivers/mysql.hpp"

#include <fmt/format.h>
#include <mysql.h>
#include <sys/socket.h>

#include <algorithm>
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

class MysqlConnection final : public ClientConnection {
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
            if (out.rows.empty())
                for (unsigned c = 0; c < n; ++c)
                    out.columns.emplace_back(fields[c].name, fields[c].name_length);
            unsigned long* lengths = mysql_fetch_lengths(res);
            Row values;
            values.reserve(n);
            for (unsigned c = 0; c < n; ++c) values.push_back(cell(fields[c], row[c], lengths[c]));
            out.rows.push_back(std::move(values));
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

    bool reset() override {
        if (discarded_) return false;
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
        std::string bound = read_limit();
        std::string lifted = read_unlimit();
        if (max_rows < kMaxSelectLimit && select_limit_applies(sql)) {
            bound += fmt::format(", sql_select_limit = {}", max_rows + 1);
            lifted += ", sql_select_limit = DEFAULT";
        }
        Result<RowSet> rows = std::unexpected(CoreError::database("the read was not run"));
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
};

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
