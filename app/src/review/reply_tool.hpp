#pragma once
// review_reply: the agent's answer to one comment of a review round it was
// sent. The calling tab comes from the tool bridge; the agent can claim a
// comment fixed, not fixed or in question, never resolve it.
#include <memory>
#include <string>

#include "json/record.hpp"
#include "review/services.hpp"
#include "sessions/review_records.hpp"
#include "tools/agent_tool.hpp"

namespace trelvin::app::review {

struct ReplyInput {
    std::string id;
    sessions::Reply state = sessions::Reply::Fixed;
    std::string text;
};
json::ReadResult<void> read_value(const json::Node& node, ReplyInput& out);

json::ordered_json reply_schema();
json::ordered_json reply_input_schema();

// Holds the services weakly: the state holding them owns the bridge that
// serves the tool.
std::shared_ptr<tools::AgentTool> make_review_reply_tool(std::weak_ptr<ReviewServices> services);

}  // namespace trelvin::app::review
