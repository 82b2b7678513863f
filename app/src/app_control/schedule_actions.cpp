/*
 * Handles an agent's requests to create, propose, change or delete a schedule. `prepare` first
 * gathers who is calling, with what approval level and from which folder; without the creator key
 * it sets above level ask, nothing is saved or deleted. A request then ends in a refusal, in a
 * proposal opened in the schedule editor for the person to save, or in a stored change that is
 * written to the audit log. Work on the schedule file, real paths and the audit log is sent to the
 * blocking pool so that the coroutines do not hold up the runtime.
 */
#include "app_control/schedule_actions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app_control/invoke.hpp"
#include "app_control/schedule_job.hpp"
#include "approvals/level.hpp"
#include "approvals/registry.hpp"
#include "discussions/tab_tools.hpp"
#include "schedules/store.hpp"
#include "sessions/manager.hpp"
#include "util/chars.hpp"
#include "util/text.hpp"
#include "workflows/tab_creator.hpp"
#include "workspace/resolve.hpp"

namespace trelvin::app::app_control {

namespace {

using json::ordered_json;
using schedules::Job;
using workflows::TabCreator;

// Refusals answer requests that name an existing schedule; the suffixes below are added to the
// answer when a job is proposed instead.
constexpr std::string_view kAsksRefusal =
    "Your tab asks before each change, so a schedule is the person's to change: ask them, in the Schedules "
    "panel.";
constexpr std::string_view kAsksSuffix = " Your tab asks before each change, so it is proposed, not made.";
// A tab at edits still asks before commands; the commands a job runs with
// nobody there are the person's to widen, or a bypass tab's.
constexpr std::string_view kAllowSuffix =
    " Commands it may run unattended are the person's to allow, so it is proposed, not made.";
// Used when a change would add a command to a stored schedule. A new schedule in the same position
// is proposed with the suffix above.
constexpr std::string_view kAllowRefusal =
    "Commands a schedule may run unattended are the person's to allow: ask them, in the Schedules panel.";
// A run works unattended in its folder: one outside the caller's own is the
// person's to choose.
constexpr std::string_view kOutsideSuffix = " Its folder is outside your own, so it is proposed, not made.";
constexpr std::size_t kNoticeBodyChars = 120;

// What the rules below need to know of the calling tab. The defaults describe a caller about whom
// nothing was found: level ask, no folder and no creator.
struct Caller {
    std::optional<std::string> folder;
    std::optional<std::string> space;
    approvals::ApprovalLevel level = approvals::ApprovalLevel::Ask;
    // Present at level edits or bypass only.
    std::optional<TabCreator> creator;
    // Stands when the session names no agent or only blanks.
    std::string default_agent = "claude";
};

// Fills in what it can and returns early where a look-up finds nothing. Each early return leaves
// `creator` empty, so an unknown caller can at most propose a new schedule.
boost::asio::awaitable<Caller> prepare(Call& call) {
    Caller out;
    auto tab = co_await discussions::calling_tab(*call.services->sessions, call.context);
    if (!tab) co_return out;
    out.folder = tab->folder;
    out.space = tab->group;
    auto session = co_await sessions::find_session(*call.services->sessions, tab->id);
    if (!session) co_return out;
    const auto level = co_await approvals::tab_approval_level(*session);
    std::optional<std::string> agent_key;
    std::string agent_name;
    {
        // The two values are copied out in a scope of their own, so the session's state is not
        // held during the rest of the work.
        auto held = co_await session->state.read();
        agent_key = held->acp_agent;
        agent_name = held->agent_name;
    }
    if (agent_key && !util::trim(*agent_key).empty()) out.default_agent = *agent_key;
    // A level that cannot be told counts as ask, the strictest one.
    out.level = level.value_or(approvals::ApprovalLevel::Ask);
    if (out.level != approvals::ApprovalLevel::Ask) out.creator = workflows::creator_key(tab->id, agent_name);
    co_return out;
}

// With the desktop's service installed, the event goes to the main window and a refusal is passed
// back. With another service, or none, it goes out on the event bus and success is reported
// regardless.
std::expected<void, std::string> emit_main(AppControlServices& services, std::string_view event,
                                           ordered_json payload) {
    auto control = std::dynamic_pointer_cast<AppControlService>(services.control);
    if (control) return control->requests()->window().emit_to_main(std::string(event), std::move(payload));
    services.events->emit(std::string(event), payload);
    return {};
}

// Stores nothing: the job travels to the editor as an event. The suffix tells the agent why its
// request was not carried out directly, and is empty when it asked for a proposal.
Answer propose(Call& call, const Job& job, std::string_view suffix) {
    auto payload = schedules::job_value(job);
    if (!payload) return fail(payload.error().message());
    auto sent = emit_main(*call.services, kScheduleProposedEvent, std::move(*payload));
    if (!sent) return fail(std::move(sent.error()));
    return succeed(fmt::format(
        "Opened the schedule editor with “{}” filled in. It is NOT saved yet: the person must check it and "
        "press Save.{} Do not schedule it any other way.",
        job.name, suffix));
}

// Real paths, on the blocking pool: a link inside cannot lead out unseen.
boost::asio::awaitable<bool> outside_caller(Call& call, const Caller& caller, const Job& job) {
    // A caller with no known folder has nothing to be inside of, so each folder counts as outside.
    if (!caller.folder) co_return true;
    auto within = [folder = job.folder, own = std::filesystem::path(*caller.folder)] {
        return workspace::folder_within(folder, own);
    };
    co_return !co_await call.services->runtime->run_blocking(std::move(within));
}

// True when `after` holds an entry that `before` lacks, compared as exact text. From {a, b}, a
// change to {b} or {b, a} does not widen, while {b, c} does. A reworded entry counts as new.
bool widens_allow(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    return std::any_of(after.begin(), after.end(), [&](const std::string& entry) {
        return std::find(before.begin(), before.end(), entry) == before.end();
    });
}

// Its own task: the action never waits for the desktop, and a failure to
// show it changes nothing.
boost::asio::awaitable<void> show_notice(AppControlServicesPtr services, std::string title,
                                         std::string body) {
    if (!services->notices) co_return;
    auto notify_op = services->notices->notify(std::move(title), std::move(body));
    (void)co_await std::move(notify_op);
}

// Stores the job, writes the audit entry, tells the person and then answers the agent. The callers
// have done the permission checks already; `changed` only picks the wording.
boost::asio::awaitable<Answer> save(Call& call, Job job, const TabCreator& creator, bool changed) {
    // Job and creator are captured by value, as the closure runs on the blocking pool.
    auto upsert = [app = call.services->events, job = std::move(job), creator] {
        return schedules::upsert_schedule(app.get(), job, creator);
    };
    // A failed save ends here, so no audit entry or notice speaks of a change that was not made.
    auto saved = co_await call.services->runtime->run_blocking(std::move(upsert));
    if (!saved) co_return fail(std::move(saved.error()));
    // Built from the job the store returned, not from the request, so the texts describe what was
    // saved.
    const std::string change = fmt::format("{} schedule “{}” ({})", changed ? "changed" : "created",
                                           saved->name, describe_recurrence(saved->schedule));
    // The audit log writes on the caller's thread: a disk wait, so off the runtime's.
    auto audit = [services = call.services, origin = creator.name, space = saved->space, change] {
        audit_schedule_change(*services, origin, space, change);
    };
    // Awaited, so the entry has been handed to the log before the person or the agent hears of the
    // change.
    co_await call.services->runtime->run_blocking(std::move(audit));
    const std::string title = creator.name + " " + change;
    // With the main window in focus the news is an event for its page; otherwise it is a desktop
    // notice. A failure to emit is dropped, because the schedule is already saved.
    if (co_await call.services->control->main_focused()) {
        (void)emit_main(*call.services, kScheduleSavedEvent,
                        ordered_json{{"id", saved->id}, {"text", title}});
    } else {
        std::string body;
        // A job that runs a workflow is described by the workflow's name, or its id when the name
        // is empty. Other jobs show the start of their prompt.
        if (saved->workflow)
            body = fmt::format("Runs the workflow “{}”",
                               saved->workflow->name.empty() ? saved->workflow->id : saved->workflow->name);
        else
            body = util::take_chars(saved->prompt, kNoticeBodyChars);
        call.services->runtime->spawn(show_notice(call.services, title, std::move(body)));
    }
    co_return succeed(fmt::format(
        "Saved: {}, id `{}`, in space {} on {}. It runs only while Trelvin is open; the person can see, edit "
        "or delete it in the Schedules panel.",
        change, saved->id, saved->space, saved->agent));
}

// The live job with the id, from jobs.json read without the lock.
boost::asio::awaitable<std::optional<Job>> live_job(Call& call, const std::string& id) {
    auto load = [] { return schedules::load_jobs(); };
    auto jobs = co_await call.services->runtime->run_blocking(std::move(load));
    // Deleted jobs can still be in the list with a flag set, so matching the id alone could bring
    // one back.
    for (auto& job : jobs)
        if (job.id == id && !job.deleted) co_return std::move(job);
    co_return std::nullopt;
}

}  // namespace

// Does nothing when there is no audit log. The entry is recorded as an approved decision, since
// the change has been made by the time this is called here.
void audit_schedule_change(AppControlServices& services, std::string origin, std::string space,
                           std::string text) {
    if (!services.audit) return;
    services.audit->append_audit(approvals::new_held_call(
        std::move(origin), std::move(space), std::move(text), "schedule", db::WriteDecision::Approved));
}

// Creating and proposing need no id and are settled first. Whatever follows works on a stored
// schedule and passes the id, creator and owner checks in that order.
boost::asio::awaitable<Answer> schedule_action(const Input& input, Call& call) {
    const std::string& action = call.action;
    const Caller caller = co_await prepare(call);
    // Missing arguments become JSON null, which is not an object, so the id stays empty. An id
    // that is not a string is treated as missing too.
    const ordered_json arguments = input.args.value_or(ordered_json());
    std::string id;
    if (arguments.is_object())
        if (const auto found = arguments.find("id"); found != arguments.end() && found->is_string())
            id = std::string(util::trim(found->get_ref<const std::string&>()));

    if (action == "create_schedule" || action == "propose_schedule") {
        // The job is built before the path is chosen, so invalid arguments fail even when the job
        // would only be proposed.
        auto job = job_from_arguments(arguments, caller.folder, caller.space, caller.default_agent);
        if (!job) co_return fail(std::move(job.error()));
        if (action == "propose_schedule") co_return propose(call, *job, "");
        if (!caller.creator) co_return propose(call, *job, kAsksSuffix);
        // Applies at bypass as well: the caller's level is not consulted for a folder outside its
        // own.
        if (co_await outside_caller(call, caller, *job)) co_return propose(call, *job, kOutsideSuffix);
        // At level edits a job with an empty allow list is saved directly, while a single allowed
        // command turns it into a proposal.
        if (caller.level != approvals::ApprovalLevel::Bypass && !job->allow.empty())
            co_return propose(call, *job, kAllowSuffix);
        // An id in a create's arguments is not used: the job is new.
        co_return co_await save(call, std::move(*job), *caller.creator, false);
    }

    if (id.empty())
        co_return fail(std::string("`args.id` is required: the schedule's id, as create_schedule gave it."));
    if (!caller.creator) co_return fail(std::string(kAsksRefusal));
    auto stored = co_await live_job(call, id);
    if (!stored) co_return fail(fmt::format("No schedule `{}`.", id));
    // Stands ahead of both deleting and changing, so neither reaches a schedule that fails the
    // owner check.
    if (auto owner = schedules::check_schedule_owner(*stored, *caller.creator); !owner)
        co_return fail(std::move(owner.error()));

    if (action == "delete_schedule") {
        // The store gets the id and the creator again, because the copy checked above was read
        // without the lock and may be out of date by now.
        auto deleted =
            co_await schedules::delete_schedule_job(*call.services->schedules, id, *caller.creator);
        if (!deleted) co_return fail(std::move(deleted.error()));
        // Reached only after the deletion succeeded. The space comes from the copy read earlier,
        // as the store gives back only the name.
        auto audit = [services = call.services, origin = caller.creator->name, space = stored->space,
                      change = fmt::format("deleted schedule “{}”", *deleted)] {
            audit_schedule_change(*services, origin, space, change);
        };
        co_await call.services->runtime->run_blocking(std::move(audit));
        co_return succeed(fmt::format("Deleted “{}”.", *deleted));
    }

    // The given arguments are laid over the stored job and the result goes through the same parser
    // as a new one, so a partial change must still add up to a valid job.
    auto job = job_from_arguments(arguments_over_job(*stored, arguments), caller.folder, caller.space,
                                  caller.default_agent);
    if (!job) co_return fail(std::move(job.error()));
    // Below bypass a change may keep or shorten the stored allow list. With {a} stored, {a} or an
    // empty list passes and {a, b} is refused.
    if (caller.level != approvals::ApprovalLevel::Bypass && widens_allow(stored->allow, job->allow))
        co_return fail(std::string(kAllowRefusal));
    // Set before the two ways out below, so a proposal and a save both carry the id of the
    // existing schedule instead of passing for a new one.
    job->id = id;
    if (co_await outside_caller(call, caller, *job)) co_return propose(call, *job, kOutsideSuffix);
    co_return co_await save(call, std::move(*job), *caller.creator, true);
}

}  // namespace trelvin::app::app_control
