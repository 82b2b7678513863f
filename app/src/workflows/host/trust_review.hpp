#pragma once
// The opening agent reviews an untrusted workflow's commands before the run
// exists; only a review the person decided records trust.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "json/value.hpp"
#include "workflows/host/start.hpp"
#include "workflows/model.hpp"
#include "workflows/services.hpp"

namespace trelvin::app::workflows {

// The parent's session id and agent name when `parent` is recorded, proven
// and that tab is still open.
boost::asio::awaitable<std::optional<OpeningAgent>> opening_agent_of_tab(WorkflowServices& app,
                                                                         std::string session);

struct TrustReview {
    std::string text;
    json::ordered_json input;
};
TrustReview ask_to_trust_workflow(const Workflow& workflow);

// What the review task keeps of the start.
struct ReviewedStart {
    TrustReview review;
    std::string fingerprint;
    std::string session;
    std::filesystem::path folder;
    std::string agent_name;
    bool incognito = false;
    std::string id;
    std::string name;
    std::string note;
    OpeningAgent opener;
};

// Holds one "Workflow" call, then starts the workflow found again with the
// reviewed commands, or tells the tab why not. Nobody awaits it.
boost::asio::awaitable<void> start_after_trust_review(std::shared_ptr<WorkflowServices> app,
                                                      ReviewedStart start);

}  // namespace trelvin::app::workflows
