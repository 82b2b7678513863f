#include "commands/skill_bodies.hpp"

#include <utility>

#include "commands/file_bodies.hpp"
#include "ipc/person.hpp"
#include "skills/agent_def_list.hpp"
#include "skills/repos.hpp"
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

boost::asio::awaitable<CommandResult> install_skills_body(SkillsState state, std::string url) {
    auto installed = co_await skills::install_skills(*state, std::move(url));
    if (!installed) co_return std::unexpected(std::move(installed.error()));
    co_return skills::write_skills_folder(*installed);
}

boost::asio::awaitable<CommandResult> skills_folders_body(SkillsState state) {
    co_return co_await skills::skills_folders(*state);
}

boost::asio::awaitable<CommandResult> add_skills_folder_body(const AppHandle& app, SkillsState state,
                                                             std::optional<std::string> path) {
    auto chooser = window_folder_chooser(app);
    co_return co_await skills::add_skills_folder(*state, std::move(path), *chooser);
}

boost::asio::awaitable<CommandResult> remove_skills_folder_body(SkillsState state, std::string path) {
    co_return co_await skills::remove_skills_folder(*state, std::move(path));
}

// The pull runs the repository's hooks: the person's own action only.
boost::asio::awaitable<CommandResult> update_skills_folder_body(CallingWindow window, SkillsState state,
                                                                std::string path) {
    CO_TRY_VOID(require_person(window));
    co_return co_await skills::update_skills_folder(*state, std::move(path));
}

}  // namespace trelvin::desktop
