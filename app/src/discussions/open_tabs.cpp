/*
 * Turns one open_tabs call into a set of running agent tabs. open_tabs_call works in three stages:
 * plan_tabs resolves providers, folders and permission levels, may_open_tabs is asked when a tab
 * is calling, and open_planned creates the tabs one after another. Planning creates nothing, so
 * one bad task refuses the entire call before a tab exists. Once tabs are being made there is no
 * rollback: those that started are announced in a single event carrying their first prompts, and
 * the rest is told in the answer text.
 */
#include "discussions/open_tabs.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "approvals/level.hpp"
#include "discussions/open_tab.hpp"
#include "discussions/tab_family.hpp"
#include "git/facts.hpp"
#include "git/runner.hpp"
#include "git/worktrees.hpp"
#include "sessions/manager.hpp"
#include "sessions/rail.hpp"
#include "tabs/agent_list.hpp"
#include "tabs/create_agent.hpp"
#include "tools/input.hpp"
#include "util/ascii.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "workspace/resolve.hpp"

namespace trelvin::app::discussions {

// Put before the instructions when a tab did the opening. The blank line at its end keeps the
// review brief or the instructions that follow in a paragraph of their own.
const std::string_view kStartedByAgentNote =
    "You were started by another agent, which is coordinating this work. When you need a decision or "
    "information to continue, end your turn with the question: it goes to that agent, which answers or asks "
    "the "
    "user. When you finish, end your turn with a short report of what you did, and stop there: never wait, "
    "sleep "
    "or poll for an answer. A message sent to you while your turn runs is queued until your turn ends, so "
    "waiting only delays it. Name other tabs by their agent name (agent-12), as the user sees them. Anything "
    "you "
    "skipped, assumed, did not test or are unsure of: say it with the flag tool, one call each, not only in "
    "your "
    "report.\n\n";

namespace {

namespace fs = std::filesystem;
using json::ordered_json;

// `name` becomes the new tab's group and `folder` the place it is created from.
struct PlannedSpace {
    std::string name;
    std::string folder;
};

// `tab` holds the resolved session id rather than the agent name the caller typed, because
// message_tab compares a reviewer's target by id.
struct PlannedReview {
    std::string tab;
    std::string folder;
    std::string brief;
};

// What one task comes to once everything is looked up. `review` and `space` can both be set: the
// review then decides the folder, while the space still names the group.
struct TabPlan {
    std::string provider;
    std::string model;
    std::optional<PlannedReview> review;
    std::optional<PlannedSpace> space;
    std::optional<std::string> level;
    Task task;
};

// Tasks that already have a tab become a line in `already_open` and get no plan. `lowered` holds
// the name of the opener's own level once any task had its permissions cut down to it.
struct Plans {
    std::vector<TabPlan> plans;
    std::vector<std::string> already_open;
    std::optional<std::string> lowered;
};

// The first element is recognised by its address, not its value, so repeated strings are still
// separated: "a" and "a" joined with ", " give "a, a".
std::string joined(const std::vector<std::string>& parts, std::string_view between) {
    std::string out;
    for (const auto& part : parts) {
        if (&part != &parts.front()) out += between;
        out += part;
    }
    return out;
}

// A trailing slash leaves an empty filename, so the parent is asked instead: "/work/app/" gives
// "app". The root gives an empty string, which group_for has to handle.
std::string last_component(const fs::path& path) {
    auto name = path.filename();
    if (name.empty()) name = path.parent_path().filename();
    return util::from_utf8_lossy(name.string());
}

// Compares component by component without touching the disk: doubled slashes make no difference,
// but a symlink and its target count as different paths.
bool same_path(const fs::path& a, const fs::path& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The disk lookup goes through run_blocking so that a slow file system does not hold up the
// coroutine's thread. The error_code overload keeps a failed lookup from throwing; it simply
// yields false.
boost::asio::awaitable<bool> is_directory(tabs::TabServices& services, fs::path path) {
    auto job = [path = std::move(path)] {
        std::error_code ec;
        return fs::is_directory(path, ec);
    };
    co_return co_await services.manager().runtime().run_blocking(std::move(job));
}

// A working or blocked tab the caller opened on the same task.
boost::asio::awaitable<std::optional<std::string>> already_open(sessions::SessionsManager& manager,
                                                                const std::string& caller, const Task& task) {
    // Both are views into `task`, so the caller's task has to stay alive and unchanged across the
    // awaits below.
    const auto title = util::trim(task.title);
    const auto branch = task.branch ? util::trim(*task.branch) : std::string_view();
    for (const auto& tab : co_await sessions::list_sessions(manager)) {
        auto state = co_await tab->state.read();
        // A tab without a parent is passed over here too, as an empty optional equals no string.
        if (state->parent != caller) continue;
        // A tab in any other status does not block the task, so the same work can be opened again
        // after an earlier tab ended.
        if (state->status != sessions::TabStatus::Working && state->status != sessions::TabStatus::Blocked)
            continue;
        // Titles match without regard to ASCII case or outer spaces, so " fix login " finds "Fix
        // Login". Branches have to match exactly, and a blank wanted branch matches nothing.
        const bool same_title = util::ascii_iequal(util::trim(state->title), title);
        const bool same_branch = !branch.empty() && state->auto_branch && *state->auto_branch == branch;
        if (same_title || same_branch)
            co_return fmt::format("- [{}] {} \u2014 already open: message it instead", state->agent_name,
                                  title);
    }
    co_return std::nullopt;
}

// Looks from the nearest meaning outwards: the group of an open tab, a worktree of the caller's
// repository, then a folder on disk. The first hit wins, so a group name hides a folder spelled
// the same way.
boost::asio::awaitable<std::expected<PlannedSpace, std::string>> find_space(
    tabs::TabServices& services, const std::optional<CallerTab>& caller, std::string wanted) {
    for (const auto& tab : co_await sessions::list_sessions(services.manager())) {
        auto state = co_await tab->state.read();
        // A tab without a folder cannot place the new one, so the search goes on to other tabs of
        // the same group.
        if (state->group == wanted && state->space) co_return PlannedSpace{wanted, state->space->string()};
    }
    if (caller && caller->folder) {
        for (const auto& worktree : co_await git::worktrees_of_repo(*caller->folder, std::nullopt))
            if (worktree.name == wanted || worktree.branch == wanted)
                co_return PlannedSpace{worktree.name, worktree.path};
    }
    const fs::path path = tabs::resolve_home_path(wanted);
    const bool found = co_await is_directory(services, path);
    if (found) co_return PlannedSpace{last_component(path), path.string()};
    co_return std::unexpected(
        fmt::format("No space or folder called `{}`. A folder on this machine opens as a space with "
                    "app_control open_folder; "
                    "a repository not here, app_control clone first.",
                    wanted));
}

// Resolves the tab to review and writes the reviewer's brief while planning, so a missing tab or
// folder is reported before any tab is opened.
boost::asio::awaitable<std::expected<PlannedReview, std::string>> plan_review(
    tabs::TabServices& services, const std::optional<CallerTab>& caller, const std::string& reviewed) {
    auto tab = co_await sessions::resolve_tab(services.manager(), reviewed);
    if (!tab)
        co_return std::unexpected(
            fmt::format("No tab `{}` to review. check_tabs lists the tabs by agent name.", reviewed));
    if (caller && caller->id == tab->id)
        co_return std::unexpected(
            std::string("`review_of` names another tab: a tab can't open its own reviewer."));
    // Copied out in a scope of its own so the tab's state is unlocked before the git commands run;
    // otherwise writers to that tab would wait for git.
    std::optional<fs::path> folder;
    {
        auto state = co_await tab->state.read();
        folder = state->space;
    }
    if (!folder) co_return std::unexpected(fmt::format("Tab `{}` has no local folder to review.", reviewed));
    std::vector<std::string> args = {"rev-parse", "--abbrev-ref", "HEAD"};
    auto head = co_await git::run_git(*folder, std::move(args));
    // Git prints "HEAD" itself when no branch is checked out, and a failed command falls back to
    // the same word, so the brief has a name to show in both cases.
    const std::string branch = head ? std::string(util::trim(*head)) : std::string("HEAD");
    // Without a base the brief tells the reviewer to use git status and git log instead of a diff.
    auto base = co_await git::merge_base(*folder);
    co_return PlannedReview{tab->id, folder->string(), reviewer_brief(branch, base)};
}

// Checks the tasks in order and returns the first error, dropping the plans made so far. That
// costs nothing, since no tab has been created yet.
boost::asio::awaitable<std::expected<Plans, std::string>> plan_tabs(tabs::TabServices& services,
                                                                    const std::optional<CallerTab>& caller,
                                                                    const OpenTabsInput& input) {
    auto agents = co_await tabs::acp_agents(services);
    if (input.tasks.empty()) co_return std::unexpected(std::string("No tasks given."));
    // The ceiling for the children's permissions. It stays at Ask when there is no calling tab,
    // the tab is gone, or its level cannot be told.
    auto level = approvals::ApprovalLevel::Ask;
    if (caller) {
        auto tab = co_await sessions::find_session(services.manager(), caller->id);
        if (tab) {
            auto found = co_await approvals::tab_approval_level(*tab);
            level = found.value_or(approvals::ApprovalLevel::Ask);
        }
    }
    Plans out;
    for (const Task& task : input.tasks) {
        // Reviewers skip this check, so a second reviewer can be opened while the first is still
        // working.
        if (caller && !task.review_of) {
            auto line = co_await already_open(services.manager(), caller->id, task);
            if (line) {
                out.already_open.push_back(std::move(*line));
                continue;
            }
        }
        TabPlan plan;
        // Lower case, because the name is compared with the agents' keys below and a model may
        // well write "Claude".
        plan.provider = util::to_lower(util::trim(task.provider ? *task.provider : input.provider));
        plan.model = util::trim(task.model ? *task.model : input.model);
        // With no provider named, the first installed agent is taken, or the first listed if none
        // is installed. With an empty list the provider stays blank and is refused just below.
        if (plan.provider.empty() && !agents.empty()) {
            auto installed =
                std::find_if(agents.begin(), agents.end(), [](const auto& a) { return a.installed; });
            plan.provider = installed != agents.end() ? installed->key : agents.front().key;
        }
        if (std::none_of(agents.begin(), agents.end(),
                         [&](const auto& a) { return a.key == plan.provider; })) {
            std::vector<std::string> keys;
            for (const auto& a : agents) keys.push_back(a.key);
            co_return std::unexpected(
                fmt::format("Unknown provider `{}`. Providers: {}.", plan.provider, joined(keys, ", ")));
        }
        if (task.space && !util::trim(*task.space).empty()) {
            std::string wanted(util::trim(*task.space));
            auto space = co_await find_space(services, caller, std::move(wanted));
            if (!space) co_return std::unexpected(space.error());
            plan.space = std::move(*space);
        }
        // The task's own permissions win over the call's; only an absent value falls back, as the
        // optional is tested and not its text.
        const auto& permissions = task.permissions ? task.permissions : input.permissions;
        // Gives the level to open with and whether the request had to be cut back to `level`. The
        // note in the answer is shared by all tasks, so one cut is enough to set it.
        auto decided = approvals::child_auto_approve(permissions, plan.provider, level);
        plan.level = std::move(decided.first);
        if (decided.second) out.lowered = std::string(approvals::level_text(level));
        if (task.review_of) {
            auto review = co_await plan_review(services, caller, *task.review_of);
            if (!review) co_return std::unexpected(review.error());
            // A review brings its own folder and is exempt. Other tasks need a space, the call's
            // folder, or a calling tab with a folder or at least a group; without one there is
            // nowhere to put the tab.
            plan.review = std::move(*review);
        } else if (!plan.space && !input.folder && !(caller && (caller->folder || caller->group))) {
            co_return std::unexpected(
                std::string("Name the folder (`folder`) or the task's `space`: there is no folder of yours "
                            "to branch from."));
        }
        plan.task = task;
        out.plans.push_back(std::move(plan));
    }
    co_return out;
}

// Finds the group a new tab is shown under, so that tabs on the same folder end up together: the
// caller's group first, then that of any open tab on the folder, then the folder's own name.
boost::asio::awaitable<std::optional<std::string>> group_for(tabs::TabServices& services,
                                                             const std::optional<CallerTab>& caller,
                                                             const std::optional<std::string>& folder) {
    if (!folder) co_return caller ? caller->group : std::nullopt;
    const fs::path path(*folder);
    if (caller && caller->folder && same_path(*caller->folder, path)) co_return caller->group;
    for (const auto& tab : co_await sessions::list_sessions(services.manager())) {
        auto state = co_await tab->state.read();
        if (state->space && same_path(*state->space, path)) co_return state->group;
    }
    auto name = last_component(path);
    // The root folder has no last component, so the tab gets no group instead of one with an empty
    // name.
    if (name.empty()) co_return std::nullopt;
    co_return name;
}

// `opened` counts the tabs that were announced. An agent that could not start is listed under
// `failed` and is not part of that number.
std::string answer_text(std::size_t opened, const std::vector<std::string>& success, const Plans& plans,
                        const std::vector<std::string>& failed) {
    // Kept for the case where nothing was tried at all; with a failed start the full text is used,
    // so the failure is told as well.
    if (opened == 0 && failed.empty() && !plans.already_open.empty())
        return fmt::format("No new tabs. A tab of yours is already on each task:\n{}",
                           joined(plans.already_open, "\n"));
    std::string text = fmt::format(
        "Opened {} tab{}; each has its instructions and has started. Their reports and questions will arrive "
        "here; answer with message_tab, or look in with check_tabs:\n{}",
        opened, opened == 1 ? "" : "s", joined(success, "\n"));
    if (plans.lowered)
        text += fmt::format(
            "\n\nA tab cannot open tabs that may do more without asking than it may itself: where more was "
            "asked "
            "for, the tabs were opened at your own level, `{}`.",
            *plans.lowered);
    if (!plans.already_open.empty())
        text += fmt::format("\n\nNot opened again: a tab of yours is already on it.\n{}",
                            joined(plans.already_open, "\n"));
    if (!failed.empty())
        text += fmt::format(
            "\n\nThese agents could not start, so they were given no task. Fix the cause or choose another "
            "provider:\n{}",
            joined(failed, "\n"));
    return text;
}

// Creates the planned tabs in order, awaiting each before the next. A tab that was made but whose
// agent did not start is noted and passed over, while a failure to create one ends the loop.
boost::asio::awaitable<std::expected<std::string, std::string>> open_planned(
    tabs::TabServices& services, const std::optional<CallerTab>& caller,
    const std::optional<std::string>& folder, const Plans& plans) {
    auto& manager = services.manager();
    // Taken before the first tab is created so that the same tab can be made active again after
    // the loop.
    const std::string active = co_await sessions::active_tab_id(manager);
    std::vector<std::string> success, failed;
    ordered_json announced = ordered_json::array();
    std::optional<std::string> creation_failure;
    for (const TabPlan& plan : plans.plans) {
        TabOpenRequest request;
        // The most specific place wins: the reviewed tab's folder, the task's space, the call's
        // folder, then the caller's own. If none applies the folder stays empty, as for a caller
        // that has only a group.
        if (plan.review)
            request.folder = plan.review->folder;
        else if (plan.space)
            request.folder = plan.space->folder;
        else if (folder)
            request.folder = tabs::resolve_home_path(util::trim(*folder)).string();
        else if (caller && caller->folder)
            request.folder = caller->folder;
        // A reviewer gets no branch of its own: it has to work in the reviewed folder to see
        // changes that are not committed yet.
        if (!plan.review) {
            request.new_branch = true;
            request.branch = plan.task.branch ? *plan.task.branch : plan.task.title;
        }
        if (plan.space)
            request.group = plan.space->name;
        else
            request.group = co_await group_for(services, caller, request.folder);
        if (caller) request.parent = caller->id;
        if (plan.review) request.reviews = plan.review->tab;
        request.provider = plan.provider;
        request.model = plan.model;
        request.title = std::string(util::trim(plan.task.title));
        // A reviewer is fixed at "ask" whatever permissions the task named; link_opened_tab turns
        // off its auto-approval as well.
        request.level = plan.review ? std::optional<std::string>("ask") : plan.level;
        // A child never gets unasked edits where its opener could not reach.
        if (!plan.review && request.folder) {
            const bool reachable = co_await within_reach(services, caller, fs::path(*request.folder));
            if (!reachable) request.level = "ask";
        }

        // The request is passed as a copy because its title is still needed for the answer and the
        // announcement.
        auto outcome = co_await start_tab_turn(services, request);
        if (!outcome) {
            creation_failure = outcome.error();
            break;
        }
        const auto& info = outcome->info;
        // The tab exists but has no agent to read a prompt, so it is left out of the announcement
        // and its instructions are not sent.
        if (outcome->start_failure) {
            failed.push_back(fmt::format("- [{}] {} \u2014 {} could not start: {}", info.agent_name,
                                         request.title, plan.provider, *outcome->start_failure));
            continue;
        }
        const std::string place =
            plan.review ? fmt::format("reviewing the work in {}", plan.review->folder)
                        : fmt::format("branch `{}` in {}",
                                      info.branch.value_or("(none: not a git folder, opened in place)"),
                                      info.path.value_or("?"));
        const std::string note = outcome->model_note ? "\n  " + *outcome->model_note : std::string();
        // No model named: the provider alone, without a dangling slash.
        const std::string who = plan.model.empty() ? plan.provider : plan.provider + " / " + plan.model;
        success.push_back(
            fmt::format("- [{}] {} \u2014 {} \u2014 {}{}", info.agent_name, request.title, who, place, note));
        // The order matters to the reader: who is coordinating, then the reviewer's rules, then
        // the task itself. Without a calling tab the first part is left out, as there is no agent
        // to report to.
        std::string first;
        if (caller) first += kStartedByAgentNote;
        if (plan.review) first += plan.review->brief;
        first += plan.task.instructions;
        // The window sends `instructions` as the tab's first message when it receives the event;
        // start_tab_turn only starts the agent.
        announced.push_back({{"id", info.id},
                             {"title", request.title},
                             {"model", plan.model},
                             {"instructions", std::move(first)}});
    }
    // Tabs already made are finished off even when a later one could not be
    // made: announced, they start, and a retry finds them already open.
    co_await sessions::set_active_tab(manager, active);
    co_await sessions::save_rail(manager);
    const std::size_t opened = announced.size();
    services.events().emit(std::string(kTabsOpenedEvent), announced);
    // Returned only now, after the event, and in place of the answer text, so the caller sees the
    // creation error alone.
    if (creation_failure) co_return std::unexpected(*creation_failure);
    co_return answer_text(opened, success, plans, failed);
}

// A thin wrapper that reads the arguments and turns open_tabs_call's result or error into a tool
// output; the work itself is in the free function.
class OpenTabsTool final : public tools::AgentTool {
public:
    explicit OpenTabsTool(TabToolsContext context) : context_(std::move(context)) {}

    std::string name() const override { return "open_tabs"; }
    std::string description() const override {
        return "Open new agent tabs, one per task, each on its own new git branch in its own worktree, "
               "running the "
               "given provider and model, with its instructions sent as the tab's first message so they all "
               "start working in parallel. Use it when the user asks to split work into tabs, branches or "
               "agents, "
               "or accepts your offer to split work that has independent, long parts. Tasks may each name "
               "their "
               "own provider and model, so one call can put Claude Code on one task and Copilot on another. "
               "A "
               "task with `review_of` set to a tab's agent name opens a reviewer in that tab's folder "
               "instead of "
               "a new branch \u2014 use a different provider than the tab it reviews, so one model checks "
               "another's work. Each task may name a space (a space's name or a folder) and a permission "
               "level "
               "\u2014 ask, edits, or bypass. Use the provider and model the user named; if they named none, "
               "choose what fits the work (Claude Code is a sound default for coding) rather than stopping "
               "to "
               "ask. Write each task's instructions so they stand alone: the new tab does not see this chat. "
               "You "
               "coordinate them: each tab's report or question arrives here as a message when its turn ends. "
               "Answer it with message_tab; ask the user only what you cannot decide yourself. Their "
               "permission "
               "requests come to you too, as \"Approval request\" messages: answer each with "
               "answer_approval. "
               "Only what the person keeps for themselves (database writes outside the tab's own copy, "
               "permission changes, force-pushes, deleting outside the tab's folder, Trelvin policy, and "
               "whatever their settings reserve) or a request you leave unanswered goes to them, and the app "
               "asks "
               "them itself \u2014 never tell the person to approve in a tab. To have tabs you opened settle "
               "something between them, use start_discussion rather than relaying their messages. check_tabs "
               "shows where they all are in the meantime. Tabs are named by their agent name (\"agent-12\"), "
               "the "
               "name the person sees on the tab: use it in these tools and whenever you talk about a tab.";
    }
    ordered_json input_schema() const override { return open_tabs_input_schema(); }
    boost::asio::awaitable<tools::ToolOutput> call(ordered_json args, calls::CallContext call) override {
        auto input = tools::read_input<OpenTabsInput>(args);
        if (!input) co_return std::move(input.error());
        auto result =
            co_await open_tabs_call(*context_.tabs, std::move(call), std::move(*input), context_.questions);
        co_return result ? tools::text_result(std::move(*result))
                         : tools::error_result(std::move(result.error()));
    }

private:
    TabToolsContext context_;
};

}  // namespace

// The arguments are taken by value and live in this coroutine's frame, so the references handed to
// the stages below hold until the last await is done.
boost::asio::awaitable<std::expected<std::string, std::string>> open_tabs_call(
    tabs::TabServices& services, calls::CallContext call, OpenTabsInput input,
    std::shared_ptr<approvals::Questions> questions) {
    const auto caller = co_await calling_tab(services.manager(), call);
    auto plans = co_await plan_tabs(services, caller, input);
    if (!plans) co_return std::unexpected(plans.error());
    // Asked after planning so that the count covers only tabs that would really be opened: three
    // tasks of which one already has a tab ask for two. A refusal returns here, before anything is
    // created.
    if (caller) {
        auto allowed =
            co_await may_open_tabs(services, std::move(questions), caller->id, plans->plans.size());
        if (!allowed) co_return std::unexpected(std::move(allowed.error()));
    }
    co_return co_await open_planned(services, caller, input.folder, *plans);
}

std::shared_ptr<tools::AgentTool> make_open_tabs_tool(TabToolsContext context) {
    return std::make_shared<OpenTabsTool>(std::move(context));
}

}  // namespace trelvin::app::discussions
