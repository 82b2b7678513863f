/*
 * Serves the skill, agent-definition and style commands on the state's skills part. Most bodies
 * forward and return the result; a few turn a folder, a text or a path into JSON first. Adding,
 * removing or updating a skills folder and switching a skill on or off begin with a person check,
 * which must stay ahead of the work it guards. Opening a skill is the longest path: find the file,
 * find the opener, then open it on the blocking pool.
 */
#include "commands/skill_bodies.hpp"

#include <utility>

#include "commands/file_bodies.hpp"
#include "ipc/person.hpp"
#include "platform/opener.hpp"
#include "skills/agent_def_list.hpp"
#include "skills/repos.hpp"
#include "skills/skill_commands.hpp"
#include "skills/style.hpp"
#include "util/utf8.hpp"

namespace trelvin::desktop {

namespace skills = app::skills;

boost::asio::awaitable<CommandResult> style_get_body(SkillsState state) {
    co_return co_await skills::style_get(*state->skills);
}

// Both flags are plain booleans, so a caller cannot leave one unsaid and has to send the pair.
boost::asio::awaitable<CommandResult> style_set_body(SkillsState state, bool terse, bool lean) {
    co_return co_await skills::style_set(*state->skills, terse, lean);
}

boost::asio::awaitable<CommandResult> agent_defs_body(SkillsState state, std::optional<std::string> session) {
    co_return co_await skills::agent_defs(*state->skills, std::move(session));
}

boost::asio::awaitable<CommandResult> install_skills_body(SkillsState state, std::string url) {
    auto installed = co_await skills::install_skills(*state->skills, std::move(url));
    if (!installed) co_return std::unexpected(std::move(installed.error()));
    // The installed folder is written as JSON here, because the install returns its own type and
    // not a CommandResult.
    co_return skills::write_skills_folder(*installed);
}

boost::asio::awaitable<CommandResult> skills_folders_body(SkillsState state) {
    co_return co_await skills::skills_folders(*state->skills);
}

boost::asio::awaitable<CommandResult> add_skills_folder_body(CallFor who, const AppHandle& app,
                                                             SkillsState state,
                                                             std::optional<std::string> path) {
    CO_TRY_VOID(require_person(who));
    // Made after the person check, so a refused call gets no chooser. The local keeps the chooser
    // alive while the add awaits it; it is passed along even when a path was given.
    auto chooser = window_folder_chooser(app);
    co_return co_await skills::add_skills_folder(*state->skills, std::move(path), *chooser);
}

boost::asio::awaitable<CommandResult> remove_skills_folder_body(CallFor who, SkillsState state,
                                                                std::string path) {
    CO_TRY_VOID(require_person(who));
    co_return co_await skills::remove_skills_folder(*state->skills, std::move(path));
}

// The pull runs the repository's hooks: the person's own action only.
boost::asio::awaitable<CommandResult> update_skills_folder_body(CallingWindow window, SkillsState state,
                                                                std::string path) {
    CO_TRY_VOID(require_person(window));
    co_return co_await skills::update_skills_folder(*state->skills, std::move(path));
}

boost::asio::awaitable<CommandResult> skills_body(SkillsState state, std::optional<std::string> session) {
    co_return co_await skills::list_skills(*state->skills, std::move(session));
}

boost::asio::awaitable<CommandResult> skill_body_body(SkillsState state, std::optional<std::string> session,
                                                      std::string name) {
    // The text comes back as a plain string result, so the error is moved over and the text
    // wrapped as a JSON string.
    auto body = co_await skills::skill_body(*state->skills, std::move(session), std::move(name));
    if (!body) co_return std::unexpected(std::move(body.error()));
    co_return json::ordered_json(std::move(*body));
}

boost::asio::awaitable<CommandResult> open_skill_body(const AppHandle& app, SkillsState state,
                                                      std::optional<std::string> session,
                                                      std::optional<std::string> name, bool personal) {
    auto path = co_await skills::skill_to_open(*state->skills, std::move(session), std::move(name), personal);
    if (!path) co_return std::unexpected(std::move(path.error()));
    // Taken before the path is moved into the job below. This copy is for the messages and the
    // reply, where text must be UTF-8, and a path on disk may hold other bytes.
    const std::string shown = util::from_utf8_lossy(path->native());
    // Looked up after the skill is found, so an unknown skill reports its own error even where no
    // opener is registered.
    auto opener = app.state().get<Opener>();
    if (!opener) co_return std::unexpected("could not open " + shown + ": no opener");
    // The opener talks D-Bus and starts programs: off the I/O threads. It is
    // given the path as on disk, so a folder named in other bytes opens too.
    auto open = [opener, path = std::move(*path)] { return opener->open_path(path); };
    // The job holds its own copy of the opener handle and owns the path, so neither depends on
    // this frame while the pool runs it.
    auto opened = co_await app.runtime().run_blocking(std::move(open));
    if (!opened) co_return std::unexpected("could not open " + shown + ": " + opened.error());
    co_return json::ordered_json(shown);
}

boost::asio::awaitable<CommandResult> set_skill_on_body(CallFor who, SkillsState state,
                                                        std::optional<std::string> session, std::string name,
                                                        bool on) {
    CO_TRY_VOID(require_person(who));
    auto done = co_await skills::set_skill_on(*state->skills, std::move(session), std::move(name), on);
    if (!done) co_return std::unexpected(std::move(done.error()));
    // An explicit null, the same reply on success whether the skill was switched on or off.
    co_return json::ordered_json(nullptr);
}

}  // namespace trelvin::desktop
