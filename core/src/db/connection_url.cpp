/*
 * Builds the URL text of a stored connection, chooses its TLS mode and cleans driver errors for
 * display. connection_url takes its TLS suffix from effective_ssl_mode by way of tls_part, which
 * spells the mode as the driver expects. clean_db_error works on text alone and shares nothing
 * with the others.
 */
#include "db/connection_url.hpp"

#include <fmt/format.h>

#include "util/percent.hpp"
#include "util/text.hpp"

namespace trelvin::db {

namespace {

// PostgreSQL and MySQL name the same modes differently. Prefer adds nothing to the URL, and so
// does a value outside the enum.
std::string_view tls_part(sql::Driver driver, config::SslMode mode) {
    bool pg = driver == sql::Driver::postgres;
    switch (mode) {
        case config::SslMode::Disable:
            return pg ? "?sslmode=disable" : "?sslmode=disabled";
        case config::SslMode::Prefer:
            return "";
        case config::SslMode::Require:
            return pg ? "?sslmode=require" : "?sslmode=required";
        case config::SslMode::Verify:
            return pg ? "?sslmode=verify-full" : "?sslmode=verify_identity";
        case config::SslMode::VerifyCa:
            return pg ? "?sslmode=verify-ca" : "?sslmode=verify_ca";
    }
    return "";
}

}  // namespace

std::string connection_url(const config::ConnectionConfig& config,
                           const std::optional<std::string>& password) {
    // SQLite has no user, host or TLS part. An absolute path such as /tmp/a.db gives three slashes
    // after the scheme.
    if (config.driver == sql::Driver::sqlite)
        return config.database == ":memory:" ? std::string("sqlite::memory:") : "sqlite://" + config.database;
    std::string user;
    // Without a user name the password is left out too.
    if (config.user && !config.user->empty()) {
        user = password ? fmt::format("{}:{}@", util::encode_url_component(*config.user),
                                      util::encode_url_component(*password))
                        : fmt::format("{}@", util::encode_url_component(*config.user));
    }
    std::string port = config.port ? fmt::format(":{}", *config.port) : std::string();
    return fmt::format("{}://{}{}{}/{}{}", config.driver == sql::Driver::postgres ? "postgres" : "mysql",
                       user, config.host ? *config.host : std::string("localhost"), port,
                       util::encode_url_component(config.database),
                       tls_part(config.driver, effective_ssl_mode(config)));
}

config::SslMode effective_ssl_mode(const config::ConnectionConfig& config) {
    if (config.ssl) return *config.ssl;
    if (!config.host) return config::SslMode::Prefer;
    std::string_view host = util::trim(*config.host);
    // A host that is blank after trimming counts as local, and so does one starting with a slash,
    // which names a Unix socket directory.
    bool local =
        host.empty() || host == "localhost" || host == "127.0.0.1" || host == "::1" || host.starts_with('/');
    return local ? config::SslMode::Prefer : config::SslMode::Require;
}

std::string clean_db_error(std::string_view text) {
    // libpq words the same refusal with "SSL".
    if (text.find("server does not support TLS") != std::string_view::npos ||
        text.find("server does not support SSL") != std::string_view::npos)
        return fmt::format(
            "{}, and this connection requires it. Ask whoever runs it to enable TLS, or connect without "
            "encryption.",
            "The server does not offer TLS");
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', start)) {
        std::string_view stretch = text.substr(start, at - start);
        // Searching from the right finds the scheme nearest the '@', so an earlier URL without a
        // login in the same stretch stays whole.
        std::size_t scheme = stretch.rfind("://");
        if (scheme == std::string_view::npos) {
            out += stretch;
        } else {
            out += stretch.substr(0, scheme + 3);
            out += "****";
        }
        out += '@';
        start = at + 1;
    }
    out += text.substr(start);
    return out;
}

}  // namespace trelvin::db
