/*
 * Collects the newest adapter versions over the network and keeps them in a JSON file.
 * check_agent_updates walks the managed agents, asks npm through npm_latest as it goes and sets
 * the others aside for a single registry request; only then does it load the saved record, replace
 * its results and save it. checked_text and read_value are the two directions of the same JSON
 * form, so a field changed in one must be changed in the other.
 */
#include "roster/update_check.hpp"

#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "agents/versions.hpp"
#include "error/error.hpp"
#include "http/client.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "paths/paths.hpp"
#include "roster/packages.hpp"
#include "util/fs.hpp"

namespace trelvin::app::roster {

namespace fs = std::filesystem;

namespace {

// A package's "latest" document is a few kilobytes; nothing near this.
constexpr std::size_t kMaxNpmAnswer = std::size_t{4} << 20;

json::ReadResult<void> read_value(const json::Node& node, Checked& out) {
    return json::read_record(
        node, "struct Checked",
        {json::required("checked_at", out.checked_at), json::required("latest", out.latest),
         json::optional("error", out.error), json::optional("auto", out.auto_update)});
}

// The newest version npm names for the package. The status is not looked
// at: a 404 body without "version" says as much as the status would.
boost::asio::awaitable<Result<std::string>> npm_latest(const RosterServices& services,
                                                       const std::string& package) {
    http::Client client;
    http::Request request;
    request.url = services.npm_base + package + "/latest";
    // The registry's limits hold for npm too, so a stalled answer ends as an error and the walk
    // goes on to the next agent.
    request.connect_timeout = services.requests.connect_timeout;
    request.low_speed = services.requests.low_speed;
    auto response = co_await client.send(std::move(request));
    if (!response)
        co_return std::unexpected(
            CoreError::provider("could not reach npm for " + package + ": " + response.error().text()));
    auto unreadable = [&](const std::string& why) {
        return CoreError::provider("npm sent something unreadable for " + package + ": " + why);
    };
    auto body = co_await response->read_all(kMaxNpmAnswer);
    if (!body) co_return std::unexpected(unreadable(body.error().text()));
    // Of a name given twice the last value counts, so a repeated field does not cost the whole
    // answer.
    auto value = json::read(*body, {.duplicates = json::Duplicates::KeepLast});
    if (!value) co_return std::unexpected(unreadable(value.error().message()));
    auto version = agents::read_version_field(*value);
    if (!version) co_return std::unexpected(CoreError::provider("npm names no version for " + package));
    co_return std::move(*version);
}

}  // namespace

fs::path updates_file() { return paths::data_dir() / "agents" / "updates.json"; }

std::string checked_text(const Checked& checked) {
    // The ordered object writes its fields in the order they are set here, and the map below gives
    // its keys ascending, so equal records give equal text.
    json::ordered_json out = json::ordered_json::object();
    out["checked_at"] = checked.checked_at;
    json::ordered_json latest = json::ordered_json::object();
    for (const auto& [key, version] : checked.latest) latest[key] = version;
    out["latest"] = std::move(latest);
    out["error"] = json::or_null(checked.error);
    out["auto"] = checked.auto_update;
    // Error texts carry what servers sent; a byte that is not UTF-8 becomes
    // a replacement character rather than losing the record.
    return out.dump(-1, ' ', false, json::ordered_json::error_handler_t::replace);
}

Checked load_update_check() {
    auto text = util::read_regular_file(updates_file(), util::kMaxStateFileBytes, util::FinalLink::Follow);
    if (!text) return {};
    auto doc = json::read_document(*text);
    if (!doc) return {};
    Checked checked;
    // A failure returns a fresh record rather than checked, so fields filled before the error
    // never get out.
    if (!read_value(doc->root(), checked)) return {};
    return checked;
}

std::expected<void, std::string> save_update_check(const Checked& checked) {
    const fs::path file = updates_file();
    std::error_code ec;
    // A folder that already exists is no error here; only a real failure sets ec.
    fs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(CoreError::io(ec).io_error().message());
    auto written = util::write_atomic_with_mode(file, checked_text(checked), 0644);
    if (!written) {
        const CoreError& error = written.error();
        // An Io error gives the system's message alone; other kinds have no such part and give
        // their own message.
        return std::unexpected(error.kind() == CoreError::Kind::Io ? error.io_error().message()
                                                                   : error.message());
    }
    return {};
}

std::uint64_t now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A negative count cast to unsigned would become a huge time, and a later check would then not
    // seem due.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

boost::asio::awaitable<std::expected<void, std::string>> check_agent_updates(RosterServices& services) {
    const std::shared_ptr<const config::Config> config = co_await services.config->current();
    // npm_latest holds a reference to a package name inside this vector while it is suspended, so
    // the vector must live through the whole loop.
    const std::vector<ManagedAgent> agents = managed_agents(*config, Walk::Check);

    std::map<std::string, std::string> found;
    std::vector<std::string> errors;
    std::vector<std::pair<std::string, std::string>> listed;  // key, registry id
    for (const ManagedAgent& agent : agents) {
        if (const Npm* npm = std::get_if<Npm>(&agent.package)) {
            // A failure is noted and the walk goes on. The agent then has no entry in found, and
            // since latest is replaced whole, its version from an earlier check goes as well.
            auto version = co_await npm_latest(services, npm->package);
            if (version)
                found[agent.key] = std::move(*version);
            else
                errors.push_back(version.error().message());
        } else if (const Registry* registry = std::get_if<Registry>(&agent.package)) {
            listed.emplace_back(agent.key, registry->id);
        } else {
            // A configured agent has no registry id of its own, so its key is looked up as the id.
            listed.emplace_back(agent.key, agent.key);
        }
    }
    if (!listed.empty()) {
        auto versions = co_await agents::registry_version(services.requests);
        if (!versions) {
            errors.push_back(versions.error().message());
        } else {
            for (const auto& [key, id] : listed) {
                auto it = versions->find(id);
                // An id the registry does not list, or a version is_version refuses, leaves the
                // agent out of found without adding an error.
                if (it != versions->end() && agents::is_version(it->second)) found[key] = it->second;
            }
        }
    }

    // Loaded after the requests, not before, so that an automatic-update choice saved while they
    // ran is kept. Nothing suspends between this load and the save below.
    Checked checked = load_update_check();
    checked.checked_at = now_ms();
    checked.latest = std::move(found);
    // npm errors come first in walk order and the registry's last, so if two packages and the
    // registry fail, the first package's text is the one kept.
    checked.error = errors.empty() ? std::nullopt : std::optional<std::string>(std::move(errors.front()));
    co_return save_update_check(checked);
}

}  // namespace trelvin::app::roster
