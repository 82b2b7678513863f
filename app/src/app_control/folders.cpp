/*
 * Carries out the folder, space and clone actions an agent can call, each as a coroutine that
 * turns bad input or a failed step into a `fail` answer. Opening a folder goes through the main
 * window: an event asks for a tab, and the tab list is then polled until that tab shows up. Making
 * a space and cloning a repository go through the services held by `Call` instead and need no
 * answer from the window. In each action the cheap checks on the input come before the step that
 * changes something.
 */
#include "app_control/folders.hpp"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "app_control/call_reach.hpp"
#include "calls/background_job.hpp"
#include "discussions/tab_family.hpp"
#include "discussions/tab_tools.hpp"
#include "git/create_worktree.hpp"
#include "git/worktrees.hpp"
#include "git_commands/github.hpp"
#include "sessions/tab_info.hpp"
#include "tabs/create_agent.hpp"
#include "tabs/tab_settings.hpp"
#include "util/text.hpp"

namespace trelvin::app::app_control {

namespace {

namespace fs = std::filesystem;

// Stripped from typed addresses, and also put back in front of owner/name to build the address
// that `clone` fetches from.
constexpr std::string_view kWebPrefix = "https://github.com/";
constexpr std::string_view kSshPrefix = "git@github.com:";
constexpr std::string_view kOpenIt = "Open it";
constexpr std::string_view kDontOpenIt = "Don't open it";

// Built outside the coroutine: g++ 12 mishandles braced temporaries in one.
json::ordered_json new_tab_command(const std::string& space, const std::string& folder) {
    // `group` carries the space's label and `space` the folder's path. `open_folder` later looks
    // for the new tab by these same two values, so both sides must be given the same strings.
    json::ordered_json payload = json::ordered_json::object();
    payload["command"] = "agent.new";
    payload["group"] = space;
    payload["space"] = folder;
    return payload;
}

// Suspends only the awaiting coroutine and leaves its thread free. The timer lives in the
// coroutine's frame, so it lasts as long as the wait.
boost::asio::awaitable<void> pause(std::chrono::milliseconds wait) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace

std::optional<std::string> github_full_name(std::string_view repo) {
    while (repo.ends_with(".git")) repo.remove_suffix(4);
    while (repo.starts_with(kWebPrefix)) repo.remove_prefix(kWebPrefix.size());
    while (repo.starts_with(kSshPrefix)) repo.remove_prefix(kSshPrefix.size());
    while (repo.starts_with('/')) repo.remove_prefix(1);
    while (repo.ends_with('/')) repo.remove_suffix(1);
    const auto slash = repo.find('/');
    // Exactly one slash may remain: "name" has none and "a/b/c" has a second one, so both give no
    // name.
    if (slash == std::string_view::npos || repo.find('/', slash + 1) != std::string_view::npos)
        return std::nullopt;
    if (slash == 0 || slash + 1 == repo.size()) return std::nullopt;
    return std::string(repo);
}

// Opens a folder as a space in three stages: settle the label and the reach, ask the person if the
// caller cannot reach the folder, then send the event and wait for the tab.
boost::asio::awaitable<Answer> open_folder(const Input& input, Call& call) {
    auto typed = required_field(input.folder, "folder", call.action);
    if (!typed) co_return fail(std::move(typed.error()));
    auto folder = co_await action_folder(call, *typed);
    if (!folder) co_return fail(std::move(folder.error()));
    // A name of blanks counts as none, and the label then comes from the path. "/work/app" gives
    // "app"; "/work/app/" has an empty last part, so its parent's last part is used, again "app".
    std::string space;
    if (input.name && !util::trim(*input.name).empty())
        space = std::string(util::trim(*input.name));
    else
        space = folder->filename().empty() ? folder->parent_path().filename().string()
                                           : folder->filename().string();
    // A file system root has no last part to name it by, so its space label is empty.
    if (*folder == folder->root_path()) space.clear();
    const std::string text = folder->string();

    // A tab opened where the caller could not reach starts at "ask", before
    // anyone gives it work.
    auto caller = co_await discussions::calling_tab(*call.services->sessions, call.context);
    // Worked out before the tab exists and used twice: here to decide whether the person is asked,
    // and after opening to decide whether the tab is put at "ask".
    const bool reachable = co_await discussions::within_reach(*call.services->tabs, caller, *folder);
    // A tab the agent can instruct, on a folder it cannot reach itself: the
    // person says whether it opens.
    if (!reachable && caller) {
        // Named first: g++ 12 mishandles temporaries in a co_await's arguments.
        std::string who = call.context.tab_name;
        if (who.empty()) who = "An agent";
        std::string question = fmt::format(
            "{} wants to open {} as a space, with a tab it can give work to. Open it?", who, text);
        auto asked =
            discussions::person_lets(call.services->questions, *call.services->tabs, caller->id,
                                     std::move(question), std::string(kOpenIt), std::string(kDontOpenIt));
        // Nothing has been sent to the window yet, so a refusal here leaves no tab behind.
        const bool let = co_await std::move(asked);
        if (!let)
            co_return fail(fmt::format(
                "The person did not let you open {}: it is outside your own folder. Carry on without it.",
                text));
    }

    // Success means only that the event was sent. It brings back no tab id, which is why the loop
    // below has to find the tab in the list.
    auto sent = emit_to_main_window(*call.services, new_tab_command(space, text));
    if (!sent) co_return fail(std::move(sent.error()));
    for (int look = 0; look < call.settings.tab_polls; ++look) {
        // The pause comes before each look, so the longest wait is about `tab_polls` times
        // `tab_poll_interval`, plus the time the look-ups take.
        co_await pause(call.settings.tab_poll_interval);
        for (const auto& info : co_await sessions::list_tab_infos(*call.services->sessions)) {
            // The path is compared as text with the string that was sent, so another spelling of
            // the same folder does not match.
            if (info.group != space || !info.path || *info.path != text) continue;
            if (!reachable) {
                // The level is set before the answer names the tab, so the agent hears of the tab
                // only once it is at "ask". If setting it fails, the action fails although the tab
                // is open.
                auto level = co_await tabs::set_tab_level(*call.services->tabs, info.id, "ask");
                if (!level) co_return fail(std::move(level.error()));
            }
            co_return succeed(
                fmt::format("Opened `{}` as space `{}`, tab {} in it. Give it work with message_tab, "
                            "or open more tabs there with open_tabs, space = \"{}\".",
                            text, space, info.agent_name, space));
        }
    }
    co_return fail(
        "Asked the window to open it, but no tab appeared within 5 seconds. Is the main window open?");
}

// Lists the worktrees of the repository the folder belongs to, one line each, with the main
// checkout marked.
boost::asio::awaitable<Answer> spaces(const Input& input, Call& call) {
    auto folder = co_await action_folder(call, input.folder);
    if (!folder) co_return fail(std::move(folder.error()));
    const auto list = co_await git::worktrees_of_repo(*folder, std::nullopt);
    // An empty list is an answer, not an error, so the agent is told in words and the call still
    // succeeds.
    if (list.empty()) co_return succeed("No spaces: this folder is not a git repository.");
    std::string text;
    for (const auto& space : list) {
        if (!text.empty()) text += '\n';
        text += fmt::format("- {} \u2014 {} (branch `{}`){}", space.name, space.path, space.branch,
                            space.primary ? " \u2014 the main checkout" : "");
    }
    co_return succeed(std::move(text));
}

// A space here is a git worktree with its own branch. The name is required, while the folder is
// handed on as it came, given or not.
boost::asio::awaitable<Answer> new_space(const Input& input, Call& call) {
    auto name = required_field(input.name, "name", call.action);
    if (!name) co_return fail(std::move(name.error()));
    auto folder = co_await action_folder(call, input.folder);
    if (!folder) co_return fail(std::move(folder.error()));
    auto made = co_await git::create_tab_worktree(*call.services->runtime, *folder, *name,
                                                  call.services->tabs->background_reporter());
    if (!made) co_return fail(std::move(made.error()));
    // The path appears twice because it is also the value that open_tabs takes as `space`.
    co_return succeed(
        fmt::format("Made space `{}` on branch `{}` at {}. Open tabs in it with open_tabs, space = \"{}\".",
                    made->name, made->branch, made->path, made->path));
}

// Checks the repository's name, settles the parent folder and looks for a reason to refuse the
// target, all before the background job starts. A refused clone therefore never appears as a job.
boost::asio::awaitable<Answer> clone(const Input& input, Call& call) {
    auto repo = required_field(input.repo, "repo", call.action);
    if (!repo) co_return fail(std::move(repo.error()));
    const auto full_name = github_full_name(*repo);
    if (!full_name) co_return fail(fmt::format("`{}` is not owner/name or a GitHub URL.", *repo));

    fs::path parent;
    // A folder of blanks is treated like a missing one and leads to the default below.
    const std::string typed = input.folder ? std::string(util::trim(*input.folder)) : std::string();
    if (!typed.empty()) {
        parent = tabs::resolve_home_path(typed);
    } else {
        std::optional<fs::path> home = call.settings.clone_home;
        // The configured home wins; HOME is read only without one, and an empty HOME counts as
        // unset.
        if (!home) {
            const char* env = std::getenv("HOME");
            if (env && *env) home = fs::path(env);
        }
        if (!home) co_return fail("No home folder.");
        parent = *home / "Projects";
        // Only the default parent is created here, not a folder the agent typed. The path is
        // captured by value because the work runs on the blocking pool, and a folder that already
        // exists is no error.
        auto make = [parent]() -> std::string {
            std::error_code ec;
            fs::create_directories(parent, ec);
            return ec ? ec.message() : std::string();
        };
        auto made = co_await call.services->runtime->run_blocking(std::move(make));
        if (!made.empty()) co_return fail(std::move(made));
    }

    // The target is the parent plus the repository's own name: for "owner/name" the slash is at 5,
    // so the part from 6 on, "name", is added.
    const auto slash = full_name->rfind('/');
    if (auto refusal = clone_target_refusal(parent / full_name->substr(slash + 1)))
        co_return fail(std::move(*refusal));

    // Spans the whole clone. Both outcomes below report to it before the action answers.
    calls::BackgroundJobRun job(fmt::format("Cloning {}", *full_name),
                                call.services->tabs->background_reporter());
    // The address is rebuilt from owner/name, so a repository typed in its SSH form is cloned over
    // HTTPS as well.
    auto cloned = co_await git_commands::clone_repo(
        *call.services->github, parent.string(), fmt::format("{}{}.git", kWebPrefix, *full_name), *full_name);
    if (!cloned) {
        job.failed(cloned.error());
        co_return fail(std::move(cloned.error()));
    }
    job.done();
    // A JSON string is taken out bare; `dump` would put quotes around the path.
    const std::string into = cloned->is_string() ? cloned->get<std::string>() : cloned->dump();
    co_return succeed(fmt::format(
        "Cloned {} into {}. Make a space in it with new_space (folder = \"{}\"), or open tabs there.",
        *full_name, into, into));
}

}  // namespace trelvin::app::app_control
