/*
 * Loads the settings together with the encrypted connections, and moves connections still in plain
 * text in config.toml into the store. The store is written before [connections] is cut from the
 * file, so a failure in between leaves the records in both places rather than in neither. load()
 * does this work for both public loaders: load_config_with_connections() passes on any failure,
 * while load_config() falls back to the file alone when only a later step failed.
 */
#include "config/load.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/connection_store.hpp"
#include "error/try.hpp"
#include "secrets/sealed_file.hpp"
#include "toml/document.hpp"
#include "toml/file_edit.hpp"
#include "util/notices.hpp"
#include "util/text.hpp"

namespace trelvin::config {
namespace {

// The words "Connections are stored encrypted" have to stay: remove_plain_connections() looks for
// them, in lower case, to avoid adding the notice twice.
constexpr std::string_view kStoredNotice =
    "\n# Connections are stored encrypted in connections.enc.\n"
    "# Add or edit them in the app, or with `trelvin add-connection`.\n";

// Takes the [connections] table out of config.toml, under the edit lock so
// that no other edit of the file runs in between.
Result<void> remove_plain_connections() {
    const std::filesystem::path path = config_file();
    // The file is read again under the lock instead of reusing what load() read, so an edit made
    // since then is kept.
    auto lock = toml::lock_edits();
    auto text = toml::read_text(path);
    if (!text) return {};
    auto doc = toml::Document::parse(*text);
    if (!doc) return std::unexpected(toml::invalid_toml(path, doc.error()));
    // Without a [connections] table there is nothing to change, and the file is not written.
    if (!doc->remove({"connections"})) return {};
    std::string out = doc->render();
    if (util::to_lower(out).find("connections are stored encrypted") == std::string::npos)
        out += kStoredNotice;
    return toml::write_back(path, out);
}

// The load, telling a failure of config.toml itself from any later one.
struct Loaded {
    Result<Config> config;
    // Set only when load_config_file() failed, where reading the file a second time would be no
    // way out.
    bool file_failed = false;
};

Loaded load(secrets::SecretStore& secrets) {
    auto file = load_config_file();
    if (!file) return {std::move(file), true};
    Config config = std::move(*file);

    // The store's load, merge and write form one change of the store; the
    // edit of config.toml comes after the store's lock is let go.
    auto sealed = secrets::lock_sealed_files();
    auto stored = load_connections(secrets);
    if (!stored) return {std::unexpected(std::move(stored).error())};
    ConnectionMap connections = std::move(*stored);
    std::vector<std::string> moved;
    for (auto& [name, connection] : config.connections) {
        moved.push_back(name);
        // try_emplace leaves a name that is already stored alone, so the encrypted record wins
        // over the plain one. Such a name is still listed as moved, and its plain record goes with
        // the rest.
        connections.try_emplace(name, std::move(connection));
    }
    if (!moved.empty()) {
        if (auto written = write_connections(secrets, connections); !written)
            return {std::unexpected(std::move(written).error())};
    }
    // Let go by hand, not at the end of the scope, so that this lock and the edit lock are not
    // held together.
    sealed.unlock();

    if (!moved.empty()) {
        // After a failure here the next load finds the names already stored, keeps those records
        // and tries the removal again.
        if (auto removed = remove_plain_connections(); !removed)
            return {std::unexpected(std::move(removed).error())};
        std::string names;
        for (const std::string& name : moved) names += (names.empty() ? "" : ", ") + name;
        fmt::print(stderr, "note: moved {} connection(s) into the encrypted store: {}\n", moved.size(),
                   names);
    }
    // The file's own records may have been moved from in the loop above, so the merged map
    // replaces them whole.
    config.connections = std::move(connections);
    return {std::move(config)};
}

}  // namespace

void tell_connections_unavailable(std::string_view why) {
    util::tell_person("stored-connections-unavailable",
                      fmt::format("The database connections saved in Trelvin ({}) are not available in this "
                                  "run ({}); only those of config.toml are in force.",
                                  connections_file().filename().string(), why),
                      connections_file().string());
}

Result<Config> load_config_with_connections(secrets::SecretStore& secrets) { return load(secrets).config; }

Result<Config> load_config(secrets::SecretStore& secrets) {
    Loaded loaded = load(secrets);
    // A fault in config.toml is returned as it is; only a failure after that file was read goes on
    // to the warning.
    if (loaded.config || loaded.file_failed) return std::move(loaded.config);
    fmt::print(stderr,
               "warning: stored connections are unavailable: {}\n"
               "         settings still load; connections will be missing.\n",
               loaded.config.error().message());
    tell_connections_unavailable(loaded.config.error().message());
    // The result of load() holds an error in place of the settings it had read, so the file is
    // read once more; its connections are the plain ones alone.
    return load_config_file();
}

}  // namespace trelvin::config
