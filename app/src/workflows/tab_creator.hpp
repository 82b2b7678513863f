#pragma once
// Who an agent tab is when it saves what only it may change later (its
// workflows, its schedules): "<tab id>@<process stamp>", so a key made
// before a restart never matches one made after it.
#include <string>
#include <string_view>

namespace trelvin::app::workflows {

struct TabCreator {
    std::string key;
    std::string name;
    bool operator==(const TabCreator&) const = default;
};

// The stamp is the clock's milliseconds at the first call, for the life of
// the process.
TabCreator creator_key(std::string_view tab_id, std::string_view tab_name);

}  // namespace trelvin::app::workflows
