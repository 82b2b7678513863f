#pragma once
// HTML to readable text, for the web tools: no parser, three linear passes.
// Tags go (block tags leave a line break, table cells a space), script and
// style elements go whole, a few entities are decoded, and white space is
// folded line by line. Broken markup gives whatever the passes make of it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace trelvin::tools {

std::string html_to_text(std::string_view html);

// The text of the element whose opening tag holds byte `position`: from the
// first '>' after it to the next "</a>", converted and trimmed; none when
// either is missing.
std::optional<std::string> element_text(std::string_view html, std::size_t position);

}  // namespace trelvin::tools
