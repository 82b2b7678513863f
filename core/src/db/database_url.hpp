#pragma once
// Databases named outside the connection store: the connection URLs that
// projects keep in environment files, the variables that hold them, and
// whether two connection settings reach the same database.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/connection.hpp"

namespace trelvin::db {

// A read URL. The password travels beside the record, which never holds
// one: whoever keeps the connection puts it into the secret store.
struct DatabaseUrl {
    config::ConnectionConfig config;  // ssh absent, read_only false; ssl as the URL asks
    std::optional<std::string> password;
    // The names of the URL's query options that are not taken (every one but
    // the TLS mode), in the URL's order; their values are never kept.
    std::vector<std::string> ignored_options;
};

// sqlite:, sqlite:// and file: paths (relative ones joined onto `base`)
// and postgres(ql)://, mysql:// and mariadb:// URLs. None for anything
// else, for a URL without a database name and for in-memory SQLite.
std::optional<DatabaseUrl> parse_database_url(std::string_view url, const std::filesystem::path& base);

// "%" and two hexadecimal digits become that byte; everything else,
// including a "%" without two digits after it, is copied. The result may
// be invalid UTF-8.
std::string percent_decode(std::string_view text);

// DATABASE_URL, POSTGRES_URL, POSTGRESQL_URL, MYSQL_URL and every name
// ending in _DATABASE_URL, exact case.
bool is_database_url_key(std::string_view name);

// The host for comparisons: "localhost" for an absent, empty or loopback
// host, ASCII letters lower-cased otherwise.
std::string normalized_host(const config::ConnectionConfig& config);

// Same driver, normalized host, port (PostgreSQL's and MySQL's defaults
// filled in) and database text. User, TLS, SSH and read-only are ignored.
bool same_database(const config::ConnectionConfig& a, const config::ConnectionConfig& b);

}  // namespace trelvin::db
