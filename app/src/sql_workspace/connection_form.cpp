/*
 * Turns the connection form into stored settings and back. JSON is read into a NewConnection,
 * refused or passed by check_new_connection, and mapped by new_connection_config onto a
 * ConnectionConfig. add_connection writes that config to the connection store and any password to
 * the secret store under the same name, then reloads the running configuration; test_connection
 * probes with the same inputs and saves nothing. A password left blank is taken from the saved
 * connection only while same_server holds. Commands that write take edit_lock first and release it
 * before they reload.
 */
#include "sql_workspace/connection_form.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "config/connection_json.hpp"
#include "config/connection_store.hpp"
#include "config/load.hpp"
#include "db/open_database.hpp"
#include "db/tunnel.hpp"
#include "json/record.hpp"
#include "util/text.hpp"

namespace trelvin::app::sql_workspace {

namespace asio = boost::asio;
using json::or_null;

namespace {

// The answer of both saving and testing when a blank password would otherwise mean using the
// stored one for other server settings.
constexpr std::string_view kServerChanged = "The server changed: type the password again.";

// Blank text counts as absent: a field holding only spaces becomes none, and " db1 " becomes
// "db1".
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto t = util::trim(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Plain ASCII ranges: the bytes of an accented letter in UTF-8 match none of them, so such a name
// is refused.
bool name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// An empty password means the field was left alone, not that the connection should have none;
// clear_password says that.
bool typed(const std::optional<std::string>& password) { return password && !password->empty(); }

// An empty result means the form creates a connection. Otherwise it is the name being edited,
// which may equal the new name.
std::string original_of(const NewConnection& form) {
    return form.original_name ? std::string(util::trim(*form.original_name)) : std::string();
}

json::ordered_json ssh_json(const std::optional<config::SshConfig>& ssh) {
    if (!ssh) return nullptr;
    json::ordered_json out = json::ordered_json::object();
    out["host"] = ssh->host;
    out["port"] = or_null(ssh->port);
    out["user"] = or_null(ssh->user);
    return out;
}

}  // namespace

json::ReadResult<void> read_value(const json::Node& node, NewConnection& out) {
    constexpr std::size_t kLeast = 8;  // through `password`
    // Only arrays need this check: one of five values is refused with "invalid length 5". The
    // count ends at password, so an array may leave off the last four fields.
    if (node->is_array() && node->size() < kLeast)
        return std::unexpected(node.error(fmt::format(
            "invalid length {}, expected struct NewConnection with {} elements", node->size(), kLeast)));
    // The order of this list is also the order of the values in the array form, so moving an entry
    // changes how arrays are read.
    return json::read_record(
        node, "struct NewConnection",
        {json::required("name", out.name), json::required("driver", out.driver),
         json::optional("host", out.host), json::optional("port", out.port),
         json::required("database", out.database), json::optional("user", out.user),
         json::optional("read_only", out.read_only), json::optional("password", out.password),
         json::optional("clear_password", out.clear_password),
         json::optional("original_name", out.original_name), json::optional("ssh", out.ssh),
         json::optional("ssl", out.ssl)});
}

json::ordered_json write_connection_details(const ConnectionDetails& d) {
    json::ordered_json out = json::ordered_json::object();
    out["name"] = d.name;
    out["driver"] = sql::driver_name(d.driver);
    out["host"] = or_null(d.host);
    out["port"] = or_null(d.port);
    out["database"] = d.database;
    out["user"] = or_null(d.user);
    out["read_only"] = d.read_only;
    out["has_password"] = d.has_password;
    out["ssh"] = ssh_json(d.ssh);
    // Both arms are built as JSON values so that the conditional has a single type.
    out["ssl"] = d.ssl ? json::ordered_json(config::ssl_mode_name(*d.ssl)) : json::ordered_json(nullptr);
    return out;
}

// Texts are trimmed here, so callers compare and store the same form of a value. The password is
// no part of the result; it is handled separately through the secret store.
config::ConnectionConfig new_connection_config(const NewConnection& form) {
    config::ConnectionConfig c;
    c.driver = form.driver;
    c.port = form.port;
    c.read_only = form.read_only;
    c.ssl = form.ssl;
    c.database = std::string(util::trim(form.database));
    c.host = trimmed_or_none(form.host);
    c.user = trimmed_or_none(form.user);
    // An ssh block with a blank host yields no SSH hop at all, whatever its port and user hold.
    if (form.ssh) {
        auto host = util::trim(form.ssh->host);
        if (!host.empty())
            c.ssh = config::SshConfig{std::string(host), form.ssh->port, trimmed_or_none(form.ssh->user)};
    }
    return c;
}

// The checks run in a fixed order and the first refusal wins: name, database, then SSH. The name
// is tested after trimming, so " shop-db " passes while "shop db" fails on its inner space.
std::optional<std::string> check_new_connection(const NewConnection& form) {
    const auto name = util::trim(form.name);
    if (name.empty()) return "Give the connection a name.";
    for (char c : name)
        if (!name_character(c)) return "Use letters, numbers, dashes, and underscores in the name.";
    if (util::trim(form.database).empty()) {
        switch (form.driver) {
            case sql::Driver::sqlite:
                return "Choose a database file.";
            case sql::Driver::duckdb:
                return "Choose a .duckdb file or a folder of data files.";
            default:
                return "Enter a database name.";
        }
    }
    // The SSH checks work on the mapped config, so an ssh block with a blank host is already gone
    // and does not get a file database refused.
    const auto config = new_connection_config(form);
    if (!config.ssh) return std::nullopt;
    if (config.driver == sql::Driver::sqlite || config.driver == sql::Driver::duckdb)
        return "SQLite and DuckDB read files on this computer; they have no SSH hop.";
    if (auto host = db::check_ssh_word("host", config.ssh->host); !host) return host.error().message();
    if (config.ssh->user)
        if (auto user = db::check_ssh_word("user", *config.ssh->user); !user) return user.error().message();
    return std::nullopt;
}

// The database, read_only and ssl are not compared, so changing them alone keeps the saved
// password usable. An absent port and an explicit 5432 count as different, since the optionals are
// compared as they are.
bool same_server(const std::optional<config::ConnectionConfig>& old, const config::ConnectionConfig& now) {
    if (!old) return false;
    return old->driver == now.driver && old->host == now.host && old->port == now.port &&
           old->user == now.user && old->ssh == now.ssh;
}

// Covers creating, editing in place and renaming, told apart by original_name: empty for a new
// connection, equal to the name for an edit, different for a rename. The answer is JSON null on
// success.
asio::awaitable<Answer> add_connection(SqlServices& services, NewConnection form) {
    if (auto refused = check_new_connection(form)) co_return std::unexpected(std::move(*refused));
    std::string name(util::trim(form.name));
    // Passwords are stored under the connection's name, so this must be settled before anything is
    // written.
    for (auto own : kStoreOwnNames)
        if (name == own)
            co_return std::unexpected(std::string("That name is used by Trelvin itself; choose another."));
    auto config = new_connection_config(form);
    const std::string old = original_of(form);
    {
        // The guard lives until the end of this block, so the check for an existing name and the
        // writes that follow it form one step for other edits.
        auto edit = co_await edit_lock();
        // Capturing by reference relies on this coroutine waiting below for the job's result while
        // form, config, name and old stay in its frame.
        auto job = [&]() -> std::expected<void, std::string> {
            auto& secrets = *services.secrets;
            auto saved = config::load_connections(secrets);
            if (!saved) return std::unexpected(saved.error().message());
            // An edit in place has old equal to name and passes. A new connection has an empty
            // old, so it can never overwrite a saved one.
            if (old != name && saved->contains(name))
                return std::unexpected(fmt::format("A connection named {} already exists.", name));
            const bool renames = !old.empty() && old != name;
            // Only a connection saved under the old name owns a password there.
            auto before = old.empty() ? saved->end() : saved->find(old);
            const bool old_saved = before != saved->end();
            // With a blank password the stored one would carry over to the new settings, which is
            // allowed only for the same server and user.
            if (!old.empty() && !typed(form.password) && !form.clear_password && old_saved &&
                !same_server(before->second, config))
                return std::unexpected(std::string(kServerChanged));
            // The old password is read before the first write, so a failure to read it leaves both
            // stores as they were.
            std::optional<std::string> moved;
            if (renames && old_saved) {
                auto read = secrets.get(old);
                if (!read) return std::unexpected(read.error().message());
                moved = std::move(*read);
            }
            // A typed password wins over clear_password. If no branch applies, the result keeps
            // its default, success, and the secret store is not touched: an edit in place keeps
            // its password, and a rename without one moves nothing.
            Result<void> password;
            if (typed(form.password))
                password = secrets.set(name, *form.password);
            else if (form.clear_password)
                password = secrets.remove(name);
            else if (moved)
                password = secrets.set(name, *moved);
            if (!password) return std::unexpected(password.error().message());
            // Renaming "shop" to "shop2" with a blank password has by now copied the secret to
            // "shop2"; next the connection and the secret under "shop" go, and the config is saved
            // as "shop2".
            if (renames) {
                if (auto gone = config::delete_connection(secrets, old); !gone)
                    return std::unexpected(gone.error().message());
                if (old_saved)
                    if (auto gone = secrets.remove(old); !gone)
                        return std::unexpected(gone.error().message());
            }
            if (auto put = config::save_connection(secrets, name, config); !put)
                return std::unexpected(put.error().message());
            return {};
        };
        auto stored = co_await services.runtime->run_blocking(std::move(job));
        CO_TRY_VOID(std::move(stored));
    }
    // The name is passed as renewed because a new password does not show in the config; without it
    // the reload could keep a handle made with the old password.
    auto reloaded = co_await reload_connections(services, name);
    CO_TRY_VOID(std::move(reloaded));
    co_return json::ordered_json(nullptr);
}

// Probes the form as typed without writing to either store. The password is the typed one, none if
// it is cleared or the connection is new, and otherwise the one saved under the original name.
asio::awaitable<Answer> test_connection(SqlServices& services, NewConnection form) {
    if (auto refused = check_new_connection(form)) co_return std::unexpected(std::move(*refused));
    auto config = new_connection_config(form);
    std::optional<std::string> password;
    const std::string old = original_of(form);
    if (typed(form.password)) {
        password = form.password;
    } else if (!form.clear_password && !old.empty()) {
        auto live = co_await services.config->current();
        auto saved = live->connections.find(old);
        // Unlike in add_connection, an original name that is not in the live configuration is
        // refused here too, as no saved settings vouch for its password.
        if (saved == live->connections.end() || !same_server(saved->second, config))
            co_return std::unexpected(std::string(kServerChanged));
        auto job = [secrets = services.secrets, old] { return secrets->get(old); };
        auto read = co_await services.runtime->run_blocking(std::move(job));
        if (!read) co_return std::unexpected(read.error().message());
        password = std::move(*read);
    }
    auto settings = db::probe_settings();
    // The probe gets the tunnel setting that the application's own connections are opened with.
    settings.tunnel = services.connection_env.open.tunnel;
    auto probed =
        co_await db::probe_connection(*services.runtime, std::move(config), std::move(password), settings);
    if (!probed) co_return std::unexpected(probed.error().message());
    co_return json::ordered_json(nullptr);
}

// Answers the settings for the form, with has_password in place of the password itself. Both the
// iterator and the reference taken from it point into the snapshot held by live, which must stay
// in scope until the answer is built.
asio::awaitable<Answer> connection_details(SqlServices& services, std::string name) {
    auto live = co_await services.config->current();
    auto saved = live->connections.find(name);
    if (saved == live->connections.end()) co_return std::unexpected(name + " is not a local connection");
    auto job = [secrets = services.secrets, name]() -> Result<bool> {
        auto read = secrets->get(name);
        if (!read) return std::unexpected(read.error());
        return read->has_value();
    };
    auto has = co_await services.runtime->run_blocking(std::move(job));
    if (!has) co_return std::unexpected(has.error().message());
    const auto& c = saved->second;
    co_return write_connection_details(ConnectionDetails{name, c.driver, c.host, c.port, c.database, c.user,
                                                         c.read_only, *has, c.ssh, c.ssl});
}

// Changes only the ssl mode of a saved connection. The config is loaded afresh under the edit lock
// rather than taken from the running one, so an edit stored just before is not overwritten.
asio::awaitable<Answer> allow_plaintext(SqlServices& services, std::string name) {
    {
        auto edit = co_await edit_lock();
        auto job = [&]() -> std::expected<void, std::string> {
            auto loaded = config::load_config_with_connections(*services.secrets);
            if (!loaded) return std::unexpected(loaded.error().message());
            auto saved = loaded->connections.find(name);
            if (saved == loaded->connections.end()) return std::unexpected(name + " is not a connection");
            saved->second.ssl = config::SslMode::Prefer;
            if (auto put = config::save_connection(*services.secrets, name, saved->second); !put)
                return std::unexpected(put.error().message());
            return {};
        };
        auto stored = co_await services.runtime->run_blocking(std::move(job));
        CO_TRY_VOID(std::move(stored));
    }
    // No name is renewed here: the password is the same, and a changed ssl mode is itself a
    // changed setting.
    auto reloaded = co_await reload_connections(services, std::nullopt);
    CO_TRY_VOID(std::move(reloaded));
    co_return json::ordered_json(nullptr);
}

}  // namespace trelvin::app::sql_workspace
