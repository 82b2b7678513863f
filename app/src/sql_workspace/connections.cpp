/*
 * Lists, opens, closes and removes saved connections and keeps the running state in line with the
 * store. Two shared objects matter: the connection table, which holds the live handles, and the
 * current configuration, which holds the settings. reload_connections replaces both, carrying over
 * the handles of unchanged connections. Edits of the stores are serialised by edit_lock and
 * reloads by a separate mutex; remove_connection releases the first before the reload takes the
 * second.
 */
#include "sql_workspace/connections.hpp"

#include <memory>
#include <utility>

#include "async/mutex.hpp"
#include "config/connection_store.hpp"
#include "config/load.hpp"

namespace trelvin::app::sql_workspace {

namespace asio = boost::asio;

namespace {

// no_tls compares the start of the error text with these words, so they must stay equal to the
// wording of the opener's error.
constexpr std::string_view kNoTls = "The server does not offer TLS";

std::string_view state_word(db::ConnectionState::Kind kind) {
    switch (kind) {
        case db::ConnectionState::Kind::NotConnected:
            return "not_connected";
        case db::ConnectionState::Kind::Connecting:
            return "connecting";
        case db::ConnectionState::Kind::Connected:
            return "connected";
        case db::ConnectionState::Kind::Failed:
            return "failed";
    }
    // Reached only for a value outside the enumerators; the switch has no default, so a compiler
    // can warn about a new state left unhandled.
    return "not_connected";
}

// Copying keeps the read lock short: callers can await or look at states afterwards without
// holding up a reload that wants to write.
asio::awaitable<db::ConnectionTable> table_copy(SqlServices& services) {
    auto held = co_await services.connections->read();
    co_return *held;
}

// Overlapping reloads would otherwise be free to install the older load last.
async::Mutex& reload_mutex() {
    // A function-local static is initialised once, even with several threads, and gives the whole
    // process the same mutex.
    static async::Mutex mutex;
    return mutex;
}

}  // namespace

// The lock lasts as long as the returned guard, so callers keep it in an inner block that ends
// before they reload.
asio::awaitable<async::Mutex::Guard> edit_lock() {
    static async::Mutex mutex;
    co_return co_await mutex.lock();
}

bool no_tls(std::string_view error) { return error.starts_with(kNoTls); }

ConnectionRow connection_row(const std::string& name, const config::ConnectionConfig& config,
                             const db::ConnectionState& state) {
    ConnectionRow row;
    row.name = name;
    row.driver = config.driver;
    row.read_only = config.read_only;
    row.state = state_word(state.kind);
    // The error text is copied only for a failed connection; in the other states error stays null
    // and no_tls false.
    if (state.kind == db::ConnectionState::Kind::Failed) {
        row.error = state.error;
        row.no_tls = no_tls(state.error);
    }
    return row;
}

json::ordered_json connection_row_json(const ConnectionRow& row) {
    json::ordered_json out = json::ordered_json::object();
    out["name"] = row.name;
    out["driver"] = sql::driver_name(row.driver);
    out["read_only"] = row.read_only;
    out["state"] = row.state;
    out["error"] = row.error ? json::ordered_json(*row.error) : json::ordered_json(nullptr);
    out["no_tls"] = row.no_tls;
    return out;
}

asio::awaitable<std::expected<db::Connection, std::string>> find_connection_handle(SqlServices& services,
                                                                                   std::string name) {
    auto table = co_await table_copy(services);
    auto it = table.find(name);
    if (it == table.end()) co_return std::unexpected(name + " is not a configured connection");
    co_return it->second;
}

// Loads from disk first and returns on failure before anything shared is touched. The new table is
// then built complete, given the handles worth keeping, and installed ahead of the configuration.
asio::awaitable<std::expected<void, std::string>> reload_connections(SqlServices& services,
                                                                     std::optional<std::string> renewed) {
    // Held to the end of the function, so load, comparison and installation of one reload are
    // never interleaved with another.
    auto serial = co_await reload_mutex().lock();
    auto load = [secrets = services.secrets] { return config::load_config_with_connections(*secrets); };
    auto loaded = co_await services.runtime->run_blocking(std::move(load));
    if (!loaded) co_return std::unexpected(loaded.error().message());
    auto config = std::make_shared<const config::Config>(std::move(*loaded));
    auto previous_config = co_await services.config->current();
    auto previous_table = co_await table_copy(services);

    auto table = db::build_connection_table(*services.runtime, config->connections, services.connection_env);
    // If "shop" changed its port and "logs" is untouched, "logs" gets its previous handle back and
    // "shop" keeps the new one. A name missing from the previous configuration keeps its new
    // handle too.
    for (auto& [name, entry] : table) {
        if (renewed && *renewed == name) continue;
        auto before = previous_config->connections.find(name);
        if (before == previous_config->connections.end() || before->second != config->connections.at(name))
            continue;
        if (auto kept = previous_table.find(name); kept != previous_table.end()) entry = kept->second;
    }
    {
        // The swap leaves the old table in the local variable, so it is destroyed after the write
        // lock is released.
        auto held = co_await services.connections->write();
        std::swap(*held, table);
    }
    co_await services.config->replace(std::move(config));
    co_return std::expected<void, std::string>{};
}

asio::awaitable<Answer> connections(SqlServices& services) {
    auto table = co_await table_copy(services);
    auto config = co_await services.config->current();
    json::ordered_json rows = json::ordered_json::array();
    for (const auto& [name, connection] : config->connections) {
        auto it = table.find(name);
        // Table and configuration are fetched one after the other, so a reload in between can
        // leave a name without an entry; it is then listed as not connected.
        auto now = it == table.end() ? db::ConnectionState{} : db::connection_state(*it->second.handle);
        rows.push_back(connection_row_json(connection_row(name, connection, now)));
    }
    co_return rows;
}

asio::awaitable<Answer> connect_database(SqlServices& services, std::string name) {
    auto found = co_await find_connection_handle(services, std::move(name));
    auto connection = CO_TRY(std::move(found));
    auto opened = co_await db::connect(connection.handle);
    if (!opened) {
        const auto& e = opened.error();
        // A database error answers its bare text, other kinds their full message.
        co_return std::unexpected(e.kind() == CoreError::Kind::Database ? e.text() : e.message());
    }
    co_return json::ordered_json(nullptr);
}

asio::awaitable<Answer> disconnect_database(SqlServices& services, std::string name) {
    auto found = co_await find_connection_handle(services, std::move(name));
    auto connection = CO_TRY(std::move(found));
    // Copied before the connection is moved into disconnect, because its state is still looked at
    // afterwards.
    auto handle = connection.handle;
    co_await db::disconnect(std::move(connection));
    // A handle without an open pool (a failed one included) is marked closed too.
    if (db::connection_state(*handle).kind != db::ConnectionState::Kind::NotConnected)
        db::set_connection_state(*handle, db::ConnectionState{});
    co_return json::ordered_json(nullptr);
}

asio::awaitable<Answer> remove_connection(SqlServices& services, std::string name) {
    {
        auto edit = co_await edit_lock();
        // Whether the connection was saved has to be found out before it is deleted. If loading
        // the store fails, nothing is removed.
        auto job = [secrets = services.secrets, name]() -> Result<void> {
            // Only a saved connection owns the secret entry under its name.
            auto saved = TRY(config::load_connections(*secrets));
            TRY_VOID(config::delete_connection(*secrets, name));
            if (saved.contains(name)) TRY_VOID(secrets->remove(name));
            return {};
        };
        auto removed = co_await services.runtime->run_blocking(std::move(job));
        if (!removed) co_return std::unexpected(removed.error().message());
    }
    // The removed name is absent from the loaded configuration, so the new table has no entry for
    // it; the others keep their handles.
    auto reloaded = co_await reload_connections(services, std::nullopt);
    CO_TRY_VOID(std::move(reloaded));
    co_return json::ordered_json(nullptr);
}

}  // namespace trelvin::app::sql_workspace
