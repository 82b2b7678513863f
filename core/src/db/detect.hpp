#pragma once
// Finding a space's databases that are not configured yet, to offer them as
// connection suggestions: database URLs in the space's environment files,
// PostgreSQL and MySQL containers Docker publishes, and servers answering on
// the loopback address. Discovery only reads; it never fails, every problem
// on the way just means fewer suggestions.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/connection.hpp"

namespace trelvin::db {

enum class SuggestionSource { Env, Docker, Service };

// "env", "docker" or "service".
std::string_view suggestion_source_name(SuggestionSource source);

struct DbSuggestion {
    std::string id;    // stable from one run to the next on an unchanged machine
    std::string name;  // a usable connection name
    std::string from;  // where it was found, for display
    std::string database;
    std::optional<std::string> host;
    std::optional<std::string> user;
    std::optional<std::string> password;       // from a URL; never written out
    std::optional<config::SslMode> ssl;        // the TLS mode the URL asks for
    std::vector<std::string> ignored_options;  // the URL's options not taken
    SuggestionSource source = SuggestionSource::Env;
    std::optional<std::uint16_t> port;
    bool has_password = false;
    sql::Driver driver = sql::Driver::postgres;
};

// One loopback port the service probe tries, and the server it stands for.
struct ServicePort {
    std::uint16_t port = 0;
    sql::Driver driver = sql::Driver::postgres;
};

// The probes' places and limits; tests point them at servers of their own.
struct DiscoveryOptions {
    std::vector<ServicePort> service_ports = {{5432, sql::Driver::postgres}, {3306, sql::Driver::mysql}};
    std::chrono::milliseconds docker_timeout{3000};
    std::chrono::milliseconds connect_timeout{300};
    std::filesystem::path postgres_app = "/Applications/Postgres.app";
};

// Suggestions from the environment files, Docker and the local servers, in
// that order, without those the configured connections already reach and
// without a database found twice.
boost::asio::awaitable<std::vector<DbSuggestion>> discover_databases(
    std::filesystem::path folder, std::vector<config::ConnectionConfig> connections,
    DiscoveryOptions options = {});

// The database URLs of .env, .env.local and .env.development in `folder`.
std::vector<DbSuggestion> env_file_databases(const std::filesystem::path& folder);

// The (key, value) of one environment-file line when it sets a database URL.
std::optional<std::pair<std::string, std::string>> next_database_url_line(std::string_view line);

// Every such pair of a file's text, in file order, duplicates kept.
std::vector<std::pair<std::string, std::string>> database_url_lines(std::string_view text);

// The PostgreSQL and MySQL containers with a published port in the output of
// `docker ps --format '{{json .}}'`.
std::vector<DbSuggestion> parse_docker_ps(std::string_view text);

// A connection name from a database name or file path: the file stem with
// everything but ASCII letters, digits and "-" turned into "_"; "db" when
// nothing is left.
std::string suggested_name(std::string_view text);

// The suggestion as a stored connection (its password stays beside it).
config::ConnectionConfig suggestion_config(const DbSuggestion& suggestion);

bool matches_suggestion(const DbSuggestion& suggestion, const config::ConnectionConfig& config);

// The front-end's form: id, name, source, from, driver, host, port,
// database, user, has_password. The password is left out.
nlohmann::ordered_json suggestion_json(const DbSuggestion& suggestion);

}  // namespace trelvin::db
