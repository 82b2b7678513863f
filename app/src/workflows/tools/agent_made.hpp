#pragma once
// Workflows saved by agents: who made each file, so that an agent may later
// change only what its own tab made in this run of the application, and the
// commands fingerprint it saved, which a start reads as that agent's own.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "async/runtime.hpp"
#include "workflows/model.hpp"
#include "workflows/tab_creator.hpp"

namespace trelvin::app::workflows {

inline constexpr std::string_view kAuthorsFile = "workflow-authors.json";
inline constexpr std::string_view kAgentMadeFile = "workflow-agent-made.json";

// File path as text to [creator key, creator name].
using AuthorsMap = std::map<std::string, std::pair<std::string, std::string>>;

std::filesystem::path authors_file();
// workflow-agent-made.json beside the authors file in the configuration folder.
std::filesystem::path agent_made_file();

// The members of an authors file; empty when it is missing or does not read.
AuthorsMap read_authors_file(const std::filesystem::path& file);
// Whether an agent saved the workflow's file: its runs then never hand an
// approval to the tab's own agent.
bool is_agent_made(const std::filesystem::path& authors, const Workflow& workflow);

// Checks the definition strictly, refuses an update of a file this creator
// did not make, saves `<id>.toml` into `folder`, records the creator in the
// authors file and the fingerprint in the agent-made file beside it. Saves
// are serialized around the authors file's read, change and write. A
// damaged authors file is set aside before it is replaced.
boost::asio::awaitable<std::expected<Workflow, std::string>> create_agent_workflow(
    async::Runtime& runtime, std::filesystem::path folder, std::filesystem::path authors, std::string id,
    std::string definition, bool personal, TabCreator creator, bool update);

}  // namespace trelvin::app::workflows
