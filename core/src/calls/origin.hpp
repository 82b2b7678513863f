#pragma once
// Where a call came from: one vocabulary for the calling context, the
// statement runner and the audit log, whose texts are the names below.
#include <cstdint>
#include <string_view>

namespace trelvin::calls {

enum class Origin : std::uint8_t {
    None,       // nobody named: a plan's own reads, a context not yet placed
    Agent,      // an agent's tool call
    SqlEditor,  // the person's SQL editor
};

// "", "agent", "sql-editor".
std::string_view origin_name(Origin origin);

}  // namespace trelvin::calls
