#pragma once
// The start's mark on workflow-runs.json: runs a quit cut short become
// interrupted. Blocking; start-up runs it on the blocking pool.
#include "state/services.hpp"
#include "workflows/runs.hpp"

namespace trelvin::app::workflows {

class StoredWorkflowRuns final : public state::WorkflowRuns {
public:
    void mark_interrupted_runs() override { workflows::mark_interrupted_runs(); }
};

}  // namespace trelvin::app::workflows
