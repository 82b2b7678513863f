#pragma once
// task: an agent hands a self-contained piece of work to a subagent, plain or
// named after an agent definition, and gets back its report. Running the
// subagent is the host's TaskRunner; the tool reads the input, resolves the
// named agent and words the answer.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/runtime.hpp"
#include "error/error.hpp"
#include "tools/agent_tool.hpp"

namespace trelvin::tools {

// One usable agent definition (a Markdown file naming a sub-agent).
struct AgentDef {
    std::string name{};
    std::string description{};
    std::optional<std::string> model{};
    std::string prompt{};
    std::optional<std::vector<std::string>> tools{};
    bool project = false;
    bool operator==(const AgentDef&) const = default;
};

// The scan of the agent-definition folders; each call reads them afresh.
class AgentDefSource {
public:
    virtual ~AgentDefSource() = default;
    // Blocking. The usable definitions in name order.
    virtual std::vector<AgentDef> list_agent_defs() const = 0;
    // Blocking. The usable definition of exactly this name.
    virtual std::optional<AgentDef> find_agent_def(std::string_view name) const = 0;
};

struct TaskReport {
    std::string id;
    std::string report;
};

class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    // `context` is the calling tab, the subagent's parent. With `background`
    // the runner may answer at once and post the result later.
    virtual boost::asio::awaitable<Result<TaskReport>> run(calls::CallContext context, std::string title,
                                                           std::string task, std::optional<AgentDef> agent,
                                                           std::optional<std::string> resume,
                                                           bool background) = 0;
};

// The description lists the definitions usable now; later changes show only
// in a tool made later. `scan` may be null.
std::shared_ptr<AgentTool> make_task_tool(async::Runtime& runtime, std::shared_ptr<TaskRunner> runner,
                                          std::shared_ptr<const AgentDefSource> scan);

}  // namespace trelvin::tools
