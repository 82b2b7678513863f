#include "state/skill_catalog.hpp"

#include "skills/catalog.hpp"

namespace trelvin::app::state {

boost::asio::awaitable<void> SkillCatalogAtStart::run() {
    auto state = find_state_();
    if (!state) co_return;
    (void)co_await skills::refresh_skill_catalog(*state->skills);
}

}  // namespace trelvin::app::state
