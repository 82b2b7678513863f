/*
 * Turns a database URL into connection settings, with the password beside them, and tells whether
 * two settings mean the same database. parse_database_url sends the SQLite and file forms to
 * parse_file_form; other URLs are split first, then their scheme picks the driver and their parts
 * are decoded. read_query goes over the original text last and adds the TLS mode and the names of
 * unused options. same_database relies on normalized_host and default_port, so that different
 * spellings of one server compare equal. Nothing here keeps state between calls.
 */
#include "db/database_url.hpp"
#include "util/percent.hpp"

#include <algorithm>
#include <array>

#include "db/whatwg_url.hpp"
#include "util/ascii.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::db {
namespace {

using sql::Driver;

// The decoded text when it is UTF-8, else the text as written.
std::string decoded_or_raw(std::string_view text) {
    std::string decoded = percent_decode(text);
    // "%FF" would decode to a lone byte that is not UTF-8, so it stays as those three characters.
    return util::is_valid_utf8(decoded) ? decoded : std::string(text);
}

std::optional<DatabaseUrl> parse_file_form(std::string_view url, const std::filesystem::path& base) {
    for (std::string_view prefix : {"sqlite://", "sqlite:", "file:"}) {
        if (!url.starts_with(prefix)) continue;
        std::string_view path = url.substr(prefix.size());
        path = path.substr(0, path.find('?'));
        if (path.empty() || path == ":memory:") return std::nullopt;
        std::string full = path.starts_with('/') ? std::string(path) : (base / path).string();
        DatabaseUrl out;
        out.config.driver = Driver::sqlite;
        out.config.database = util::from_utf8_lossy(full);
        return out;
    }
    return std::nullopt;
}

std::optional<Driver> driver_of_scheme(std::string_view scheme) {
    if (scheme == "postgres" || scheme == "postgresql") return Driver::postgres;
    if (scheme == "mysql" || scheme == "mariadb") return Driver::mysql;
    return std::nullopt;
}

// None means the driver has no port to fill in; same_database then compares the ports as given.
std::optional<std::uint16_t> default_port(Driver driver) {
    switch (driver) {
        case Driver::postgres:
            return 5432;
        case Driver::mysql:
            return 3306;
        default:
            return std::nullopt;
    }
}

// The TLS mode a URL's option asks for, in PostgreSQL's words or MySQL's
// (ssl-mode=VERIFY_IDENTITY, ssl=true). A value not known here asks for
// the strictest mode rather than none.
std::optional<config::SslMode> tls_option(std::string_view key, std::string_view raw) {
    // Only the value has its dashes turned into underscores, so "verify-ca" and "VERIFY_CA" are
    // one; the key's spellings are listed below.
    const std::string k = util::ascii_lower(key);
    std::string v = util::ascii_lower(util::percent_decode(raw));
    for (char& c : v)
        if (c == '-') c = '_';
    if (k == "ssl") {
        if (v == "true" || v == "1" || v == "on") return config::SslMode::Require;
        if (v == "false" || v == "0" || v == "off") return config::SslMode::Disable;
        // A bare "ssl" without a value ends here too, and gets Verify.
        return config::SslMode::Verify;
    }
    // None tells read_query that this is not a TLS option, so its name gets listed.
    if (k != "sslmode" && k != "ssl_mode" && k != "ssl-mode") return std::nullopt;
    if (v == "disable" || v == "disabled") return config::SslMode::Disable;
    // "allow" is weaker than any mode kept here: prefer is the least.
    if (v == "allow" || v == "prefer" || v == "preferred") return config::SslMode::Prefer;
    if (v == "require" || v == "required") return config::SslMode::Require;
    if (v == "verify_ca") return config::SslMode::VerifyCa;
    // "verify-full" and "verify_identity" arrive here along with unknown words.
    return config::SslMode::Verify;
}

// The query's options: the TLS mode is taken, the other names listed.
void read_query(std::string_view url, DatabaseUrl& out) {
    // Each TLS option overwrites the one before: "?sslmode=disable&ssl=true" ends as Require.
    auto q = url.find('?');
    if (q == std::string_view::npos) return;
    std::string_view query = url.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        // The rest is cut off before the pair is looked at, so every continue below still moves
        // the loop on.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        if (auto mode = tls_option(key, value)) {
            out.config.ssl = mode;
            continue;
        }
        std::string name = util::from_utf8_lossy(util::percent_decode(key));
        // A repeated option is listed once, at its first place.
        if (std::find(out.ignored_options.begin(), out.ignored_options.end(), name) ==
            out.ignored_options.end())
            out.ignored_options.push_back(std::move(name));
    }
}

}  // namespace

std::optional<DatabaseUrl> parse_database_url(std::string_view url, const std::filesystem::path& base) {
    if (url.starts_with("sqlite:") || url.starts_with("file:")) return parse_file_form(url, base);

    auto parsed = parse_non_special_url(url);
    if (!parsed) return std::nullopt;
    auto driver = driver_of_scheme(parsed->scheme);
    if (!driver) return std::nullopt;

    // The path "/shop" names the database "shop"; "/" alone names none and is refused.
    std::string_view name = parsed->path;
    while (name.starts_with('/')) name.remove_prefix(1);
    if (name.empty()) return std::nullopt;

    DatabaseUrl out;
    out.config.driver = *driver;
    out.config.database = decoded_or_raw(name);
    if (!parsed->username.empty()) out.config.user = decoded_or_raw(parsed->username);
    if (!parsed->password.empty()) out.password = decoded_or_raw(parsed->password);
    // An empty authority ("postgres:///db") reads as no host: the default.
    if (parsed->host && !parsed->host->empty()) {
        std::string_view host = *parsed->host;
        while (host.starts_with('[')) host.remove_prefix(1);
        while (host.ends_with(']')) host.remove_suffix(1);
        out.config.host = std::string(host);
    }
    out.config.port = parsed->port;
    // Takes the URL as written, since the options are split before they are decoded: an escaped
    // "&" stays within its value.
    read_query(url, out);
    return out;
}

std::string percent_decode(std::string_view text) { return util::percent_decode(text); }

bool is_database_url_key(std::string_view name) {
    static constexpr std::array<std::string_view, 4> exact = {"DATABASE_URL", "POSTGRES_URL",
                                                              "POSTGRESQL_URL", "MYSQL_URL"};
    for (auto key : exact)
        if (name == key) return true;
    // The underscore is part of the suffix, so "SHOP_DATABASE_URL" counts and "SHOPDATABASE_URL"
    // does not; the bare name needs its place in the list above.
    return name.ends_with("_DATABASE_URL");
}

std::string normalized_host(const config::ConnectionConfig& config) {
    if (!config.host) return "localhost";
    const std::string& host = *config.host;
    if (host.empty() || host == "127.0.0.1" || host == "::1" || host == "[::1]") return "localhost";
    return util::ascii_lower(host);
}

// A PostgreSQL setting without a port equals one with 5432. Database names are compared byte for
// byte, so case matters there though not in the host.
bool same_database(const config::ConnectionConfig& a, const config::ConnectionConfig& b) {
    if (a.driver != b.driver) return false;
    if (normalized_host(a) != normalized_host(b)) return false;
    if (auto fallback = default_port(a.driver)) {
        if (a.port.value_or(*fallback) != b.port.value_or(*fallback)) return false;
    } else if (a.port != b.port) {
        return false;
    }
    return a.database == b.database;
}

}  // namespace trelvin::db
