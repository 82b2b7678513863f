#pragma once
// The start's mark on workflow-runs.json: runs a quit cut short become
// interrupted; and a workflow-trust.json that does not read is said now,
// not at the first workflow that asks again. Blocking; start-up runs it on
// the blocking pool.
#include "workflows/runs.hpp"
#include "workflows/trust.hpp"

namespace trelvin::app::workflows {

// Workflow runs a previous process left going. Blocking, under the
// workflow-state lock.
class WorkflowRuns {
public:
    virtual ~WorkflowRuns() = default;
    virtual void mark_interrupted_runs() = 0;
};

class NullWorkflowRuns final : public WorkflowRuns {
public:
    void mark_interrupted_runs() override {}
};

class StoredWorkflowRuns final : public WorkflowRuns {
public:
    void mark_interrupted_runs() override {
        workflows::mark_interrupted_runs();
        (void)read_trust_file(trust_file());
    }
};

}  // namespace trelvin::app::workflows
