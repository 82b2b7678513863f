#include "db/drivers/mysql.hpp"

#include <fmt/format.h>
#include <mysql.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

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

// Column types whose bytes the binary protocol hands over exactly as the
// text protocol writes them (integers are written out by the client library
// the same way the server does); floating point numbers, dates and times are
// formatted differently on the two paths, so a result holding one is read as
// text. Zero-filled numbers are padded by the server only.
bool reads_alike_through_a_cursor(const MYSQL_FIELD& field) {
    if (field.flags & ZEROFILL_FLAG) return false;
    switch (field.type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR:
        case MYSQL_TYPE_NULL:
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL:
        case MYSQL_TYPE_VARCHAR:
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_STRING:
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB:
        case MYSQL_TYPE_JSON:
        case MYSQL_TYPE_ENUM:
        case MYSQL_TYPE_SET:
        case MYSQL_TYPE_BIT:
            return true;
        default:
            return false;
    }
}

// The server opens a cursor for a SELECT only; other statements that give
// rows (EXPLAIN, SHOW, CALL) are read as text.
bool is_select(const std::string& sql) {
    auto lexed = sql::lex_sql(sql, sql::Dialect::mysql);
    return lexed && !lexed->tokens.empty() && sql::is_keyword(lexed->tokens.front(), sql, "SELECT");
}

struct StmtCloser {
    void operator()(MYSQL_STMT* stmt) const { mysql_stmt_close(stmt); }
};
using Stmt = std::unique_ptr<MYSQL_STMT, StmtCloser>;

struct MetaFree {
    void operator()(MYSQL_RES* res) const { mysql_free_result(res); }
};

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

    Result<RowSet> fetch(const std::string& sql, std::uint64_t max_rows) override {
        if (max_rows != kAllRows) {
            if (auto read = fetch_with_cursor(sql, max_rows)) return std::move(*read);
        }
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
            if (max_rows != kAllRows && out.rows.size() > max_rows) {
                abandon(res);
                return out;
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
        // GET_LOCK locks belong to the session, not the transaction.
        return command("SELECT RELEASE_ALL_LOCKS()").has_value();
    }

    void discard() override { discarded_ = true; }

private:
    bool in_transaction() const {
        unsigned int status = 0;
        if (mariadb_get_infov(m_, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return true;
        return (status & SERVER_STATUS_IN_TRANS) != 0;
    }

    CoreError error() const { return CoreError::database(mysql_error(m_)); }

    // A limited read through a server-side cursor: the server hands over the
    // first rows and keeps the rest, so the connection stays usable instead
    // of being cut. None when the statement is not plainly a query whose
    // columns read alike this way: it then runs as text, as any other.
    std::optional<Result<RowSet>> fetch_with_cursor(const std::string& sql, std::uint64_t max_rows) {
        if (max_rows >= std::numeric_limits<unsigned long>::max() || !is_select(sql)) return std::nullopt;
        Stmt stmt(mysql_stmt_init(m_));
        if (!stmt || mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) return std::nullopt;
        std::unique_ptr<MYSQL_RES, MetaFree> meta(mysql_stmt_result_metadata(stmt.get()));
        if (!meta || mysql_stmt_param_count(stmt.get()) != 0) return std::nullopt;
        const unsigned n = mysql_num_fields(meta.get());
        MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
        for (unsigned c = 0; c < n; ++c)
            if (!reads_alike_through_a_cursor(fields[c])) return std::nullopt;

        unsigned long cursor = CURSOR_TYPE_READ_ONLY;
        // One row past the limit tells that more were there.
        unsigned long prefetch = static_cast<unsigned long>(max_rows) + 1;
        mysql_stmt_attr_set(stmt.get(), STMT_ATTR_CURSOR_TYPE, &cursor);
        mysql_stmt_attr_set(stmt.get(), STMT_ATTR_PREFETCH_ROWS, &prefetch);
        if (mysql_stmt_execute(stmt.get()) != 0) return stmt_error(stmt.get());

        constexpr unsigned long kFirstBytes = 256;
        std::vector<std::string> buffers(n, std::string(kFirstBytes, '\0'));
        std::vector<unsigned long> lengths(n);
        std::vector<my_bool> nulls(n), errors(n);
        std::vector<MYSQL_BIND> binds(n);
        for (unsigned c = 0; c < n; ++c) {
            binds[c].buffer_type = MYSQL_TYPE_STRING;
            binds[c].buffer = buffers[c].data();
            binds[c].buffer_length = kFirstBytes;
            binds[c].length = &lengths[c];
            binds[c].is_null = &nulls[c];
            binds[c].error = &errors[c];
        }
        if (mysql_stmt_bind_result(stmt.get(), binds.data()) != 0) return stmt_error(stmt.get());
        RowSet out;
        std::string value;
        for (;;) {
            const int status = mysql_stmt_fetch(stmt.get());
            if (status == MYSQL_NO_DATA) break;
            if (status == 1) return stmt_error(stmt.get());
            if (out.rows.empty())
                for (unsigned c = 0; c < n; ++c)
                    out.columns.emplace_back(fields[c].name, fields[c].name_length);
            Row values;
            values.reserve(n);
            for (unsigned c = 0; c < n; ++c) {
                if (nulls[c]) {
                    values.push_back(Null{});
                    continue;
                }
                if (lengths[c] <= kFirstBytes) {
                    values.push_back(cell(fields[c], buffers[c].data(), lengths[c]));
                    continue;
                }
                // A longer value is fetched again whole.
                value.assign(lengths[c], '\0');
                MYSQL_BIND whole{};
                unsigned long got = 0;
                whole.buffer_type = MYSQL_TYPE_STRING;
                whole.buffer = value.data();
                whole.buffer_length = lengths[c];
                whole.length = &got;
                if (mysql_stmt_fetch_column(stmt.get(), &whole, c, 0) != 0) return stmt_error(stmt.get());
                values.push_back(cell(fields[c], value.data(), std::min(got, lengths[c])));
            }
            out.rows.push_back(std::move(values));
            if (out.rows.size() > max_rows) break;
        }
        return out;
    }

    Result<RowSet> stmt_error(MYSQL_STMT* stmt) {
        if (mysql_stmt_errno(stmt) >= 2000) discarded_ = true;  // client-side: the link itself failed
        return std::unexpected(CoreError::database(mysql_stmt_error(stmt)));
    }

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

    MYSQL* m = mysql_init(nullptr);
    if (!m) return std::unexpected(CoreError::database("out of memory"));
    unsigned int timeout = static_cast<unsigned int>(params.connect_timeout.count());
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
