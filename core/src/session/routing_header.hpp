#pragma once
// The bracketed header the system puts in front of prompts it routes between
// tabs, channels and the person. It is neither indexed for search nor used
// as a conversation title.
#include <string_view>

namespace trelvin::session {

// The text after the header and the blank line that ends it, or the whole
// text when it does not begin with a complete header. A view into `text`.
std::string_view strip_routing_header(std::string_view text);

}  // namespace trelvin::session
