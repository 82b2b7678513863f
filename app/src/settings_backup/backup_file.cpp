/*
 * Turns settings that were already gathered into one JSON document, and reads single connection
 * entries back. build_settings_backup assembles it: front-end settings are filtered by key, the
 * configuration text is parsed as TOML and reduced to chosen sections, and workflows and schedules
 * go through their share functions. An entry that can't be shared is left out and the rest still
 * goes in. Texts from the front-end settings and the configuration pass through scrub_json_strings
 * last, after the filtering.
 */
#include "settings_backup/backup_file.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <utility>

#include "config/connection_json.hpp"
#include "json/record.hpp"
#include "share_kinds/shared_schedule.hpp"
#include "sharing/scrubber.hpp"
#include "sync/secret_test.hpp"
#include "sync/snapshot.hpp"
#include "tabs/spend_caps.hpp"
#include "util/utf8.hpp"
#include "workflows/host/share.hpp"

namespace trelvin::app::settings_backup {

namespace fs = std::filesystem;
using json::ordered_json;

namespace {

// toml++ refuses deeper documents itself; this only keeps the walk bounded.
constexpr int kMaxTomlDepth = 256;

// One empty list, created on first use and returned by reference, for the sharing functions that
// expect local identifiers.
const std::vector<sharing::LocalIdentifier>& no_local_names() {
    static const std::vector<sharing::LocalIdentifier> none;
    return none;
}

void scrub_in(ordered_json& value, std::string_view home, const sharing::PreparedIdentifiers& names) {
    if (value.is_string()) {
        // The hits are required by the call but not used here; only the cleaned text is kept.
        // Numbers, booleans and null pass through unchanged.
        std::vector<sharing::ScrubHit> hits;
        value = sharing::scrub_shared_text(value.get_ref<const std::string&>(), home, names, hits);
    } else if (value.is_structured()) {
        for (auto& child : value) scrub_in(child, home, names);
    }
}

bool is_appearance_key(std::string_view key) {
    return std::find(kAppearanceKeys.begin(), kAppearanceKeys.end(), key) != kAppearanceKeys.end();
}

// "camPos" out, the last member moved into its place.
void drop_cam_pos(ordered_json& settings) {
    // For {a, camPos, b, c} the result is {a, c, b}: c is written where camPos stood and skipped
    // at its own place. If camPos is itself the last member, the others simply keep their order.
    auto it = settings.find("camPos");
    if (it == settings.end()) return;
    ordered_json out = ordered_json::object();
    const std::string last = std::prev(settings.end()).key();
    for (auto member = settings.begin(); member != settings.end(); ++member) {
        if (member.key() == "camPos") {
            if (last != "camPos") out[last] = settings[last];
        } else if (member.key() != last) {
            out[member.key()] = member.value();
        }
    }
    settings = std::move(out);
}

ordered_json appearance(const ordered_json& ui, std::string_view home) {
    ordered_json out = ordered_json::object();
    if (!ui.is_object()) return out;
    for (auto member = ui.begin(); member != ui.end(); ++member) {
        // The result keeps the order of the incoming object, not that of kAppearanceKeys.
        if (!is_appearance_key(member.key())) continue;
        // Works on a copy, as the source is const and both following steps change the value in
        // place.
        ordered_json value = member.value();
        if (member.key() == "trelvin.settings" && value.is_object()) drop_cam_pos(value);
        scrub_json_strings(value, home);
        out[member.key()] = std::move(value);
    }
    return out;
}

// Converts one TOML node and its children. Nullopt means the node was too deep or of an unknown
// type, and it passes up through every enclosing array and table, so config_rules loses that whole
// section and not just the one value.
std::optional<ordered_json> toml_to_json(const ::toml::node& node, int depth) {
    if (depth > kMaxTomlDepth) return std::nullopt;
    if (const auto* text = node.as_string()) return ordered_json(text->get());
    if (const auto* number = node.as_integer()) return ordered_json(number->get());
    if (const auto* number = node.as_floating_point()) {
        const double d = number->get();
        // JSON has no infinity or NaN, so these become null.
        return std::isfinite(d) ? ordered_json(d) : ordered_json(nullptr);
    }
    if (const auto* flag = node.as_boolean()) return ordered_json(flag->get());
    if (const auto* array = node.as_array()) {
        ordered_json out = ordered_json::array();
        for (const auto& element : *array) {
            auto value = toml_to_json(element, depth + 1);
            if (!value) return std::nullopt;
            out.push_back(std::move(*value));
        }
        return out;
    }
    if (const auto* table = node.as_table()) {
        // The map orders the members by key, so the output doesn't depend on the order in which
        // the table yields them.
        std::map<std::string, const ::toml::node*> sorted;
        for (const auto& [key, child] : *table) sorted.emplace(std::string(key.str()), &child);
        ordered_json out = ordered_json::object();
        for (const auto& [key, child] : sorted) {
            auto value = toml_to_json(*child, depth + 1);
            if (!value) return std::nullopt;
            out[key] = std::move(*value);
        }
        return out;
    }
    // TOML dates and times have no JSON counterpart. They become an object with a single member
    // holding their text, so the date 2000-01-05 gives {"$__toml_private_datetime": "2000-01-05"}.
    std::ostringstream text;
    if (const auto* when = node.as_date_time()) {
        text << when->get();
    } else if (const auto* day = node.as_date()) {
        text << day->get();
    } else if (const auto* time = node.as_time()) {
        text << time->get();
    } else {
        return std::nullopt;
    }
    ordered_json out = ordered_json::object();
    out["$__toml_private_datetime"] = text.str();
    return out;
}

ordered_json connection_entry(const config::ConnectionConfig& connection, std::string_view home) {
    // For these two drivers the database field is handled as a file path, so the home folder is
    // shortened in it. For other drivers it stays as it is. The copy keeps the caller's connection
    // unchanged.
    config::ConnectionConfig copy = connection;
    if (copy.driver == sql::Driver::sqlite || copy.driver == sql::Driver::duckdb)
        copy.database = path_with_tilde(copy.database, home);
    return config::connection_to_json(copy);
}

}  // namespace

void scrub_json_strings(ordered_json& value, std::string_view home) {
    // Prepared once and reused by later calls, which works because the list of names is empty and
    // never changes.
    static const sharing::PreparedIdentifiers names(no_local_names());
    scrub_in(value, home, names);
}

std::string path_with_tilde(const fs::path& path, std::string_view home) {
    std::string text = util::from_utf8_lossy(path.native());
    // The length test also covers an empty home and "/", which would otherwise match every
    // absolute path.
    if (home.size() < 2 || !std::string_view(text).starts_with(home)) return text;
    // With home "/home/ann" (9 bytes), "/home/ann/db" has '/' at index 9 and becomes "~/db", while
    // "/home/anna" has 'a' there and stays. A path equal to home has no index 9 and becomes "~".
    if (text.size() > home.size() && text[home.size()] != '/') return text;
    return "~" + text.substr(home.size());
}

// One match is enough to keep the whole connection out of the backup; no field is blanked on its
// own.
bool connection_is_shareable(const config::ConnectionConfig& c) {
    if (sync::looks_secret(c.database)) return false;
    if (c.host && sync::looks_secret(*c.host)) return false;
    if (c.user && sync::looks_secret(*c.user)) return false;
    if (c.ssh) {
        if (sync::looks_secret(c.ssh->host)) return false;
        if (c.ssh->user && sync::looks_secret(*c.ssh->user)) return false;
    }
    return true;
}

std::expected<config::ConnectionConfig, std::string> connection_from_json(const ordered_json& value) {
    // The shared reader words a long array as the stores do; a backup entry
    // names its shape either way.
    if (value.is_array() && value.size() > 8)
        return std::unexpected(
            fmt::format("invalid length {}, expected struct ConnectionConfig with 8 elements", value.size()));
    // Objects and arrays of up to eight elements go to the reader, and its error text is passed
    // on.
    auto read = json::from_value<config::ConnectionConfig>(value);
    if (!read) return std::unexpected(read.error().text());
    return std::move(*read);
}

ordered_json config_rules(std::string_view config_text, std::string_view home) {
    ordered_json out = ordered_json::object();
    ::toml::table doc;
    // Text that doesn't parse ends in an empty object, so the rest of the backup is still built.
    // Empty text parses as an empty table and gives the same result.
    try {
        doc = ::toml::parse(config_text);
    } catch (const ::toml::parse_error&) {
        return out;
    }
    for (std::string_view name : kConfigSections) {
        const ::toml::node* node = doc.get(name);
        if (!node) continue;
        // A section that can't be converted is left out alone; the loop goes on with the next.
        if (auto value = toml_to_json(*node, 0)) out[std::string(name)] = std::move(*value);
    }
    // This flag is the only thing taken from the mcp table. A share_tools of any type but boolean
    // adds no member.
    if (const auto* mcp = doc.get_as<::toml::table>("mcp"))
        if (const auto* share = mcp->get_as<bool>("share_tools")) out["mcp_share_tools"] = share->get();
    // Done once at the end so that it covers every section copied above.
    scrub_json_strings(out, home);
    return out;
}

ordered_json build_settings_backup(BackupSources sources, std::string_view exported) {
    // A view into sources.home, so that member must not be moved from while the entries below are
    // being built.
    const std::string_view home = sources.home;
    ordered_json rules = ordered_json::object();
    rules["config"] = config_rules(sources.config_text, home);
    rules["spend_caps"] = tabs::caps_json(sources.caps);

    ordered_json workflows = ordered_json::array();
    for (const workflows::Workflow& workflow : sources.workflows) {
        // Workflows of other scopes, and those with an issue recorded, are not exported.
        if (workflow.scope != workflows::WorkflowScope::Personal || workflow.issue) continue;
        auto shared = workflows::share_workflow(workflow, sources.app_version, home, no_local_names());
        if (!shared) continue;
        ordered_json entry = ordered_json::object();
        entry["id"] = workflow.id;
        entry["text"] = std::move(shared->text);
        workflows.push_back(std::move(entry));
    }

    ordered_json schedules = ordered_json::array();
    for (const schedules::Job& job : sources.jobs) {
        if (job.deleted) continue;
        auto shared = share_kinds::share_schedule_text(job, sources.app_version, home, no_local_names());
        // A schedule that can't be shared is skipped without a message, as with the workflows
        // above.
        if (!shared) continue;
        ordered_json entry = ordered_json::object();
        entry["space"] = job.space;
        entry["folder"] = path_with_tilde(job.folder, home);
        entry["on"] = job.on;
        entry["text"] = std::move(shared->text);
        schedules.push_back(std::move(entry));
    }

    ordered_json connections = ordered_json::object();
    for (const auto& [name, connection] : sources.connections)
        if (connection_is_shareable(connection)) connections[name] = connection_entry(connection, home);

    // Members are written in the order they are assigned, so moving a line here changes the layout
    // of the file.
    ordered_json out = ordered_json::object();
    out["kind"] = kBackupKind;
    out["format"] = kBackupFormat;
    out["app_version"] = sources.app_version;
    out["exported"] = exported;
    out["about"] = kBackupAbout;
    out["appearance"] = appearance(sources.ui, home);
    // Missing keybindings become an empty object, so the member is present either way.
    out["keybindings"] = sources.keybindings ? std::move(*sources.keybindings) : ordered_json::object();
    out["agents"] = sync::agents_for_sync(sources.agents);
    out["mcp"] = sync::mcp_servers_for_sync(sources.mcp_servers);
    out["skills"] = std::move(sources.skills);
    out["rules"] = std::move(rules);
    out["workflows"] = std::move(workflows);
    out["schedules"] = std::move(schedules);
    out["connections"] = std::move(connections);
    return out;
}

}  // namespace trelvin::app::settings_backup
