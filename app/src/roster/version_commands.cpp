/*
 * Answers the agent-version panel: each command leaves the work to other modules and turns the
 * outcome into JSON for the window or one error sentence. A check, an update and a rollback end in
 * the same status form, taken after the work so that it shows the new state. A rollback picks its
 * way by how the agent is packaged and announces the change before it reads the status.
 */
#include "roster/version_commands.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "agents/adapter_command.hpp"
#include "agents/pins.hpp"
#include "config/acp_json.hpp"
#include "json/record.hpp"
#include "roster/install.hpp"
#include "roster/packages.hpp"
#include "roster/update_check.hpp"
#include "roster/update_status.hpp"
#include "tabs/agent_settings.hpp"
#include "util/fs.hpp"

namespace trelvin::app::roster {

namespace fs = std::filesystem;

namespace {

// Has no failure path: the status read does not fail, so a command that gets this far answers with
// a value.
boost::asio::awaitable<CommandAnswer> status_json(RosterServices& services) {
    const AgentUpdateStatus status = co_await agent_update_status(services);
    co_return write_agent_update_status(status);
}

// The configured agent's block from before its last update, written back.
boost::asio::awaitable<std::expected<void, std::string>> restore_block(RosterServices& services,
                                                                       const std::string& key) {
    const fs::path file = previous_block_file(key);
    auto text = util::read_regular_file(file, util::kMaxStateFileBytes, util::FinalLink::Follow);
    if (!text) co_return std::unexpected("There is no earlier " + key + " to go back to.");
    auto block = json::from_text<config::AcpAgentConfig>(*text);
    if (!block) co_return std::unexpected(block.error().message());
    if (!services.tabs) co_return std::unexpected("Trelvin cannot restore " + key + " here.");
    auto stored = co_await tabs::set_acp_agent(*services.tabs, key, std::move(*block));
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    // Deleted after the block is stored, so a failed store leaves the file for another try. The
    // error code is dropped because the configuration is already written back by then.
    std::error_code ec;
    fs::remove(file, ec);
    co_return std::expected<void, std::string>{};
}

}  // namespace

boost::asio::awaitable<CommandAnswer> agent_versions(RosterServices& services, std::optional<bool> check) {
    // No value counts as false: the status is then read without a check.
    if (check.value_or(false)) {
        calls::BackgroundJobRun job(std::string(kCheckingLabel), services.background);
        auto checked = co_await check_agent_updates(services);
        if (!checked) {
            // The job gets the error text before the next line moves it out.
            job.failed(checked.error());
            co_return std::unexpected(std::move(checked.error()));
        }
        job.done();
    }
    co_return co_await status_json(services);
}

boost::asio::awaitable<CommandAnswer> update_agent(RosterServices& services, std::string key,
                                                   std::string version) {
    // The update hands back the status itself, so it is not read a second time.
    auto status = co_await update_agent_adapter(services, std::move(key), std::move(version));
    if (!status) co_return std::unexpected(std::move(status.error()));
    co_return write_agent_update_status(*status);
}

boost::asio::awaitable<CommandAnswer> rollback_agent(RosterServices& services, std::string key) {
    const std::shared_ptr<const config::Config> snapshot = co_await services.config->current();
    const std::optional<AgentPackage> package = agent_package(*snapshot, key);
    if (!package) co_return std::unexpected("Trelvin does not manage " + key + "'s version.");
    if (std::holds_alternative<Npm>(*package)) {
        auto rolled = agents::rollback_pin(key);
        if (!rolled) co_return std::unexpected(rolled.error().message());
    } else if (const Registry* registry = std::get_if<Registry>(&*package)) {
        auto rolled = agents::rollback_install(registry->id);
        if (!rolled) co_return std::unexpected(rolled.error().message());
    } else {
        auto restored = co_await restore_block(services, key);
        if (!restored) co_return std::unexpected(std::move(restored.error()));
    }
    // Reached after a successful rollback by any of the three ways; a failure above returns
    // without an event.
    if (services.events) co_await agent_changed(*services.events, key);
    co_return co_await status_json(services);
}

CommandAnswer set_agents_auto_update(bool on) {
    // The whole record is loaded and saved again with one flag changed, which is what keeps the
    // results of the last check.
    Checked checked = load_update_check();
    checked.auto_update = on;
    auto saved = save_update_check(checked);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return json::ordered_json(nullptr);
}

}  // namespace trelvin::app::roster
