/*
 * Looks for databases that a project could connect to and offers them as suggestions.
 * discover_databases reads the folder's environment files, then asks Docker and tries local ports
 * at the same time; a probe that fails counts as finding nothing. The three lists are merged in
 * that order, and dropped removes what is already connected or already suggested. The URL parser
 * supplies the settings behind environment suggestions, while those from Docker and services are
 * filled with customary names. suggestion_json gives a suggestion's outward form.
 */
#include "db/detect.hpp"
#include "util/ascii.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "async/timeout.hpp"
#include "db/database_url.hpp"
#include "db/tool_lookup.hpp"
#include "process/output.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace trelvin::db {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using sql::Driver;

namespace {

// This is also the order of the suggestions: when two files name the same database, the merge
// keeps the one from the earlier file.
constexpr std::array<const char*, 3> kEnvFiles = {".env", ".env.local", ".env.development"};

// Lines split at line feeds, a carriage return before one dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into the given text, which must outlive them. Text ending in a line feed
    // gives one last empty line, which the callers' parsers skip.
    std::vector<std::string_view> lines;
    while (true) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    std::uint16_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number that fits 16 bits: "5432-5433" stops at the dash and "70000"
    // overflows, so both give none.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

using util::ascii_lower;

std::uint16_t default_port(Driver driver) { return driver == Driver::mysql ? 3306 : 5432; }

// The first merge rule that drops `candidate`, if any.
bool dropped(const DbSuggestion& candidate, const std::vector<DbSuggestion>& kept,
             const std::vector<config::ConnectionConfig>& connections) {
    // Compared as settings, a candidate is matched by driver, host, port and database; its user
    // and TLS mode do not count.
    auto candidate_config = suggestion_config(candidate);
    for (const auto& c : connections)
        if (same_database(candidate_config, c)) return true;
    // Only suggestions kept so far are seen, so the order of the merge decides which of two equals
    // survives.
    for (const auto& earlier : kept) {
        if (matches_suggestion(earlier, candidate_config)) return true;
        // A server Docker publishes answers the service probe too.
        if (earlier.source != SuggestionSource::Env && candidate.source == SuggestionSource::Service &&
            earlier.port == candidate.port)
            return true;
    }
    // Docker and service suggestions carry a customary database name, so driver and port are
    // enough here: a saved PostgreSQL connection to "shop" without a port drops a container
    // published on 5432. An environment file names its database itself, and a second database on
    // the same server stays worth offering.
    if (candidate.source != SuggestionSource::Env && candidate.port) {
        for (const auto& c : connections) {
            if (c.driver != candidate.driver) continue;
            if (c.port.value_or(default_port(c.driver)) == *candidate.port) return true;
        }
    }
    return false;
}

asio::awaitable<std::vector<DbSuggestion>> docker_probe(std::chrono::milliseconds limit) {
    auto docker = find_db_tool("docker");
    if (!docker) co_return std::vector<DbSuggestion>{};
    process::Command cmd;
    cmd.program = fs::absolute(*docker).string();
    // This format prints one JSON object a line, which is what parse_docker_ps expects.
    cmd.args = {"ps", "--format", "{{json .}}"};
    cmd.env = process::Environment::current();
    // Its complaints are never shown.
    cmd.stderr_io = process::Stdio::null();
    process::RunOptions opts;
    opts.timeout = limit;
    opts.kill_grace = std::chrono::milliseconds(0);
    opts.drain_after_exit = std::chrono::milliseconds(200);
    auto out = co_await process::async_output(std::move(cmd), std::move(opts));
    // Output of a run that timed out or failed may be cut short, so none of it is used.
    if (!out || out->timed_out || out->cancelled || !out->status.success())
        co_return std::vector<DbSuggestion>{};
    co_return parse_docker_ps(out->out.text());
}

// True when a TCP connection to the IPv4 loopback address opens within the limit. Nothing is sent,
// so this does not tell what kind of server is listening.
asio::awaitable<bool> answers(std::uint16_t port, std::chrono::milliseconds limit) {
    // The port is a parameter because a coroutine copies its parameters into its own frame; a
    // capture would live in the lambda object instead.
    auto connect = [](std::uint16_t p) -> asio::awaitable<bool> {
        asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
        asio::ip::tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), p);
        // With as_tuple a refused connection comes back as an error code rather than an exception.
        auto [ec] = co_await socket.async_connect(ep, asio::as_tuple(asio::use_awaitable));
        boost::system::error_code ignored;
        socket.close(ignored);
        co_return !ec;
    };
    auto result = co_await async::with_timeout(connect(port), limit);
    // No result, as after a timeout, counts as no answer.
    co_return result&&* result;
}

// The ports are tried one after another, so the longest wait is about the limit times their
// number. The driver comes from the list entry, not from the server.
asio::awaitable<std::vector<DbSuggestion>> service_probe(std::vector<ServicePort> ports,
                                                         std::chrono::milliseconds limit,
                                                         fs::path postgres_app) {
    std::optional<std::string> user;
    // An empty USER would name no role and no database.
    if (const char* u = std::getenv("USER"); u && *u && util::is_valid_utf8(u)) user = u;
    std::vector<DbSuggestion> found;
    for (const auto& sp : ports) {
        if (!co_await answers(sp.port, limit)) continue;
        DbSuggestion s;
        s.id = fmt::format("service:{}", sp.port);
        s.source = SuggestionSource::Service;
        s.host = "localhost";
        s.port = sp.port;
        s.driver = sp.driver;
        std::error_code ec;
        // The error_code overload keeps an unreadable path from throwing; it then counts as
        // absent.
        bool app = sp.driver == Driver::postgres && fs::exists(postgres_app, ec);
        s.from = app ? "Postgres.app" : "Homebrew service";
        if (sp.driver == Driver::postgres) {
            s.name = "postgres";
            s.user = user;
            // PostgreSQL clients use the role's name as the database by default, and this does the
            // same; "postgres" stands in when USER gives nothing.
            s.database = user.value_or("postgres");
        } else {
            s.name = "mysql";
            s.user = "root";
        }
        found.push_back(std::move(s));
    }
    co_return found;
}

// A probe that throws yields nothing, like one that finds nothing.
asio::awaitable<std::vector<DbSuggestion>> or_nothing(asio::awaitable<std::vector<DbSuggestion>> probe) {
    // The && in discover_databases cancels the other probe when one throws. Catching here lets the
    // service results survive a failure in the Docker probe, and the reverse.
    try {
        co_return co_await std::move(probe);
    } catch (const std::exception&) {
        co_return std::vector<DbSuggestion>{};
    }
}

}  // namespace

std::string_view suggestion_source_name(SuggestionSource source) {
    switch (source) {
        case SuggestionSource::Env:
            return "env";
        case SuggestionSource::Docker:
            return "docker";
        case SuggestionSource::Service:
            return "service";
    }
    // Reached only by a value outside the enumerators.
    return "env";
}

std::optional<std::pair<std::string, std::string>> next_database_url_line(std::string_view line) {
    line = util::trim(line);
    if (line.starts_with("export ")) line.remove_prefix(7);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = util::trim(line.substr(0, eq));
    if (key.empty() || key.starts_with('#') || !is_database_url_key(key)) return std::nullopt;
    std::string_view value = util::trim(line.substr(eq + 1));
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing one.
    bool quoted = value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                                        (value.front() == '\'' && value.back() == '\''));
    if (quoted) {
        value = value.substr(1, value.size() - 2);
    } else {
        // Only a "#" after a space starts a comment, so one inside the URL is kept.
        value = util::trim(value.substr(0, value.find(" #")));
    }
    return std::pair{std::string(key), std::string(value)};
}

// A key set twice gives two pairs, in the order of the lines.
std::vector<std::pair<std::string, std::string>> database_url_lines(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto line : split_lines(text))
        if (auto pair = next_database_url_line(line)) pairs.push_back(std::move(*pair));
    return pairs;
}

std::vector<DbSuggestion> env_file_databases(const fs::path& folder) {
    std::vector<DbSuggestion> found;
    for (const char* file : kEnvFiles) {
        auto text = util::read_file(folder / file);
        // A missing or unreadable file, or one that is not UTF-8, is passed over and the others
        // still count.
        if (!text || !util::is_valid_utf8(*text)) continue;
        for (auto& [key, value] : database_url_lines(*text)) {
            // Passing the folder makes a relative SQLite path start at the project, not at the
            // current directory.
            auto url = parse_database_url(value, folder);
            if (!url) continue;
            DbSuggestion s;
            // File and key together tell apart the same variable set in two files, as
            // "env:.env:DATABASE_URL" and "env:.env.local:DATABASE_URL".
            s.id = fmt::format("env:{}:{}", file, key);
            s.name = suggested_name(url->config.database);
            s.from = fmt::format("{} · {}", file, key);
            s.database = url->config.database;
            s.host = url->config.host;
            s.user = url->config.user;
            s.port = url->config.port;
            s.driver = url->config.driver;
            s.has_password = url->password.has_value();
            s.password = std::move(url->password);
            s.ssl = url->config.ssl;
            s.ignored_options = std::move(url->ignored_options);
            s.source = SuggestionSource::Env;
            found.push_back(std::move(s));
        }
    }
    return found;
}

std::vector<DbSuggestion> parse_docker_ps(std::string_view text) {
    std::vector<DbSuggestion> found;
    for (auto line : split_lines(text)) {
        // With exceptions turned off, a line that is not JSON comes back discarded and is skipped,
        // the empty last line included.
        auto row = nlohmann::json::parse(line, nullptr, false);
        if (row.is_discarded() || !row.is_object()) continue;
        auto member = [&](const char* key) {
            // A member that is absent or not a string reads as empty text, so a row with an
            // unexpected shape does not throw.
            auto it = row.find(key);
            return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        std::string names = member("Names"), image = member("Image"), ports = member("Ports");
        std::string image_lower = ascii_lower(image);
        std::string_view rest = ports;
        while (true) {
            auto sep = rest.find(", ");
            std::string_view mapping = rest.substr(0, sep);
            // A port that is exposed but not published has no "->" and cannot be reached from the
            // host, so it is passed over.
            if (auto arrow = mapping.find("->"); arrow != std::string_view::npos) {
                std::string_view inside = mapping.substr(arrow + 2);
                // A range or other text that is no single port becomes 0, which matches neither
                // known port; the image name can still decide.
                std::uint16_t container = parse_port(inside.substr(0, inside.find('/'))).value_or(0);
                std::string_view outside = mapping.substr(0, arrow);
                // The last colon is the one before the port: in "[::]:5433" the earlier ones
                // belong to the address.
                if (auto colon = outside.rfind(':'); colon != std::string_view::npos)
                    outside.remove_prefix(colon + 1);
                auto host_port = parse_port(outside);
                std::optional<Driver> kind;
                // Either sign is enough: the port finds a server in an image with another name,
                // and the image finds one that listens on another port. PostgreSQL is tested first
                // and wins when both kinds match.
                if (container == 5432 || image_lower.starts_with("postgres") ||
                    image_lower.find("/postgres") != std::string::npos)
                    kind = Driver::postgres;
                else if (container == 3306 || image_lower.starts_with("mysql") ||
                         image_lower.starts_with("mariadb"))
                    kind = Driver::mysql;
                std::string id = host_port ? fmt::format("docker:{}:{}", names, *host_port) : std::string();
                bool seen = false;
                // Docker lists a port once for IPv4 and once for IPv6. Both mappings give the same
                // id, such as "docker:shop-db-1:5433", and only the first is kept.
                for (const auto& s : found) seen = seen || s.id == id;
                if (host_port && kind && !seen) {
                    DbSuggestion s;
                    s.id = std::move(id);
                    s.name = suggested_name(names);
                    s.from = fmt::format("Docker · {}", image);
                    s.host = "localhost";
                    s.port = *host_port;
                    s.source = SuggestionSource::Docker;
                    s.driver = *kind;
                    if (*kind == Driver::postgres) {
                        s.user = "postgres";
                        s.database = "postgres";
                    } else {
                        s.user = "root";
                    }
                    found.push_back(std::move(s));
                }
            }
            if (sep == std::string_view::npos) break;
            rest.remove_prefix(sep + 2);
        }
    }
    return found;
}

// Makes a short name of ASCII letters, digits, "-" and "_" from a path or a database name:
// "/srv/shop.v2.db" loses its folder and last extension and becomes "shop_v2".
std::string suggested_name(std::string_view text) {
    // The last component as a path reads it: trailing "/" and "/." ignored.
    std::string_view path = text;
    // The size tests keep a lone "/" from being cut down to nothing. "data/shop.db/." is shortened
    // to "data/shop.db", so its name is "shop".
    while (true) {
        if (path.size() > 1 && path.ends_with('/'))
            path.remove_suffix(1);
        else if (path.size() > 2 && path.ends_with("/."))
            path.remove_suffix(2);
        else
            break;
    }
    std::string_view component =
        path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    // Text without a usable last component is taken whole, so ".." becomes "__".
    std::string_view stem = text;
    if (!component.empty() && component != "." && component != "..") {
        auto dot = component.rfind('.');
        // A dot at the front starts a hidden file's name, not an extension: ".shop" keeps its text
        // and becomes "_shop".
        stem = dot == std::string_view::npos || dot == 0 ? component : component.substr(0, dot);
    }
    std::string out;
    for (std::size_t i = 0; i < stem.size();) {
        const char c = stem[i];
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        out.push_back(keep ? c : '_');
        // One "_" a character; a byte that does not start one is one.
        auto ch = util::decode_utf8(stem, i);
        // Moving on by the decoded length gives a two-byte letter one "_"; moving by at least one
        // byte ends the loop on broken UTF-8 too.
        i += ch ? ch->length : 1;
    }
    // Only empty text gets here with nothing to show.
    return out.empty() ? "db" : out;
}

// The password and the ignored options are not carried over; whoever makes a connection from a
// suggestion has to take the password from the suggestion itself.
config::ConnectionConfig suggestion_config(const DbSuggestion& suggestion) {
    config::ConnectionConfig c;
    c.driver = suggestion.driver;
    c.host = suggestion.host;
    c.port = suggestion.port;
    c.user = suggestion.user;
    c.database = suggestion.database;
    c.ssl = suggestion.ssl;
    return c;
}

bool matches_suggestion(const DbSuggestion& suggestion, const config::ConnectionConfig& config) {
    return same_database(suggestion_config(suggestion), config);
}

// Absent host, port and user are written as null, so each key is present in every object. Of the
// password only has_password goes out; keep the text itself out when adding members.
nlohmann::ordered_json suggestion_json(const DbSuggestion& s) {
    auto opt = [](const auto& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr); };
    nlohmann::ordered_json j;
    j["id"] = s.id;
    j["name"] = s.name;
    j["source"] = suggestion_source_name(s.source);
    j["from"] = s.from;
    j["driver"] = sql::driver_name(s.driver);
    j["host"] = opt(s.host);
    j["port"] = opt(s.port);
    j["database"] = s.database;
    j["user"] = opt(s.user);
    j["has_password"] = s.has_password;
    return j;
}

// The parameters are taken by value because the coroutine may still be suspended after the
// caller's own objects are gone.
asio::awaitable<std::vector<DbSuggestion>> discover_databases(
    fs::path folder, std::vector<config::ConnectionConfig> connections, DiscoveryOptions options) {
    using namespace asio::experimental::awaitable_operators;
    // The files are read before the first suspension, so this part blocks the thread that runs the
    // coroutine.
    auto env = env_file_databases(folder);
    // Both probes share the waiting time, so the whole takes about as long as the slower one.
    auto [docker, services] = co_await (
        or_nothing(docker_probe(options.docker_timeout)) &&
        or_nothing(service_probe(options.service_ports, options.connect_timeout, options.postgres_app)));
    std::vector<DbSuggestion> result;
    // The order matters to dropped: a container published on 5432 is kept first, and the service
    // probe's answer on 5432 is then recognized as the same server.
    for (auto* list : {&env, &docker, &services})
        for (auto& candidate : *list)
            if (!dropped(candidate, result, connections)) result.push_back(std::move(candidate));
    co_return result;
}

}  // namespace trelvin::db
