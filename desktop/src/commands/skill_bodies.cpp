#include "commands/skill_bodies.hpp"

#include <utility>

#include "skills/agent_def_list.hpp"
#include "skills/style.hpp"

namespace trelvin::desktop {

namespace skills = app::skills;

boost::asio::awaitable<CommandResult> style_get_body(SkillsState state) {
    co_return co_await skills::style_get(*state);
}

boost::asio::awaitable<CommandResult> style_set_body(SkillsState state, bool terse, bool lean) {
    co_return co_await skills::style_set(*state, terse, lean);
}

boost::asio::awaitable<CommandResult> agent_defs_body(SkillsState state, std::optional<std::string> session) {
    co_return co_await skills::agent_defs(*state, std::move(session));
}

}  // namespace trelvin::desktop
