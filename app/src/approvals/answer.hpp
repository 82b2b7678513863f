#pragma once
// A parent agent's answer to a request of a tab it opened. The answer is
// taken only from the parent the request waits on, with the request's code,
// and while that parent may still decide the call; anything doubtful goes to
// the person.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "approvals/parent_decision.hpp"
#include "approvals/registry.hpp"

namespace trelvin::app::approvals {

struct ParentAnswer {
    std::string text;
    bool is_error = false;
};

// `caller`: the calling tab's id, none outside a tab's tool call. The id and
// code are compared as given (the tool trims them).
boost::asio::awaitable<ParentAnswer> answer_from_parent(ApprovalsPtr registry,
                                                        std::optional<std::string> caller, std::string id,
                                                        std::string code, ParentDecision decision,
                                                        std::string reason);

}  // namespace trelvin::app::approvals
