/*
 * Collects the machine's settings and returns them as backup text. The files and the keyring are
 * read in one blocking job by read_export_files; the coroutine then awaits the skills, sets the
 * local date and has build_settings_backup make the document. A configuration that doesn't load
 * ends the export with its error, while the other sources, when absent or unreadable, mostly leave
 * their defaults in place.
 */
#include "settings_backup/export.hpp"

#include <fmt/format.h>

#include <ctime>
#include <utility>

#include "config/config.hpp"
#include "config/connection_store.hpp"
#include "json/writer.hpp"
#include "paths/paths.hpp"
#include "schedules/store.hpp"
#include "settings_backup/backup_file.hpp"
#include "sharing/identifiers.hpp"
#include "sync/snapshot.hpp"
#include "sync/state.hpp"
#include "toml/file_edit.hpp"
#include "util/utf8.hpp"
#include "util/version.hpp"
#include "workflows/listing.hpp"

namespace trelvin::app::settings_backup {

namespace {

// Everything of the export's one pass that touches a file or the keyring;
// the skill sources are looked up afterwards, on the task.
struct ExportFiles {
    // Set only when the configuration didn't load. The other two members are then still at their
    // defaults and must not be used.
    std::optional<std::string> config_error;
    config::Config config;
    BackupSources sources;
};

ExportFiles read_export_files(const BackupServices& services, json::ordered_json ui) {
    ExportFiles files;
    // Loaded first, so a failure returns before any other source is read.
    auto loaded = config::load_config_file();
    if (!loaded) {
        files.config_error = loaded.error().message();
        return files;
    }
    files.config = std::move(*loaded);
    BackupSources& s = files.sources;
    s.ui = std::move(ui);
    const auto folder = paths::config_dir();
    // Only an object is accepted. Anything else leaves keybindings unset, which the backup writes
    // as {}.
    if (auto keys = sync::read_json_file(folder / sync::kKeybindingsFile); keys && keys->root()->is_object())
        s.keybindings = keys->root().value();
    s.agents = files.config.acp;
    s.mcp_servers = files.config.mcp.servers;
    // The section is built from the file as it stands now, not from the
    // configuration read above.
    if (auto text = toml::read_text(config::config_file()); text && util::is_valid_utf8(*text))
        s.config_text = std::move(*text);
    // The callback is optional; without it the default caps are exported.
    if (services.current_caps) s.caps = services.current_caps();
    s.workflows = workflows::list_workflows(std::nullopt);
    s.jobs = schedules::load_jobs();
    // Without a secret store, or when loading fails, the backup simply has no connections.
    if (services.secrets)
        if (auto stored = config::load_connections(*services.secrets)) s.connections = std::move(*stored);
    s.home = sharing::home_text();
    s.app_version = std::string(util::kVersion);
    return files;
}

}  // namespace

std::string local_date(std::chrono::system_clock::time_point when) {
    // tm_year counts from 1900 and tm_mon from 0, so 100, 0 and 5 give "2000-01-05". The day is
    // that of the machine's time zone, which can differ from the UTC day.
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

boost::asio::awaitable<std::expected<std::string, std::string>> settings_export(
    const BackupServices& services, json::ordered_json ui) {
    // Holds services by reference, as the coroutine itself does, so the caller must keep it alive
    // until the export has finished.
    auto read = [&services, ui = std::move(ui)]() mutable {
        return read_export_files(services, std::move(ui));
    };
    ExportFiles files = co_await services.runtime->run_blocking(std::move(read));
    // Checked before the skills are looked up, because they depend on a loaded configuration.
    if (files.config_error) co_return std::unexpected(std::move(*files.config_error));
    files.sources.skills = co_await sync::skills_for_sync(files.config);
    const std::string date = local_date(services.now ? services.now() : std::chrono::system_clock::now());
    // The sources are moved away here, so the skills have to be filled in before this call.
    auto text = json::write_pretty(build_settings_backup(std::move(files.sources), date));
    if (!text) co_return std::unexpected(text.error().message());
    co_return std::move(*text);
}

}  // namespace trelvin::app::settings_backup
