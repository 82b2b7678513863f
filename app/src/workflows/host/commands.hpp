#pragma once
// What the window's workflow commands do: list, save, delete and import
// definitions in a tab's folder or the personal one, list the runs old and
// live, resume a run, and propose check commands for a new workflow. The
// person check is the caller's; every file is touched on the blocking pool.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflows/engine.hpp"
#include "workflows/host/saving.hpp"
#include "workflows/model.hpp"
#include "workflows/runs.hpp"
#include "workflows/services.hpp"

namespace trelvin::app::workflows {

inline constexpr std::string_view kWorkflowsEvent = "workflows";
inline constexpr std::string_view kNoFolderToKeep = "This tab has no folder to keep a workflow in.";
inline constexpr std::string_view kDeleteNoFolder = "This tab has no folder.";
inline constexpr std::string_view kNotAWorkflowId = "Not a workflow id.";
inline constexpr std::string_view kNoSuchRun = "No such run.";
inline constexpr std::string_view kRunTabClosed = "Its tab is closed. Run the workflow again instead.";
inline constexpr std::string_view kRunTabFolderGone = "Its tab has no folder any more.";
inline constexpr std::size_t kMaxSuggestions = 8;
// A package.json past this is not read for scripts.
inline constexpr std::size_t kMaxPackageJsonBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxScriptNameBytes = 64;

// The tab's repository workflows (when it has a folder) and the personal ones.
boost::asio::awaitable<std::vector<Workflow>> list_tab_workflows(std::shared_ptr<WorkflowServices> app,
                                                                 std::optional<std::string> session);

// Writes the record into its scope's folder, trusts what was written and
// sends "workflows"; the saved record, marked trusted.
boost::asio::awaitable<std::expected<Workflow, std::string>> save_workflow_command(
    std::shared_ptr<WorkflowServices> app, std::optional<std::string> session, Workflow workflow,
    std::optional<std::string> previous_id);

// Removes `<id>.toml` from the scope's folder and sends "workflows".
boost::asio::awaitable<std::expected<void, std::string>> delete_workflow_command(
    std::shared_ptr<WorkflowServices> app, std::optional<std::string> session, std::string id,
    WorkflowScope scope);

// Stores the text as a new, untrusted workflow whose first run is watched;
// the record as the listing then shows it.
boost::asio::awaitable<std::expected<Workflow, std::string>> import_workflow_command(
    std::shared_ptr<WorkflowServices> app, std::optional<std::string> session, std::string text,
    std::string id, WorkflowScope scope);

// Agent name of each open tab to its id; a later tab of the same name wins.
using OpenTabs = std::map<std::string, std::string>;
boost::asio::awaitable<OpenTabs> open_tab_names(WorkflowServices& app);

// The live runs, then the stored ones that are not live with their tab's
// current id, of one workflow when `id` is given, newest first (stable).
// Blocking: waits (bounded) for `saves` to write what it was handed, then
// reads workflow-runs.json.
std::vector<Run> gather_workflow_runs(const WorkflowEngine& engine, RunSaves* saves, const OpenTabs& tabs,
                                      const std::optional<std::string>& id);
boost::asio::awaitable<std::vector<Run>> workflow_runs_command(std::shared_ptr<WorkflowServices> app,
                                                               std::optional<std::string> id);

// Puts a stopped, failed or cut-short run back in its tab from step
// `from` and drives it on in a task of its own; the resumed run.
boost::asio::awaitable<std::expected<Run, std::string>> resume_workflow_command(
    std::shared_ptr<WorkflowServices> app, std::string run_id, std::uint64_t from);

// The folder's check command, then "<manager> run <script>" for each
// well-named script of its package.json; at most 8, none twice. Blocking.
std::vector<std::string> suggest_check_commands(const std::filesystem::path& folder);
boost::asio::awaitable<std::vector<std::string>> workflow_suggest_command(
    std::shared_ptr<WorkflowServices> app, std::optional<std::string> session);

}  // namespace trelvin::app::workflows
