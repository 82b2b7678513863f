#include "db/copies/server.hpp"

#include <fmt/format.h>

#include "sql/sql_text.hpp"

namespace trelvin::db {

std::string error_text(const CoreError& e) {
    switch (e.kind()) {
        case CoreError::Kind::Io:
            return e.io_error().message();
        case CoreError::Kind::Config:
            return e.text();
        default:
            return e.message();
    }
}

std::string first_line(std::string_view text) {
    auto nl = text.find('\n');
    if (nl == std::string_view::npos) return std::string(text);
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

std::expected<std::unique_ptr<ClientConnection>, std::string> connect_server(
    const config::ConnectionConfig& config, const std::optional<std::string>& password,
    std::chrono::seconds connect_timeout, std::chrono::milliseconds read_timeout) {
    std::vector<std::string> candidates = config.driver == sql::Driver::postgres
                                              ? std::vector<std::string>{"postgres", "template1"}
                                              : std::vector<std::string>{""};
    std::string last;
    for (const auto& db : candidates) {
        auto c = config;
        c.database = db;
        auto conn = connect_client(client_params(c, password, connect_timeout, read_timeout));
        if (conn) return std::move(*conn);
        last = first_line(error_text(conn.error()));
    }
    if (password && !password->empty())
        for (std::size_t at = last.find(*password); at != std::string::npos;
             at = last.find(*password, at + 3))
            last.replace(at, password->size(), "***");
    return std::unexpected("could not reach the server: " + last);
}

std::expected<std::optional<std::string>, std::string> first_value(ClientConnection& conn,
                                                                   const std::string& sql) {
    auto rows = conn.fetch(sql, 1);
    if (!rows) return std::unexpected(first_line(error_text(rows.error())));
    if (rows->rows.empty() || rows->rows[0].empty()) return std::optional<std::string>();
    const auto& v = rows->rows[0][0];
    if (std::holds_alternative<Null>(v)) return std::optional<std::string>();
    return std::optional<std::string>(render_value(rows->rows[0], 0));
}

std::optional<std::string> comment_copy_database(ClientConnection& conn, const CopyEntry& entry) {
    auto r = conn.command(fmt::format("COMMENT ON DATABASE {} IS 'trelvin-copy {}'",
                                      sql::quote_identifier(entry.name, sql::Driver::postgres), entry.id));
    if (!r) return first_line(error_text(r.error()));
    return std::nullopt;
}

std::expected<std::int64_t, std::string> read_application_id(const std::filesystem::path& path) {
    config::ConnectionConfig c;
    c.driver = sql::Driver::sqlite;
    c.database = path.string();
    auto conn = connect_client(client_params(c, std::nullopt, std::chrono::seconds(10)));
    if (!conn) return std::unexpected(first_line(error_text(conn.error())));
    auto rows = (*conn)->fetch("PRAGMA application_id", 1);
    if (!rows) return std::unexpected(first_line(error_text(rows.error())));
    if (rows->rows.empty() || rows->rows[0].empty()) return std::unexpected(std::string("no application_id"));
    const auto& v = rows->rows[0][0];
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (auto* i = std::get_if<std::int32_t>(&v)) return *i;
    return std::unexpected(std::string("application_id is not an integer"));
}

std::vector<std::string> connected_clients(ClientConnection& conn, const std::string& database) {
    auto rows = conn.fetch(
        "SELECT coalesce(nullif(application_name, ''), 'unnamed client'), coalesce(host(client_addr), "
        "'this computer'), count(*)::bigint FROM pg_stat_activity WHERE datname = " +
            sql::sql_literal(std::string_view(database), sql::Driver::postgres) +
            " GROUP BY 1, 2 ORDER BY 3 DESC",
        kAllRows);
    std::vector<std::string> out;
    if (!rows) return out;
    for (const auto& row : rows->rows) {
        if (row.size() < 3 || !std::holds_alternative<std::string>(row[0]) ||
            !std::holds_alternative<std::string>(row[1]) || !std::holds_alternative<std::int64_t>(row[2]))
            continue;
        auto n = std::get<std::int64_t>(row[2]);
        out.push_back(
            n < 2 ? fmt::format("{} ({})", std::get<std::string>(row[0]), std::get<std::string>(row[1]))
                  : fmt::format("{} ({}) \u00d7{}", std::get<std::string>(row[0]),
                                std::get<std::string>(row[1]), n));
    }
    return out;
}

}  // namespace trelvin::db
