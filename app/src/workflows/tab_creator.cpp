/*
 * Joins a tab's id and the process stamp into its creator key, and carries the name along
 * unchanged.
 */
#include "workflows/tab_creator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "util/clock.hpp"

namespace trelvin::app::workflows {

TabCreator creator_key(std::string_view tab_id, std::string_view tab_name) {
    // A static local is set once, even with concurrent first calls; a negative clock becomes 0.
    static const std::int64_t stamp = std::max<std::int64_t>(util::now_ms(), 0);
    return TabCreator{fmt::format("{}@{}", tab_id, stamp), std::string(tab_name)};
}

}  // namespace trelvin::app::workflows
