#include "calls/call_context.hpp"

namespace trelvin::calls {

std::string origin_label(const CallContext& context) {
    if (context.origin == Origin::Agent && !context.tab_id.empty()) return "agent:" + context.tab_id;
    return std::string(origin_name(context.origin));
}

}  // namespace trelvin::calls
