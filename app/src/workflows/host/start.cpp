/*
 * Takes a request to start a workflow in a tab through its checks, and either starts the run or
 * answers why it has not started. start_workflow_in_tab copies the tab's facts, finds the workflow
 * and settles trust; it may hand over to the opening agent's review and return early. Otherwise
 * launch_workflow registers the run with the engine, completes its marks and baseline, and only
 * then lets a background task advance it. start_outcome_json turns the outcome into the answer for
 * the caller.
 */
#include "workflows/host/start.hpp"

#include <fmt/format.h>

#include <utility>

#include "approvals/classify.hpp"
#include "approvals/level.hpp"
#include "approvals/registry.hpp"
#include "git/runner.hpp"
#include "paths/paths.hpp"
#include "sessions/manager.hpp"
#include "workflows/host/first_run.hpp"
#include "workflows/host/host.hpp"
#include "workflows/host/runner.hpp"
#include "workflows/host/trust_review.hpp"
#include "workflows/listing.hpp"
#include "workflows/loop.hpp"

namespace trelvin::app::workflows {

namespace asio = boost::asio;

namespace {

// The engine call works on references to the engine and the host; the shared pointers taken as
// parameters stay in this coroutine's frame and keep both alive until it ends.
asio::awaitable<void> advance_body(std::shared_ptr<WorkflowServices> app, std::string session,
                                   WorkflowHostPtr host) {
    auto op = advance_workflow_run(*app->engine, *host, std::move(session));
    co_await std::move(op);
}

asio::awaitable<void> loop_body(std::shared_ptr<WorkflowServices> app, std::string session, NextAction action,
                                WorkflowHostPtr host) {
    auto op = run_workflow(std::move(action), *app->engine, *host, std::move(session));
    co_await std::move(op);
}

// A copy of what the start needs from the tab's state, so that the state's read lock is not held
// across the later waits.
struct TabFacts {
    std::string agent_name;
    std::optional<std::filesystem::path> folder;
    bool incognito = false;
    bool forbidden = false;
};

// Each check command would pass as a shell call at the tab's level.
bool commands_pass_at(approvals::ApprovalLevel level, const Workflow& workflow,
                      const std::filesystem::path& folder) {
    const std::optional<std::string> root = folder.string();
    for (const auto& [step, command] : check_commands(workflow)) {
        // An approval step's reviewer is not a command; with no opening
        // agent it waits for the person.
        if (command == kParentApproves) continue;
        // The command is dressed as a shell call so that the classifier used for tool calls judges
        // it by the same rules.
        const json::ordered_json call = {
            {"kind", "execute"}, {"title", "Run"}, {"rawInput", {{"command", command}}}};
        // One command that would not pass settles it. A workflow without commands never gets here
        // and passes.
        if (!approvals::classify_call(level, call, root, false)) return false;
    }
    return true;
}

}  // namespace

// The fingerprint is computed from the workflow as it is now, so commands edited after the person
// read them no longer match. Without a reviewed fingerprint the answer is no.
bool reviewed_fingerprint_matches(const std::optional<std::string>& reviewed, const Workflow& workflow) {
    return reviewed && *reviewed == workflow_commands_fingerprint(workflow);
}

// The active tab is used only when no session is given; an id that finds no tab gives none and
// does not fall back to the active one.
asio::awaitable<std::optional<std::filesystem::path>> session_repo_folder(
    WorkflowServices& app, std::optional<std::string> session) {
    sessions::SessionPtr tab;
    if (session)
        tab = co_await sessions::find_session(*app.sessions, *session);
    else
        tab = co_await sessions::active_session(*app.sessions);
    if (!tab) co_return std::nullopt;
    auto held = co_await tab->state.read();
    co_return held->space;
}

// The authors file is read on the blocking pool, then the flag is set on the engine's live run. A
// Run the caller already holds is not changed, which is why the answer is returned.
asio::awaitable<bool> mark_run_if_agent_made(std::shared_ptr<WorkflowServices> app, std::string session,
                                             WorkflowHost& host, Workflow workflow) {
    auto made = [workflow = std::move(workflow)] { return is_agent_made(authors_file(), workflow); };
    auto made_op = app->runtime->run_blocking(std::move(made));
    if (!co_await std::move(made_op)) co_return false;
    app->engine->apply_run_change(session, host, [](Run& live) { live.agent_made = true; });
    co_return true;
}

// Returns without waiting for the run: the work goes on in a spawned task that is bound to the
// application's shutdown.
void advance_run_task(const std::shared_ptr<WorkflowServices>& app, std::string session,
                      WorkflowHostPtr host) {
    spawn_until_shutdown(app, advance_body(app, std::move(session), std::move(host)));
}

// Like advance_run_task, but enters the loop with an action the caller has already worked out.
void run_loop_task(const std::shared_ptr<WorkflowServices>& app, std::string session, NextAction action,
                   WorkflowHostPtr host) {
    spawn_until_shutdown(app, loop_body(app, std::move(session), std::move(action), std::move(host)));
}

// The order matters: the first-run level is set before the engine starts the run, and the run's
// marks and runner baseline are in place before it advances. The workflow's trust is expected to
// be settled by the caller; if the engine still wants it, the answer is StartUntrusted with the
// commands and their fingerprint.
asio::awaitable<StartOutcome> launch_workflow(Workflow workflow, std::optional<OpeningAgent> opener,
                                              std::shared_ptr<WorkflowServices> app, std::string session,
                                              std::string agent_name, std::filesystem::path folder,
                                              std::string note, std::optional<std::string> reviewed,
                                              bool incognito, bool unattended) {
    // A folder outside git starts on an empty branch; nothing is changed.
    auto git_op = git::run_git(folder, {"rev-parse", "--abbrev-ref", "HEAD"});
    auto head = co_await std::move(git_op);
    const std::string branch = head ? *head : std::string();
    auto host = make_workflow_host(app);

    bool asked = false;
    if (workflow.first_run) {
        auto tab = co_await sessions::find_session(*app->sessions, session);
        if (!tab) co_return StartOther{std::string(kNoSuchTab)};
        auto ask_op = set_first_run_ask(*tab);
        if (auto refused = co_await std::move(ask_op)) co_return StartOther{std::move(*refused)};
        // Set only once the tab has taken the asking level, so the failure path below restores
        // nothing that this start did not change.
        asked = true;
    }

    auto started = app->engine->start_workflow_run(*host, session, agent_name, folder.string(), branch, note,
                                                   workflow, reviewed, incognito);
    if (!started) {
        // No run exists whose end could put the tab's level back, so it is restored here before
        // the refusal is returned.
        if (asked) {
            auto restore_op = restore_tab_level_after_first_run(*app, session);
            co_await std::move(restore_op);
        }
        if (auto* trust = std::get_if<StartNeedsTrust>(&started.error()))
            co_return StartUntrusted{trust->review, trust->fingerprint};
        if (auto* blocked = std::get_if<StartBlocked>(&started.error())) co_return StartOther{blocked->text};
        co_return StartOther{"This workflow could not start."};
    }
    app->engine->set_run_parent(session, opener);
    // From here on there are two copies: the engine's live run and this one for the answer. The
    // parent, the agent-made mark and the unattended mark are each set on both.
    Run run = std::move(*started);
    run.parent = opener;
    // Marked before the run advances: its first check may come at once.
    auto made_op = mark_run_if_agent_made(app, session, *host, workflow);
    run.agent_made = co_await std::move(made_op);
    if (unattended) {
        app->engine->apply_run_change(session, *host, [](Run& live) { live.unattended = true; });
        run.unattended = true;
    }
    // Recorded before the run advances, so that even the first check is compared with the runner
    // files as they stood at the start. The job owns copies of its inputs because it runs on
    // another thread.
    auto baseline = [session, folder, workflow] { record_runner_baseline(session, folder, workflow); };
    auto baseline_op = app->runtime->run_blocking(std::move(baseline));
    co_await std::move(baseline_op);
    advance_run_task(app, session, host);
    co_return StartStarted{std::move(run)};
}

// An untrusted workflow can get past the trust step in three ways, tried in this order: a matching
// reviewed fingerprint, a review by the agent that opened the tab, or agent-made commands the
// tab's level would let through. If none applies it still goes to launch_workflow, where the
// engine decides.
asio::awaitable<StartOutcome> start_workflow_in_tab(std::shared_ptr<WorkflowServices> app,
                                                    std::string session, std::string id, std::string note,
                                                    std::optional<std::string> reviewed) {
    auto tab = co_await sessions::find_session(*app->sessions, session);
    if (!tab) co_return StartOther{std::string(kNoSuchTab)};
    TabFacts facts;
    {
        auto held = co_await tab->state.read();
        facts.agent_name = held->agent_name;
        facts.folder = held->space;
        facts.incognito = held->incognito;
        // Any one of these three being set is enough to refuse the tab.
        facts.forbidden =
            held->reviews.has_value() || held->remote.has_value() || held->unattended_allow.has_value();
    }
    if (!facts.folder) co_return StartOther{std::string(kNoFolder)};
    if (facts.forbidden) co_return StartOther{std::string(kForbiddenTab)};

    auto list = [folder = *facts.folder] { return list_workflows(folder); };
    auto list_op = app->runtime->run_blocking(std::move(list));
    std::vector<Workflow> listed = co_await std::move(list_op);
    std::optional<Workflow> found;
    // The first workflow with the id wins. The loop stops at once, and the moved-from entry is not
    // looked at again.
    for (auto& workflow : listed)
        if (workflow.id == id) {
            found = std::move(workflow);
            break;
        }
    if (!found) co_return StartOther{std::string(kNoSuchWorkflow)};
    Workflow workflow = std::move(*found);

    // The person approved exactly these commands: remembered from now on.
    if (!workflow.trusted && reviewed_fingerprint_matches(reviewed, workflow)) {
        // Stored before the start, so the trust stays even if the launch is then refused. The flag
        // is also set on this copy, which was listed before the trust was written.
        auto trust = [workflow] { trust_workflow(workflow); };
        auto trust_op = app->runtime->run_blocking(std::move(trust));
        co_await std::move(trust_op);
        workflow.trusted = true;
    }

    auto opener_op = opening_agent_of_tab(*app, session);
    std::optional<OpeningAgent> opener = co_await std::move(opener_op);

    // With an opening agent the start ends here for now. The spawned task gets its own copies of
    // everything it needs, because this call returns long before a verdict may come.
    if (!workflow.trusted && opener) {
        ReviewedStart start{.review = ask_to_trust_workflow(workflow),
                            .fingerprint = workflow_commands_fingerprint(workflow),
                            .session = session,
                            .folder = *facts.folder,
                            .agent_name = facts.agent_name,
                            .incognito = facts.incognito,
                            .id = workflow.id,
                            .name = workflow.name,
                            .note = note,
                            .opener = *opener};
        spawn_until_shutdown(app, start_after_trust_review(app, std::move(start)));
        co_return StartReviewing{fmt::format(
            "{} reviews this workflow's check commands first; it starts on its own once approved.",
            opener->second)};
    }

    // Commands an agent saved count only for this start, and only where the
    // tab would run each of them without asking anyway.
    if (!workflow.trusted) {
        // Reached only when the tab has no opening agent, since the branch above returns. The
        // usual trust test is run against a different file, the one for agent-made workflows.
        auto made = [workflow] { return is_workflow_trusted(agent_made_file(), workflow); };
        auto made_op = app->runtime->run_blocking(std::move(made));
        if (co_await std::move(made_op)) {
            auto level_op = approvals::tab_approval_level(*tab);
            const auto level = co_await std::move(level_op);
            // A tab without a known level does not qualify, and the workflow then stays untrusted.
            if (level && commands_pass_at(*level, workflow, *facts.folder)) {
                // Set on this copy alone and not stored through trust_workflow, so the next start
                // has to pass the same test at the level the tab has then.
                workflow.trusted = true;
                if (app->audit)
                    app->audit->append_audit(approvals::new_held_call(
                        facts.agent_name, facts.agent_name,
                        fmt::format("trusted workflow “{}” ({}): made by an agent with create_workflow",
                                    workflow.name, workflow.path.string()),
                        "workflow", db::WriteDecision::Approved));
            }
        }
    }

    auto launch_op = launch_workflow(std::move(workflow), std::move(opener), app, std::move(session),
                                     std::move(facts.agent_name), std::move(*facts.folder), std::move(note),
                                     std::move(reviewed), facts.incognito);
    co_return co_await std::move(launch_op);
}

// A started run answers with the run's own JSON and gets no "kind" added here; the other outcomes
// are told apart by "kind". The error is the writer's, when the run cannot be rendered.
std::expected<json::ordered_json, std::string> start_outcome_json(const StartOutcome& outcome) {
    if (const auto* started = std::get_if<StartStarted>(&outcome)) {
        std::string out;
        if (auto written = write_run_json(started->run, out); !written)
            return std::unexpected(written.error());
        return json::ordered_json::parse(out);
    }
    json::ordered_json answer;
    if (const auto* untrusted = std::get_if<StartUntrusted>(&outcome)) {
        // Each entry is a two-element array, [step, command], in the order the outcome lists them.
        json::ordered_json commands = json::ordered_json::array();
        for (const auto& [step, command] : untrusted->commands)
            commands.push_back(json::ordered_json::array({step, command}));
        answer["kind"] = "untrusted";
        answer["commands"] = std::move(commands);
        answer["hash"] = untrusted->hash;
    } else if (const auto* reviewing = std::get_if<StartReviewing>(&outcome)) {
        answer["kind"] = "reviewing";
        answer["message"] = reviewing->message;
    } else {
        answer["kind"] = "other";
        // This branch takes whatever is left, so an outcome type added without a branch of its own
        // would make std::get throw here.
        answer["message"] = std::get<StartOther>(outcome).message;
    }
    return answer;
}

}  // namespace trelvin::app::workflows
