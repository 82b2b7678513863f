#pragma once
// task_create and task_update: an agent's visible plan. The tools only check
// and shape the input; keeping and showing the list is the host's TaskList.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/agent_tool.hpp"

namespace trelvin::tools {

enum class TaskStatus : std::uint8_t { Pending, InProgress, Completed };

// "pending", "in_progress", "completed"
std::string_view task_status_name(TaskStatus status);

class TaskList {
public:
    virtual ~TaskList() = default;
    // Ids of the new tasks, in the order of the texts.
    virtual boost::asio::awaitable<std::vector<std::string>> create(calls::CallContext context,
                                                                    std::vector<std::string> tasks) = 0;
    // Whether the id was found.
    virtual boost::asio::awaitable<bool> update(calls::CallContext context, std::string id,
                                                TaskStatus status) = 0;
};

std::shared_ptr<AgentTool> make_task_create_tool(std::shared_ptr<TaskList> list);
std::shared_ptr<AgentTool> make_task_update_tool(std::shared_ptr<TaskList> list);

}  // namespace trelvin::tools
