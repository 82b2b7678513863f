/*
 * Answers the workflow requests of a tab: list, save, delete, import, show runs, resume a run and
 * suggest checks. Requests about definitions find their folder first, then move their inputs into
 * a closure for run_blocking, and a change to the definitions ends with one event. Runs come from
 * two places, the engine's entries and the stored file, and the engine's entry wins when both hold
 * the same id. Resuming is the longest path: it finds the record, its tab and folder, deals with a
 * first run's level, puts the run back and only then lets it advance.
 */
#include "workflows/host/commands.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "json/reader.hpp"
#include "paths/paths.hpp"
#include "review/checks/detect.hpp"
#include "sessions/manager.hpp"
#include "util/fs.hpp"
#include "workflows/decisions.hpp"
#include "workflows/files.hpp"
#include "workflows/host/first_run.hpp"
#include "workflows/host/host.hpp"
#include "workflows/host/runner.hpp"
#include "workflows/host/start.hpp"
#include "workflows/host/trust_review.hpp"
#include "workflows/listing.hpp"
#include "workflows/parse.hpp"
#include "workflows/trust.hpp"

namespace trelvin::app::workflows {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

fs::path personal_workflows_folder() { return paths::config_dir() / "workflows"; }

// The scope's folder; none for "repo" in a tab without a folder.
asio::awaitable<std::optional<fs::path>> scope_folder(WorkflowServices& app,
                                                      std::optional<std::string> session,
                                                      WorkflowScope scope) {
    // The personal folder needs no tab, so a request without a session still works in this scope.
    if (scope == WorkflowScope::Personal) co_return personal_workflows_folder();
    auto folder_op = session_repo_folder(app, std::move(session));
    auto folder = co_await std::move(folder_op);
    if (!folder) co_return std::nullopt;
    co_return *folder / ".trelvin" / "workflows";
}

void announce_workflows_changed(WorkflowServices& app) {
    if (app.events) app.events->emit(std::string(kWorkflowsEvent), nullptr);
}

bool names_regular_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first match in table order decides: a folder with both pnpm-lock.yaml and yarn.lock gives
// pnpm, and one with none of the four gives npm.
std::string_view package_manager_of(const fs::path& folder) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kLockFiles = {{
        {"pnpm-lock.yaml", "pnpm"},
        {"yarn.lock", "yarn"},
        {"bun.lockb", "bun"},
        {"bun.lock", "bun"},
    }};
    for (auto [file, manager] : kLockFiles)
        if (names_regular_file(folder / file)) return manager;
    return "npm";
}

// The name goes unquoted into a command line, so only these characters pass: test:unit does, while
// a name with a space, a quote or an ampersand is dropped.
bool is_script_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxScriptNameBytes) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == ':' || c == '-';
    });
}

}  // namespace

// A tab without a folder is no error here, unlike in the commands that write: the empty value goes
// on to list_workflows.
asio::awaitable<std::vector<Workflow>> list_tab_workflows(std::shared_ptr<WorkflowServices> app,
                                                          std::optional<std::string> session) {
    auto folder_op = session_repo_folder(*app, std::move(session));
    std::optional<fs::path> folder = co_await std::move(folder_op);
    auto list = [folder = std::move(folder)] { return list_workflows(folder); };
    auto list_op = app->runtime->run_blocking(std::move(list));
    co_return co_await std::move(list_op);
}

asio::awaitable<std::expected<Workflow, std::string>> save_workflow_command(
    std::shared_ptr<WorkflowServices> app, std::optional<std::string> session, Workflow workflow,
    std::optional<std::string> previous_id) {
    auto folder_op = scope_folder(*app, std::move(session), workflow.scope);
    auto folder = co_await std::move(folder_op);
    if (!folder) co_return std::unexpected(std::string(kNoFolderToKeep));
    // The file is rendered from the fields; what the listing set is not ours.
    workflow.path.clear();
    workflow.issue.reset();
    workflow.trusted = false;
    workflow.first_run = false;
    workflow.raw.reset();
    // Saving and recording trust are one job, in this order: trust_workflow gets the workflow as
    // read back from the written text, with its path set, not the one the caller sent. A failed
    // save records nothing.
    auto save = [folder = std::move(*folder), workflow = std::move(workflow),
                 previous_id = std::move(previous_id)]() -> std::expected<Workflow, std::string> {
        auto saved = save_workflow_file(folder, workflow, previous_id);
        if (!saved) return saved;
        trust_workflow(*saved);
        return saved;
    };
    auto save_op = app->runtime->run_blocking(std::move(save));
    std::expected<Workflow, std::string> saved = co_await std::move(save_op);
    if (!saved) co_return saved;
    announce_workflows_changed(*app);
    saved->trusted = true;
    co_return saved;
}

asio::awaitable<std::expected<void, std::string>> delete_workflow_command(
    std::shared_ptr<WorkflowServices> app, std::optional<std::string> session, std::string id,
    WorkflowScope scope) {
    // Tested before the folder is looked up, so a malformed id gets its own text;
    // remove_workflow_file would only return in silence.
    if (!is_id_text(id, kMaxWorkflowIdBytes)) co_return std::unexpected(std::string(kNotAWorkflowId));
    auto folder_op = scope_folder(*app, std::move(session), scope);
    auto folder = co_await std::move(folder_op);
    if (!folder) co_return std::unexpected(std::string(kDeleteNoFolder));
    auto remove = [folder = std::move(*folder), id = std::move(id)] { remove_workflow_file(folder, id); };
    auto remove_op = app->runtime->run_blocking(std::move(remove));
    co_await std::move(remove_op);
    announce_workflows_changed(*app);
    co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<Workflow, std::string>> import_workflow_command(
    std::shared_ptr<WorkflowServices> app, std::optional<std::string> session, std::string text,
    std::string id, WorkflowScope scope) {
    // Text that does not parse is refused before any trust record or folder is touched.
    auto parsed = parse_workflow(id, text);
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    parsed->scope = scope;
    // `session` is copied here, not moved, because the listing below needs it again.
    auto folder_op = scope_folder(*app, session, scope);
    auto folder = co_await std::move(folder_op);
    if (!folder) co_return std::unexpected(std::string(kNoFolderToKeep));
    auto store = [folder = std::move(*folder), workflow = std::move(*parsed)] {
        return import_workflow(folder, workflow);
    };
    auto store_op = app->runtime->run_blocking(std::move(store));
    std::expected<Workflow, std::string> imported = co_await std::move(store_op);
    if (!imported) co_return imported;
    announce_workflows_changed(*app);

    // The answer is taken from a new listing, matched by path since an id can exist in both
    // scopes, so it carries what the listing sets, such as the first-run mark. The saved copy is
    // the answer only when its path is not listed.
    auto list_op = list_tab_workflows(app, std::move(session));
    std::vector<Workflow> listed = co_await std::move(list_op);
    for (auto& workflow : listed)
        if (workflow.path == imported->path) co_return std::move(workflow);
    co_return imported;
}

asio::awaitable<OpenTabs> open_tab_names(WorkflowServices& app) {
    auto list_op = sessions::list_sessions(*app.sessions);
    std::vector<sessions::SessionPtr> tabs = co_await std::move(list_op);
    OpenTabs names;
    for (const auto& tab : tabs) {
        // The handle on a tab's state lasts one round of the loop, so it is let go before the next
        // tab is awaited. Two tabs with the same agent name leave one entry, that of the later
        // tab.
        auto held = co_await tab->state.read();
        names[held->agent_name] = tab->id;
    }
    co_return names;
}

std::vector<Run> gather_workflow_runs(const WorkflowEngine& engine, RunSaves* saves, const OpenTabs& tabs,
                                      const std::optional<std::string>& id) {
    // The engine is asked before the file. A run dropped after this copy is already in it, and its
    // stored twin is skipped by id; one dropped before it is looked for in the file, after the
    // wait for the saves.
    std::vector<Run> runs = engine.list_active_runs();
    std::unordered_set<std::string> live;
    live.reserve(runs.size());
    for (const Run& run : runs) live.insert(run.id);
    // A run dropped from the engine a moment ago (its tab closed) is read
    // from the file as it ended, not as the save before.
    if (saves) (void)saves->written_up_to_now(kReadAfterSavesBound);
    for (Run& stored : load_workflow_runs(id)) {
        if (live.contains(stored.id)) continue;
        runs.push_back(attach_tab_session(std::move(stored), tabs));
    }
    // The engine's list covers every workflow, so the id has to be applied here as well.
    if (id) std::erase_if(runs, [&](const Run& run) { return run.workflow.id != *id; });
    // Newest first; being stable, the sort keeps the engine's runs ahead of stored ones with the
    // same start.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const Run& a, const Run& b) { return a.started > b.started; });
    return runs;
}

asio::awaitable<std::vector<Run>> workflow_runs_command(std::shared_ptr<WorkflowServices> app,
                                                        std::optional<std::string> id) {
    auto tabs_op = open_tab_names(*app);
    OpenTabs tabs = co_await std::move(tabs_op);
    auto gather = [engine = app->engine, saves = app->run_saves, tabs = std::move(tabs), id = std::move(id)] {
        return gather_workflow_runs(*engine, saves.get(), tabs, id);
    };
    auto gather_op = app->runtime->run_blocking(std::move(gather));
    co_return co_await std::move(gather_op);
}

asio::awaitable<std::expected<Run, std::string>> resume_workflow_command(
    std::shared_ptr<WorkflowServices> app, std::string run_id, std::uint64_t from) {
    std::optional<Run> found;
    // The engine's entry is looked at first because it may hold what no save has yet, such as a
    // parent put in by set_run_parent.
    for (Run& run : app->engine->list_active_runs())
        if (run.id == run_id) {
            found = std::move(run);
            break;
        }
    if (!found) {
        auto load = [saves = app->run_saves] {
            if (saves) (void)saves->written_up_to_now(kReadAfterSavesBound);
            return load_workflow_runs();
        };
        auto load_op = app->runtime->run_blocking(std::move(load));
        std::vector<Run> stored = co_await std::move(load_op);
        for (Run& run : stored)
            if (run.id == run_id) {
                found = std::move(run);
                break;
            }
    }
    if (!found) co_return std::unexpected(std::string(kNoSuchRun));
    Run record = std::move(*found);

    auto tab = co_await sessions::find_session(*app->sessions, record.session);
    if (!tab) co_return std::unexpected(std::string(kRunTabClosed));
    const std::string session = tab->id;
    std::optional<fs::path> folder;
    {
        auto held = co_await tab->state.read();
        folder = held->space;
    }
    if (!folder) co_return std::unexpected(std::string(kRunTabFolderGone));
    auto host = make_workflow_host(app);

    auto list = [folder = *folder] { return list_workflows(folder); };
    auto list_op = app->runtime->run_blocking(std::move(list));
    std::vector<Workflow> listed = co_await std::move(list_op);
    // Compared by path, not id: a personal and a repository workflow may share an id, and the mark
    // belongs to one file.
    const bool first_run = std::any_of(listed.begin(), listed.end(), [&](const Workflow& w) {
        return w.first_run && w.path == record.workflow.path;
    });
    // Only a level this call set aside is put back on a refusal: a first
    // run still going in the tab keeps its own.
    bool set_aside_here = false;
    if (first_run) {
        // Read first, as the call below may itself set a level aside.
        const bool already = set_aside_level_of(session).has_value();
        auto ask_op = set_first_run_ask(*tab);
        // This comes before the run is live again, so a refusal here ends the request with the
        // engine's run untouched.
        if (auto refused = co_await std::move(ask_op)) co_return std::unexpected(std::move(*refused));
        set_aside_here = !already;
    }

    auto resumed =
        resume_workflow_run(*app->engine, *host, std::move(record), static_cast<std::size_t>(from));
    if (!resumed) {
        if (set_aside_here) {
            auto restore_op = restore_tab_level_after_first_run(*app, session);
            co_await std::move(restore_op);
        }
        co_return std::unexpected(std::move(resumed.error()));
    }
    Run run = std::move(*resumed);

    auto opener_op = opening_agent_of_tab(*app, session);
    std::optional<OpeningAgent> opener = co_await std::move(opener_op);
    app->engine->set_run_parent(session, opener);
    // `run` is a copy, so a parent given only to the engine's entry would be missing from the
    // answer.
    run.parent = opener;
    auto made_op = mark_run_if_agent_made(app, session, *host, run.workflow);
    run.agent_made = co_await std::move(made_op);

    // Recorded before the run advances, so the baseline is taken before the resumed step can
    // change the runner's files.
    auto baseline = [session, folder = *folder, workflow = run.workflow] {
        record_runner_baseline(session, folder, workflow);
    };
    auto baseline_op = app->runtime->run_blocking(std::move(baseline));
    co_await std::move(baseline_op);
    // Comes last, and its outcome is not awaited: the answer shows the run as it was put back, not
    // what its step does.
    advance_run_task(app, session, host);
    co_return run;
}

// The detected check takes the first place, then come the package.json scripts in the order the
// reader gives them, up to kMaxSuggestions. A file that is missing, too large or not a JSON object
// leaves just the detected check, or an empty list.
std::vector<std::string> suggest_check_commands(const fs::path& folder) {
    std::vector<std::string> out;
    if (auto check = review::detect_check_command(folder)) out.push_back(std::move(*check));
    const std::string_view manager = package_manager_of(folder);
    auto text =
        util::read_regular_file(folder / "package.json", kMaxPackageJsonBytes, util::FinalLink::Follow);
    if (text) {
        auto package = json::read(*text, {.duplicates = json::Duplicates::KeepLast});
        if (package && package->is_object()) {
            auto scripts = package->find("scripts");
            if (scripts != package->end() && scripts->is_object())
                for (const auto& item : scripts->items()) {
                    if (out.size() >= kMaxSuggestions) break;
                    const std::string& name = item.key();
                    if (!is_script_name(name)) continue;
                    std::string command = fmt::format("{} run {}", manager, name);
                    // The detected check may be one of the scripts: if it gave "npm run test", the
                    // script "test" is not offered a second time.
                    if (std::find(out.begin(), out.end(), command) == out.end())
                        out.push_back(std::move(command));
                }
        }
    }
    if (out.size() > kMaxSuggestions) out.resize(kMaxSuggestions);
    return out;
}

asio::awaitable<std::vector<std::string>> workflow_suggest_command(std::shared_ptr<WorkflowServices> app,
                                                                   std::optional<std::string> session) {
    auto folder_op = session_repo_folder(*app, std::move(session));
    std::optional<fs::path> folder = co_await std::move(folder_op);
    if (!folder) co_return std::vector<std::string>{};
    auto suggest = [folder = std::move(*folder)] { return suggest_check_commands(folder); };
    auto suggest_op = app->runtime->run_blocking(std::move(suggest));
    co_return co_await std::move(suggest_op);
}

}  // namespace trelvin::app::workflows
