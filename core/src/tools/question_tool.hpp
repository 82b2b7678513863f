#pragma once
// ask_user: the agent asks the person one question with two or more options
// and waits for the answer. Showing the question and collecting the answer is
// the host's QuestionAsker.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/agent_tool.hpp"

namespace trelvin::tools {

struct QuestionOption {
    std::string label;
    std::optional<std::string> description;
    bool operator==(const QuestionOption&) const = default;
};

class QuestionAsker {
public:
    virtual ~QuestionAsker() = default;
    // The label picked or the person's own words; none when the question was
    // dismissed or timed out. `context` says which tab is asking.
    virtual boost::asio::awaitable<std::optional<std::string>> ask(calls::CallContext context,
                                                                   std::string question,
                                                                   std::vector<QuestionOption> options) = 0;
};

std::shared_ptr<AgentTool> make_question_tool(std::shared_ptr<QuestionAsker> asker);

}  // namespace trelvin::tools
