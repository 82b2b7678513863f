#pragma once
// The bodies of the skills rows built so far: the answer style and the
// agent definitions of a tab; a tab's skills listed, read, opened and
// switched.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "ipc/command_binding.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using SkillsState = Managed<app::state::AppState>;

boost::asio::awaitable<CommandResult> style_get_body(SkillsState state);
boost::asio::awaitable<CommandResult> style_set_body(SkillsState state, bool terse, bool lean);
boost::asio::awaitable<CommandResult> agent_defs_body(SkillsState state, std::optional<std::string> session);

boost::asio::awaitable<CommandResult> skills_body(SkillsState state, std::optional<std::string> session);
boost::asio::awaitable<CommandResult> skill_body_body(SkillsState state, std::optional<std::string> session,
                                                      std::string name);
// The app picks the file or folder; the desktop's default application opens it.
boost::asio::awaitable<CommandResult> open_skill_body(const AppHandle& app, SkillsState state,
                                                      std::optional<std::string> session,
                                                      std::optional<std::string> name, bool personal);
boost::asio::awaitable<CommandResult> set_skill_on_body(CallFor who, SkillsState state,
                                                        std::optional<std::string> session, std::string name,
                                                        bool on);
// Skill repositories and the extra skills folders.
boost::asio::awaitable<CommandResult> install_skills_body(SkillsState state, std::string url);
boost::asio::awaitable<CommandResult> skills_folders_body(SkillsState state);
boost::asio::awaitable<CommandResult> add_skills_folder_body(CallFor who, const AppHandle& app,
                                                             SkillsState state,
                                                             std::optional<std::string> path);
boost::asio::awaitable<CommandResult> remove_skills_folder_body(CallFor who, SkillsState state,
                                                                std::string path);
boost::asio::awaitable<CommandResult> update_skills_folder_body(CallingWindow window, SkillsState state,
                                                                std::string path);

}  // namespace trelvin::desktop
