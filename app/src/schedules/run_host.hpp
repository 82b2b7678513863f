#pragma once
// What a scheduled run asks of the parts above schedules: the workflow host
// that starts a job's workflow and keeps its run, the checks of the run's
// tab, and the desktop's notices. The application state implements it.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "review/checks/results.hpp"
#include "sessions/session.hpp"
#include "workflows/host/start.hpp"
#include "workflows/model.hpp"
#include "workflows/runs.hpp"

namespace trelvin::app::schedules {

class RunHost {
public:
    virtual ~RunHost() = default;
    // Launches the workflow in the tab as an unattended run that no agent
    // opened and nobody reviewed.
    virtual boost::asio::awaitable<workflows::StartOutcome> launch_workflow(workflows::Workflow workflow,
                                                                            std::string tab_id,
                                                                            std::string agent_name,
                                                                            std::filesystem::path folder,
                                                                            std::string note) = 0;
    // The tab's workflow run, live or last ended.
    virtual std::optional<workflows::Run> active_run_of_tab(const std::string& tab_id) = 0;
    // The checks of the tab's folder, neither forced nor trusted.
    virtual boost::asio::awaitable<std::expected<review::CheckView, std::string>> run_checks(
        sessions::SessionPtr tab) = 0;
    // A desktop notice; its outcome is not looked at.
    virtual boost::asio::awaitable<void> notify(std::string title, std::string body) = 0;
};

}  // namespace trelvin::app::schedules
