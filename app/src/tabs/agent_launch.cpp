/*
 * Works out the command line that starts an agent, and prepares the instruction file for Copilot.
 * A key is looked up both in the person's config and among the built-in agents; the built-in row
 * decides which path is taken, and a download is the last resort. Failures come back as text to
 * show, except for the instruction file, where the caller just gets none.
 */
#include "tabs/agent_launch.hpp"

#include <cstdlib>
#include <filesystem>

#include "agents/builtin_agents.hpp"
#include "agents/launch.hpp"
#include "agents/registry_install.hpp"
#include "paths/paths.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::tabs {

namespace {

namespace fs = std::filesystem;

constexpr const char* kCopilotDirsVar = "COPILOT_CUSTOM_INSTRUCTIONS_DIRS";

}  // namespace

boost::asio::awaitable<std::expected<agents::AdapterCommand, std::string>> prepare_agent_launch(
    async::Runtime& runtime, const calls::BackgroundReporter& report, std::string key,
    const config::Config& config) {
    using Out = std::expected<agents::AdapterCommand, std::string>;
    auto entry = config.acp.find(key);
    const config::AcpAgentConfig* own = entry == config.acp.end() ? nullptr : &entry->second;
    const agents::BuiltinAgent* row = agents::builtin_agent(key);
    if (!row) {
        if (!own) co_return Out(std::unexpect, "No [acp." + key + "] block in config.toml — was it removed?");
        auto spec = agents::agent_spec_from_config(*own);
        if (!spec) co_return Out(std::unexpect, spec.error().message());
        co_return Out(std::move(*spec));
    }
    // For a built-in agent the person's entry is only an override handed to adapter_command;
    // without a row, the entry is the whole launch.
    std::optional<agents::CommandOverride> custom;
    if (own) custom = agents::command_override(*own);
    auto command = agents::adapter_command(*row, custom);
    if (command) co_return Out(std::move(*command));
    // Only a row marked `binary` goes on to the download; for the others the error from
    // adapter_command is final.
    if (!row->binary) co_return Out(std::unexpect, command.error().message());

    calls::BackgroundJobRun job("Downloading " + std::string(row->name), report);
    auto installed = co_await agents::install_from_registry(runtime, std::string(row->package));
    if (!installed) {
        // Kept as a copy because both the job report and the caller need the text.
        const std::string text = installed.error().message();
        job.failed(text);
        co_return Out(std::unexpect, text);
    }
    job.done();
    co_return Out(std::move(*installed));
}

std::optional<std::pair<std::string, std::string>> copilot_instructions_dir() {
    const fs::path folder = paths::data_dir() / "copilot-instructions";
    const fs::path file = folder / ".github/instructions/trelvin.instructions.md";
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return std::nullopt;
    const std::string text = "---\napplyTo: \"**\"\n---\n" + std::string(kTabInstructions) + "\n";
    if (!util::write_atomic_with_mode(file, text, 0644)) return std::nullopt;
    // The variable gets the outer folder, not the .github/instructions folder inside it. With "/a"
    // already set the result is "/a," followed by this folder; an earlier value that is empty or
    // not UTF-8 is left out.
    std::string value = util::from_utf8_lossy(folder.string());
    const char* earlier = std::getenv(kCopilotDirsVar);
    if (earlier && *earlier != '\0' && util::is_valid_utf8(earlier))
        value = std::string(earlier) + "," + value;
    return std::make_pair(std::string(kCopilotDirsVar), std::move(value));
}

}  // namespace trelvin::app::tabs
