/*
 * Picks default names for new agents and normalises and compares written ones.
 */
#include "sessions/agent_names.hpp"

#include <cstdint>
#include <string>

#include "util/ascii.hpp"
#include "util/text.hpp"

namespace trelvin::app::sessions {

// With "agent-1" taken and "agent-2" pending, the result is "agent-3".
std::string first_free_agent_name(const std::set<std::string>& taken, const std::set<std::string>& pending) {
    // At most taken + pending candidates are refused, so this ends.
    for (std::uint64_t n = 1;; ++n) {
        std::string candidate = "agent-" + std::to_string(n);
        if (!taken.contains(candidate) && !pending.contains(candidate)) return candidate;
    }
}

std::string_view tab_reference(std::string_view text) {
    // Trimming comes before the at signs are dropped, so "@ x" keeps its inner space.
    std::string_view ref = util::trim(text);
    while (ref.starts_with('@')) ref.remove_prefix(1);
    return ref;
}

bool same_agent_name(std::string_view a, std::string_view b) { return util::ascii_iequal(a, b); }

}  // namespace trelvin::app::sessions
