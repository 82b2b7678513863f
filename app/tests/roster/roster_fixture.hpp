/*
 * Builds a throwaway home on disk and two local HTTP servers, so that roster code runs against
 * real files and real requests without leaving the machine. RosterHome writes installs in the
 * layouts the roster looks for and holds the services object that tests hand to the code under
 * test. RosterRegistries answers version questions from two maps that a test fills. The two meet
 * in point_at, which copies the server addresses into the services; until it is called, or the
 * addresses are set by hand, the servers are not asked. configure replaces the config inside the
 * same services object, so a config fetched earlier does not follow the change.
 */
#pragma once
// A private home for the agent roster: agents pinned or downloaded into the
// data folder as npm and the registry leave them, [acp] entries in
// config.toml, programs on a search path of the test's own, and loopback
// stand-ins for npm and the ACP registry.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "agents/adapter_command.hpp"
#include "agents/builtin_agents.hpp"
#include "agents/pins.hpp"
#include "agents/versions.hpp"
#include "config/config.hpp"
#include "json/value.hpp"
#include "roster/services.hpp"
#include "sessions/config_in_force.hpp"
#include "testing/http_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/test_home.hpp"

namespace trelvin::testing {

namespace roster_fixture {

// Creates the parent folders first, since opening a stream does not, and truncates, so writing a
// path twice leaves just the later text.
inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace roster_fixture

// npm's answers for GET /<package>/latest from a map, and the registry
// document from a list of (id, version); anything else 404.
class RosterRegistries {
public:
    // Both handlers capture this and take the lock for each request, so a test may change versions
    // between or during requests. The mutex member keeps the object from being copied or moved,
    // which would leave the captured pointer behind.
    RosterRegistries() {
        npm_.set_handler([this](const RecordedRequest& r) {
            std::lock_guard lock(mutex_);
            for (const auto& [package, version] : npm_versions_)
                if (r.target == "/" + package + "/latest")
                    return ScriptedResponse::json(
                        200, json::ordered_json{{"name", package}, {"version", version}}.dump());
            // The whole document, as npm itself asks for it (a scope's slash
            // escaped).
            for (const auto& [package, version] : npm_versions_) {
                // Two spellings of the same package are accepted. "@github/copilot" is also
                // matched as "@github%2fcopilot"; a name without a scope has no slash, so both
                // spellings are equal.
                std::string escaped = package;
                if (auto slash = escaped.find('/'); slash != std::string::npos)
                    escaped.replace(slash, 1, "%2f");
                if (r.target == "/" + package || r.target == "/" + escaped) {
                    // The document offers a single version, the one in the map, and tags that same
                    // version as latest. Publishing a newer one through npm() therefore makes the
                    // older one disappear.
                    json::ordered_json manifest{{"name", package}, {"version", version}};
                    return ScriptedResponse::json(200,
                                                  json::ordered_json{{"name", package},
                                                                     {"dist-tags", {{"latest", version}}},
                                                                     {"versions", {{version, manifest}}}}
                                                      .dump());
                }
            }
            return ScriptedResponse::json(404, R"({"error":"Not found"})");
        });
        acp_.set_handler([this](const RecordedRequest& r) {
            std::lock_guard lock(mutex_);
            if (r.target != std::string(agents::kRegistryDocumentPath))
                return ScriptedResponse::text(404, "no such file");
            // Started as an array on purpose: a default value would be null and would stay null in
            // the document when nothing is listed.
            json::ordered_json agents = json::ordered_json::array();
            for (const auto& [id, version] : listed_)
                agents.push_back({{"id", id},
                                  {"name", id},
                                  {"version", version},
                                  {"distribution", {{"npx", {{"package", id + "@" + version}}}}}});
            return ScriptedResponse::json(
                200, json::ordered_json{{"version", "1.0.0"}, {"agents", agents}}.dump());
        });
    }

    // A second call for the same package replaces its version, as list does for an id, so a test
    // can move a version on between checks.
    void npm(std::string package, std::string version) {
        std::lock_guard lock(mutex_);
        npm_versions_[std::move(package)] = std::move(version);
    }
    void list(std::string id, std::string version) {
        std::lock_guard lock(mutex_);
        listed_[std::move(id)] = std::move(version);
    }
    HttpServer& npm_server() { return npm_; }
    HttpServer& acp_server() { return acp_; }
    // Ends in a slash, while acp_base does not: the document path is appended to that one with its
    // own leading slash.
    std::string npm_base() const { return npm_.base_url() + "/"; }
    std::string acp_base() const { return acp_.base_url(); }

private:
    // Guards both maps. The servers are declared after the mutex and the maps, so they are
    // destroyed first and their handlers do not outlive what they read.
    std::mutex mutex_;
    std::map<std::string, std::string> npm_versions_;
    std::map<std::string, std::string> listed_;
    HttpServer npm_;
    HttpServer acp_;
};

class RosterHome {
public:
    // The search path is replaced by this one folder, so an npx or codex installed on the machine
    // cannot change a result. A test that needs a real program has to link it in.
    RosterHome() : bin_(home_.root() / "bin"), path_("PATH", bin_.string()) {
        std::filesystem::create_directories(bin_);
    }

    const TestHome& home() const { return home_; }
    std::filesystem::path agents_dir() const { return home_.home() / ".local/share/trelvin/agents"; }

    // An executable named `name` on the search path.
    void put_program(const std::string& name) {
        // A script with nothing but its first line: it can be found and started, and exits with
        // success. The mode is set afterwards because a new file is not executable.
        roster_fixture::write_file(bin_ / name, "#!/bin/sh\n");
        ::chmod((bin_ / name).c_str(), 0755);
    }
    // Removing a name that is not there is no error.
    void remove_program(const std::string& name) { std::filesystem::remove(bin_ / name); }

    // A built-in npm agent installed by npm under agents/<key>/<version>
    // and pinned there: node_modules/<package>/package.json, the program a
    // link in node_modules/.bin.
    void pin_npm(const std::string& key, const std::string& version) {
        // The key must be that of a built-in, here and in the two install helpers below, because
        // the result is dereferenced at once.
        const agents::BuiltinAgent* agent = agents::builtin_agent(key);
        const std::string package(agent->package);
        const std::filesystem::path folder = agents_dir() / key;
        const std::filesystem::path modules = folder / version / "node_modules";
        roster_fixture::write_file(modules / package / "package.json",
                                   json::ordered_json{{"name", package}, {"version", version}}.dump());
        roster_fixture::write_file(modules / package / "bin" / "cli.js", "#!/usr/bin/env node\n");
        std::filesystem::create_directories(modules / ".bin");
        // The target is relative to .bin, as npm writes it: for copilot,
        // ../@github/copilot/bin/cli.js leads to node_modules/@github/copilot/bin/cli.js. Pinning
        // the same key and version twice throws, since the link already exists.
        std::filesystem::create_symlink("../" + package + "/bin/cli.js",
                                        modules / ".bin" / std::string(agent->executables.front()));
        // The version folder has a manifest of its own that names the package as a dependency; the
        // pin comes last, once everything it refers to is on disk.
        roster_fixture::write_file(folder / version / "package.json",
                                   json::ordered_json{{"dependencies", {{package, version}}}}.dump());
        (void)agents::pin_agent_version(folder, version);
    }

    // A built-in npm agent installed by `npm install -g`: its program on the
    // search path, a link into the global node_modules.
    void install_globally(const std::string& key, const std::string& version) {
        // Nothing is written under the agents folder and nothing is pinned, so the program on the
        // search path and the package.json behind its link are the sole traces of this install.
        const agents::BuiltinAgent* agent = agents::builtin_agent(key);
        const std::string package(agent->package);
        const std::filesystem::path root = home_.root() / "lib/node_modules" / package;
        roster_fixture::write_file(root / "package.json",
                                   json::ordered_json{{"name", package}, {"version", version}}.dump());
        roster_fixture::write_file(root / "bin" / "cli.js", "#!/usr/bin/env node\n");
        // The link leads with an absolute path from bin into lib/node_modules; following it
        // reaches the package folder that carries the version.
        std::filesystem::create_symlink(root / "bin" / "cli.js",
                                        bin_ / std::string(agent->executables.front()));
    }

    // A downloaded registry agent whose current.json runs a program in its
    // version folder.
    void download(const std::string& key, const std::string& version) {
        const agents::BuiltinAgent* agent = agents::builtin_agent(key);
        const std::filesystem::path program =
            agents_dir() / key / version / std::string(agent->executables.front());
        roster_fixture::write_file(program, "#!/bin/sh\n");
        // The command holds the absolute path of the program in its version folder and is marked
        // installed. Downloading another version of the key rewrites the command file but leaves
        // the earlier version folder in place.
        agents::AdapterCommand command{.program = program.string(), .args = {}, .env = {}, .installed = true};
        roster_fixture::write_file(agents_dir() / key / agents::kCurrentCommandFile,
                                   *agents::adapter_command_text(command));
    }

    // config.toml with this text, in force.
    void configure(const std::string& toml) {
        // The text goes through the file and the real loader, so a test gets the same parsing as
        // the program. Text that does not load throws here, before the services change, and fails
        // the test at its setup.
        roster_fixture::write_file(config::config_file(), toml);
        auto loaded = config::load_config_file();
        if (!loaded) throw std::runtime_error(loaded.error().message());
        services->config = std::make_shared<app::sessions::ConfigInForce>(
            std::make_shared<const config::Config>(std::move(*loaded)));
    }

    // Only the address strings are copied, so the registries must stay alive for as long as
    // requests are made.
    void point_at(const RosterRegistries& registries) {
        services->npm_base = registries.npm_base();
        services->requests.base_url = registries.acp_base();
    }

    // Usable without configure, from the default config and with no events. It is declared before
    // home_ and so built before the home exists; it must not come to depend on a file in it.
    std::shared_ptr<app::roster::RosterServices> services = std::make_shared<app::roster::RosterServices>(
        app::roster::RosterServices{.config = std::make_shared<app::sessions::ConfigInForce>(
                                        std::make_shared<const config::Config>(config::default_config())),
                                    .events = nullptr});

private:
    // The order of these three matters: bin_ is made from home_, and path_ from bin_. Destruction
    // runs the other way, so the search path is let go before the home.
    TestHome home_;
    std::filesystem::path bin_;
    ScopedEnv path_;
};

}  // namespace trelvin::testing
