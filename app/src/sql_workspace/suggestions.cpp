/*
 * Lists the databases discovered for a space, saves one of them as a connection, or hides one.
 * Nothing is remembered between listing and adding: the add runs the discovery again and looks the
 * id up in the fresh result. Hidden ids live in the copy settings under the text of the space's
 * path, so listing and dismissing must build that key the same way. Work on the copy settings and
 * the secret store goes through run_blocking, and the coroutine waits for it.
 */
#include "sql_workspace/suggestions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "config/connection_store.hpp"
#include "sql_workspace/connection_form.hpp"
#include "sql_workspace/copy_jobs.hpp"
#include "util/notices.hpp"
#include "util/text.hpp"

namespace trelvin::app::sql_workspace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::ordered_json;

namespace {

// An Io error is told by its underlying I/O message alone; other kinds use their own message.
std::string file_error_text(const CoreError& e) {
    return e.kind() == CoreError::Kind::Io ? e.io_error().message() : e.message();
}

// Copies the map's values out of the configuration in force and drops the names they are keyed by.
asio::awaitable<std::vector<config::ConnectionConfig>> configured(SqlServices& services) {
    auto config = co_await services.config->current();
    std::vector<config::ConnectionConfig> out;
    for (const auto& [name, c] : config->connections) out.push_back(c);
    co_return out;
}

}  // namespace

// One object for the whole process, so a change made through the reference applies to later
// listings and adds alike.
db::DiscoveryOptions& discovery_options() {
    static db::DiscoveryOptions options;
    return options;
}

std::string free_connection_name(const std::string& name,
                                 const std::function<bool(const std::string&)>& taken) {
    // Suffixed candidates pass through both checks as well, since name_2 can be taken just as the
    // bare name can.
    auto refused = [&](const std::string& n) {
        return taken(n) || std::find(kStoreOwnNames.begin(), kStoreOwnNames.end(), n) != kStoreOwnNames.end();
    };
    if (!refused(name)) return name;
    // The number follows the original name: with app and app_2 taken the answer is app_3, not
    // app_2_2.
    for (std::size_t n = 2;; ++n) {
        std::string candidate = name + "_" + std::to_string(n);
        if (!refused(candidate)) return candidate;
    }
}

asio::awaitable<Answer> db_suggestions(SqlServices& services, std::string path) {
    const fs::path space = co_await space_of(fs::path(path));
    auto connections = co_await configured(services);
    auto load = [] { return db::load_copy_settings(); };
    const db::CopySettings settings = co_await services.runtime->run_blocking(std::move(load));
    std::set<std::string> dismissed;
    // A space where nothing was dismissed has no entry, which leaves the set empty and lists
    // everything found.
    if (auto it = settings.dismissed.find(util::from_utf8_lossy(space.string()));
        it != settings.dismissed.end())
        dismissed = it->second;
    auto found = co_await db::discover_databases(space, std::move(connections), discovery_options());
    ordered_json out = ordered_json::array();
    for (const auto& s : found)
        if (!dismissed.contains(s.id)) out.push_back(db::suggestion_json(s));
    co_return out;
}

asio::awaitable<Answer> add_suggestion(SqlServices& services, std::string path, std::string id) {
    const fs::path space = co_await space_of(fs::path(path));
    auto snapshot = co_await services.config->current();
    auto found = co_await db::discover_databases(space, {}, discovery_options());
    auto it = std::find_if(found.begin(), found.end(), [&](const db::DbSuggestion& s) { return s.id == id; });
    if (it == found.end()) co_return std::unexpected(std::string("That suggestion is gone."));
    const db::DbSuggestion suggestion = *it;

    std::string name;
    {
        // Under the connection store's edit lock, and against the saved
        // connections too: two adds at once never take one name.
        auto edit = co_await edit_lock();
        // The captures refer to this coroutine's frame, which holds because the job is awaited
        // before the block ends. The snapshot was taken before the lock, so the saved connections
        // are read here, under it, to see an add that finished in between.
        auto job = [&]() -> std::expected<std::string, std::string> {
            auto& secrets = *services.secrets;
            auto saved = config::load_connections(secrets);
            if (!saved) return std::unexpected(saved.error().message());
            std::string chosen = free_connection_name(suggestion.name, [&](const std::string& n) {
                return snapshot->connections.contains(n) || saved->contains(n);
            });
            // The password goes in first, so when storing it fails no connection has been saved.
            if (suggestion.password)
                if (auto put = secrets.set(chosen, *suggestion.password); !put)
                    return std::unexpected(put.error().message());
            if (auto put = config::save_connection(secrets, chosen, db::suggestion_config(suggestion)); !put)
                return std::unexpected(put.error().message());
            return chosen;
        };
        auto stored = co_await services.runtime->run_blocking(std::move(job));
        name = CO_TRY(std::move(stored));
    }
    // Recorded under the chosen name, which can carry a suffix the suggestion's own name lacks.
    if (suggestion.source == db::SuggestionSource::Env) {
        auto record = [name] {
            return db::edit_copy_settings([&](db::CopySettings& s) {
                s.from_env.insert(name);
                return true;
            });
        };
        auto recorded = co_await services.runtime->run_blocking(std::move(record));
        if (!recorded) co_return std::unexpected(file_error_text(recorded.error()));
    }
    if (!suggestion.ignored_options.empty()) {
        std::string names;
        // Options a and b come out as "a, b": the separator is left off while the text is still
        // empty.
        for (const auto& option : suggestion.ignored_options) names += (names.empty() ? "" : ", ") + option;
        util::tell_person(
            "suggestion-options:" + name,
            fmt::format("The connection {} was added without these options of its URL: {}.", name, names));
    }
    auto reloaded = co_await reload_connections(services, std::nullopt);
    CO_TRY_VOID(std::move(reloaded));
    // The caller learns the name from this answer, as it may not be the one that was listed.
    co_return ordered_json(name);
}

asio::awaitable<Answer> dismiss_suggestion(SqlServices& services, std::string path, std::string id) {
    const fs::path root = co_await space_of(fs::path(path));
    const std::string space = util::from_utf8_lossy(root.string());
    auto job = [space, id] {
        return db::edit_copy_settings([&](db::CopySettings& s) {
            // Indexing creates the space's set on its first dismissal; dismissing the same id
            // again changes nothing.
            s.dismissed[space].insert(id);
            return true;
        });
    };
    auto done = co_await services.runtime->run_blocking(std::move(job));
    if (!done) co_return std::unexpected(file_error_text(done.error()));
    co_return ordered_json(nullptr);
}

}  // namespace trelvin::app::sql_workspace
