/*
 * Takes a held call from arrival to a decision. hold_for_decision copies the asking tab's facts,
 * then tries in turn what can settle the call at once: the unattended rules, the tab's own level,
 * a database copy's allowance, the parent's level. What is left goes into registry.held with a
 * one-shot channel and waits, on a parent first if one decides, then on the person. Taking the
 * entry out of held claims the decision, so answers, time-outs and stops race for that removal.
 * hold_tool_call and WriteApprover only build the input for this flow.
 */
#include "approvals/hold.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <set>

#include "approvals/classify.hpp"
#include "approvals/own_tools.hpp"
#include "approvals/parent.hpp"
#include "approvals/unattended.hpp"
#include "approvals/unattended_rules.hpp"
#include "async/spawn.hpp"
#include "cancel/cancel.hpp"
#include "db/copies/names.hpp"
#include "db/copies/records.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/manager.hpp"
#include "sessions/turn_running.hpp"

namespace trelvin::app::approvals {
namespace {

using sessions::SessionPtr;
using sessions::TabStatus;

// These three texts complete the closing note to a parent that was told of the wait, for instance:
// Name: the person approved “summary”.
constexpr std::string_view kApprovedText = "the person approved";
constexpr std::string_view kDeniedText = "the person denied";
constexpr std::string_view kNobodyText = "nobody answered, so it was refused";

// What the flow reads of the asking tab, copied under its lock.
struct TabFacts {
    bool first_run_ask = false;
    bool auto_approve = false;
    // A list that is present but empty still marks the run as unattended; only an unset one means
    // somebody can be asked.
    std::optional<std::vector<std::string>> unattended_allow;
    std::optional<std::string> parent;
    bool parent_proven = false;
    bool reviews = false;
    std::string label;
    std::string agent_name;
    // Unset when the tab has no space, which turns off the database copy test and the folder
    // facts.
    std::optional<std::string> folder;
};

// Gives null when there is no session manager or no tab id. The flow then goes on without tab
// facts, so the steps that depend on them are skipped.
boost::asio::awaitable<SessionPtr> find_tab(Approvals& registry, const std::optional<std::string>& tab) {
    if (!registry.sessions || !tab) co_return nullptr;
    co_return co_await sessions::find_session(*registry.sessions, *tab);
}

// Copies the values out so that the read lock ends with this call and is not held through the long
// waits that follow.
boost::asio::awaitable<TabFacts> read_tab(sessions::Session& tab) {
    auto state = co_await tab.state.read();
    TabFacts facts;
    facts.first_run_ask = state->first_run_ask;
    facts.auto_approve = state->auto_approve;
    facts.unattended_allow = state->unattended_allow;
    facts.parent = state->parent;
    facts.parent_proven = state->parent_proven;
    facts.reviews = state->reviews.has_value();
    facts.label = fmt::format("{} · {}", state->title, state->folder);
    facts.agent_name = state->agent_name;
    if (state->space) facts.folder = state->space->string();
    co_return facts;
}

// Returns a shared copy, so the waiting call keeps its token alive whatever tab.cancel points to
// later.
std::shared_ptr<CancelToken> turn_token(sessions::Session& tab) {
    std::lock_guard lock(tab.cancel_mutex);
    return tab.cancel;
}

// Agent names from the asking tab up through the tabs that opened it; a tab
// met twice ends the walk.
boost::asio::awaitable<std::vector<std::string>> asked_by_chain(Approvals& registry, SessionPtr tab) {
    std::vector<std::string> chain;
    std::set<std::string> seen;
    // insert reports false for an id already seen: if A was opened by B and B by A, the chain is
    // A, B and the walk stops. A non-null tab also implies that registry.sessions is set, which
    // the lookup below relies on.
    while (tab && seen.insert(tab->id).second) {
        std::optional<std::string> parent;
        {
            // The inner block lets go of this tab's lock before the next tab is looked up, so no
            // two tabs are locked together.
            auto state = co_await tab->state.read();
            chain.push_back(state->agent_name);
            parent = state->parent;
        }
        if (!parent) break;
        tab = co_await sessions::find_session(*registry.sessions, *parent);
    }
    co_return chain;
}

// Whether the statement runs on a ready database copy of the tab's folder.
boost::asio::awaitable<bool> on_tab_copy(Approvals& registry, const std::optional<std::string>& folder,
                                         std::string connection) {
    if (!folder || !registry.sessions) co_return false;
    // The lambda owns its folder and connection because it runs as a blocking job, where the
    // copies file can be read without stalling the coroutines.
    auto look = [folder = std::filesystem::path(*folder), connection = std::move(connection)] {
        for (const db::CopyEntry& entry : db::load_copies(db::copies_file())) {
            if (!path_under(entry.worktree.string(), folder.string())) continue;
            // Both must match: a copy in another state, or a ready one under another connection
            // name, does not count.
            if (entry.state == db::CopyState::Ready && db::copy_connection_name(entry) == connection)
                return true;
        }
        return false;
    };
    co_return co_await registry.sessions->runtime().run_blocking(std::move(look));
}

// The parent tab that is told of the wait, when the asking tab and its
// parent are plain agent tabs.
boost::asio::awaitable<std::optional<std::string>> parent_to_tell(Approvals& registry,
                                                                  const TabFacts& facts) {
    // An unproven parent is not messaged, nor is one of a review or unattended tab. The caller has
    // already checked that registry.sessions is set.
    if (!facts.parent_proven || facts.reviews || facts.unattended_allow || !facts.parent)
        co_return std::nullopt;
    auto parent = co_await sessions::find_session(*registry.sessions, *facts.parent);
    if (!parent) co_return std::nullopt;
    auto state = co_await parent->state.read();
    // The same test for the parent itself: a review or unattended tab gets no notice either.
    if (state->reviews || state->unattended_allow) co_return std::nullopt;
    co_return parent->id;
}

// Working again, unless something else (a stop, a close) moved the tab on
// while the call waited.
boost::asio::awaitable<void> unblock(Approvals& registry, SessionPtr tab) {
    if (!tab) co_return;
    {
        auto state = co_await tab->state.write();
        // Leaves without an event when the tab is no longer blocked, so calling this for a tab
        // that was not marked changes nothing.
        if (state->status != TabStatus::Blocked) co_return;
        state->status = TabStatus::Working;
        state->waiting_on.reset();
        state->touched = sessions::now_ms();
    }
    if (registry.app && registry.sessions)
        co_await sessions::emit_session_event(*registry.sessions, *registry.app, *tab);
}

// Clears what a hold left behind when its task is abandoned mid-wait: the
// request, the card and the blocked tab.
class AbandonGuard {
public:
    AbandonGuard(ApprovalsPtr registry, SessionPtr tab)
        : registry_(std::move(registry)), tab_(std::move(tab)) {}
    AbandonGuard(const AbandonGuard&) = delete;
    AbandonGuard& operator=(const AbandonGuard&) = delete;
    // Runs armed when the coroutine frame is destroyed or an exception leaves the flow. A
    // destructor cannot await, so the tab is unblocked by a task of its own.
    ~AbandonGuard() {
        if (!armed_) return;
        clear_parent_wait(*registry_, id_);
        // The event goes out only if this call removed the entry; an entry that a decision already
        // took is not announced from here.
        if (take_held(*registry_, id_)) emit_approval_resolved(*registry_, id_);
        if (tab_ && registry_->sessions)
            async::spawn_reported(registry_->sessions->runtime().executor(), unblock(*registry_, tab_),
                                  "unblocking a tab after an abandoned approval");
    }
    void set_id(std::string id) { id_ = std::move(id); }
    // Called on the regular ways out once the guard exists, after the tab was unblocked, so a task
    // dropped during that last step is still cleaned up after.
    void disarm() { armed_ = false; }

private:
    ApprovalsPtr registry_;
    std::string id_;
    SessionPtr tab_;
    bool armed_ = true;
};

// Answered means a value came through the channel, Closed that the channel ended without one.
// TimedOut and Cancelled are used only when the waiting side itself took the entry.
enum class Ending { Answered, Closed, TimedOut, Cancelled };

struct WaitResult {
    Ending ending = Ending::Closed;
    // A result without an answer carries a denial, so reading the value by mistake cannot approve
    // anything.
    std::uint8_t value = kDenied;
};

// Waits for the answer, the person's window or the turn's stop. A time-out
// or stop that finds the entry already taken waits for the decision that
// took it, which is sent right after the taker lets go of the lock.
boost::asio::awaitable<WaitResult> wait_for_answer(Approvals& registry, const std::string& id,
                                                   async::OneshotReceiver<std::uint8_t>& answer,
                                                   std::shared_ptr<CancelToken> stop) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, registry.person_window);
    // The first of the three to finish cancels the others, and the index follows the order written
    // here: 0 is the answer, 1 the timer, 2 the stop.
    auto first =
        co_await (answer.recv() || timer.async_wait(boost::asio::use_awaitable) || stop->cancelled());
    std::optional<std::uint8_t> value;
    if (first.index() == 0) {
        value = std::get<0>(first);
    } else {
        // Removing the entry settles the race: once it is gone through this call, a later answer
        // finds nothing to decide.
        if (take_held(registry, id))
            co_return WaitResult{first.index() == 1 ? Ending::TimedOut : Ending::Cancelled};
        // Someone else took the entry first, so a decision is on its way. An approval given at the
        // very moment the timer fires is therefore still honoured and not reported as a time-out.
        value = co_await answer.recv();
    }
    if (!value) co_return WaitResult{Ending::Closed};
    co_return WaitResult{Ending::Answered, *value};
}

// HandOver covers all the cases in which the person has to take over: an escalation, an idle
// parent and the cap.
enum class ParentEnd { Answered, HandOver, Cancelled };

struct ParentResult {
    ParentEnd ending = ParentEnd::HandOver;
    // Can be empty even when the ending is Answered, if the channel closed without a decision; the
    // caller treats that as not approved.
    std::optional<std::uint8_t> value;
};

// Whether the parent tab is in the middle of a turn.
boost::asio::awaitable<bool> parent_working(Approvals& registry, const std::string& parent_tab) {
    // False for a missing manager or tab as well, so a parent that is gone gets no further window.
    if (!registry.sessions) co_return false;
    auto tab = co_await sessions::find_session(*registry.sessions, parent_tab);
    if (!tab) co_return false;
    auto state = co_await tab->state.read();
    co_return state->status == TabStatus::Working;
}

// Waits for the parent's answer within its window, moved on while the
// parent works but never past the cap; an escalation's wake or a window
// that runs out hands over to the person.
boost::asio::awaitable<ParentResult> wait_on_parent(Approvals& registry, const std::string& parent_tab,
                                                    async::OneshotReceiver<std::uint8_t>& answer,
                                                    ParentWake& wake, std::shared_ptr<CancelToken> stop) {
    using namespace boost::asio::experimental::awaitable_operators;
    using Clock = std::chrono::steady_clock;
    // With a window of 2 minutes and a cap of 5, a parent that keeps working is checked at 2 and 4
    // minutes; the next window would end at 6, so the timer is set to 5 and the request is handed
    // over then.
    const auto start = Clock::now();
    const auto cap = start + registry.parent_cap;
    auto window = start + registry.parent_window;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
        timer.expires_at(std::min(cap, window));
        // The receive is cancelled when another branch wins and started again on the next round,
        // so the same receiver is used several times, also by the wait for the person afterwards.
        auto first = co_await (answer.recv() || timer.async_wait(boost::asio::use_awaitable) || wake.wait() ||
                               stop->cancelled());
        switch (first.index()) {
            case 0:
                co_return ParentResult{ParentEnd::Answered, std::get<0>(first)};
            case 2:
                co_return ParentResult{ParentEnd::HandOver, std::nullopt};
            case 3:
                co_return ParentResult{ParentEnd::Cancelled, std::nullopt};
            default:
                break;
        }
        // Checked before the parent's status, so a busy parent cannot gain time beyond the cap.
        if (Clock::now() >= cap) co_return ParentResult{ParentEnd::HandOver, std::nullopt};
        const bool working = co_await parent_working(registry, parent_tab);
        if (!working) co_return ParentResult{ParentEnd::HandOver, std::nullopt};
        // Added to the previous deadline and not to the current time, so the time spent on the
        // check does not push later windows back.
        window += registry.parent_window;
    }
}

// The hand-over's first steps: the wait ends (recorded as the parent's
// silence when the hold ended it itself), and the request is the person's
// unless a decision took it meanwhile; false then, and the decision is in
// the channel.
bool hand_over_to_person(Approvals& registry, ApprovalRequest& request) {
    // True only if the wait was still listed. Whoever removed it earlier ended it, and then no
    // silence is recorded.
    if (clear_parent_wait(registry, request.id)) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(registry.parent_window).count();
        record_parent_decision(registry, request, db::WriteDecision::Escalated,
                               fmt::format("{} gave no answer in {} s.", request.parent_name, seconds));
    }
    // Finding the entry and clearing the parent's name happen under one lock, so a decision comes
    // either wholly before the hand-over or wholly after it.
    std::lock_guard lock(registry.held_mutex);
    auto it = registry.held.find(request.id);
    if (it == registry.held.end()) return false;
    // The registry holds a clone of the request, so the name is cleared in both: here for readers
    // of the registry, below for the caller that goes on using its own copy.
    it->second.request.waiting_on.reset();
    request.waiting_on.reset();
    return true;
}

boost::asio::awaitable<HoldOutcome> approve_at_once() { co_return HoldOutcome{true, false, false}; }

}  // namespace

// Blocked is accepted from Working or Blocked, so a second call can change just whom the tab waits
// on. Working is accepted only from Blocked, and other statuses are set without a check.
boost::asio::awaitable<void> mark_tab_waiting(Approvals& registry, sessions::Session& tab, TabStatus status,
                                              std::optional<std::string> waiting_on) {
    {
        auto state = co_await tab.state.write();
        // A tab whose turn has ended is not made busy again by a late call:
        // nothing would ever end that state.
        bool applies = true;
        if (status == TabStatus::Blocked)
            applies = state->status == TabStatus::Working || state->status == TabStatus::Blocked;
        else if (status == TabStatus::Working)
            applies = state->status == TabStatus::Blocked;
        if (applies) {
            state->status = status;
            if (status == TabStatus::Working) state->touched = sessions::now_ms();
        }
        // A refused change also clears the name, so a tab that is not waiting does not show one.
        // The event below is sent in both cases.
        state->waiting_on = applies ? std::move(waiting_on) : std::nullopt;
    }
    if (registry.app && registry.sessions)
        co_await sessions::emit_session_event(*registry.sessions, *registry.app, tab);
}

// The input is taken by value and so lives in the coroutine frame, which keeps the registry behind
// the reference alive through the waits. The registry pointer must be set. The order of the steps
// matters: each later one assumes that the earlier ones did not settle the call.
boost::asio::awaitable<HoldOutcome> hold_for_decision(HoldInput input) {
    Approvals& registry = *input.registry;
    SessionPtr tab = co_await find_tab(registry, input.tab);
    std::optional<TabFacts> facts;
    if (tab) facts = co_await read_tab(*tab);
    // Switches off each approval without asking below, in the unattended, auto-approve, own-tool,
    // copy and parent steps; an unattended run with this flag is refused.
    const bool first_run_ask = facts && facts->first_run_ask;

    // 1. An unattended scheduled run has nobody to ask: a command its allow
    // list and the unattended rules let through passes, anything else is
    // refused at once.
    if (facts && facts->unattended_allow) {
        if (!first_run_ask) {
            // A call from which no command can be read gives an empty value and is refused like
            // one that is not on the list.
            const auto command = command_of_tool_call(input.kind, input.text);
            if (command && command_allowed_unattended(*command, *facts->unattended_allow))
                co_return co_await approve_at_once();
        }
        co_await record_unattended_refusal(registry, tab, facts->agent_name, input.text);
        co_return HoldOutcome{};
    }

    // 2. The tab lets everything through, except workflow reviews and gates
    // and what the classification holds at every level (protected places,
    // permission switches, forced pushes, risky deletes).
    const auto call_kind = input.call && input.call->is_object() && input.call->contains("kind") &&
                                   (*input.call)["kind"].is_string()
                               ? (*input.call)["kind"].get<std::string>()
                               : std::string();
    // Classifying at the Bypass level shows what even the most open level holds back. Without a
    // call or a tab there is nothing to classify, and the flag stays false.
    const bool always_held =
        input.call && facts && !classify_call(ApprovalLevel::Bypass, *input.call, facts->folder, false);
    // With auto-approve on, an ordinary edit returns here, while a workflow_gate call or one held
    // at every level goes on to the steps below.
    if (facts && facts->auto_approve && !first_run_ask && !always_held && call_kind != "workflow_trust" &&
        call_kind != "workflow_gate")
        co_return co_await approve_at_once();

    // The app's own bridge tools that only read or only talk to the person
    // pass from the "edits" level up, as the app's other reads do.
    std::optional<OwnToolCall> own;
    // Stays empty for commands and database statements, and for tool calls that own_tool_call does
    // not recognise.
    if (input.kind == "tool" && input.call) own = own_tool_call(*input.call);
    if (own && tab && facts && !first_run_ask && !always_held) {
        const auto level = co_await tab_approval_level(*tab);
        if (level && own_tool_passes(*own, *level)) co_return co_await approve_at_once();
    }
    // From here on the tool's own wording stands in for the raw text, in the request, the parent's
    // message, the summary and the audit record.
    if (own) input.text = own_tool_text(*own);

    // 3. Database statements on the tab's own copy.
    const bool statement = input.kind == "ddl" || input.kind == "write";
    bool on_copy = false;
    std::optional<json::ordered_json> call = input.call;
    if (statement && facts) {
        on_copy = co_await on_tab_copy(registry, facts->folder, input.connection);
        // Dereferencing the tab id is allowed because facts exist only when a tab was found by
        // that id.
        if (on_copy && !first_run_ask && has_copy_allowance(registry, *input.tab, input.connection))
            co_return co_await approve_at_once();
        // Gives the parent step something to judge. A statement outside the copy that came without
        // a call stays without one, skips the parent and goes to the person.
        if (on_copy && !call)
            call = json::ordered_json{{"kind", "database"},
                                      {"copy", true},
                                      {"title", input.kind},
                                      {"rawInput", {{"sql", input.text}}}};
    }

    // 4. The parent's own level.
    std::optional<ParentJudgement> parent;
    // Empty when no parent is to judge the call; otherwise it says whether the call is within what
    // the parent may do itself.
    if (call && tab) parent = co_await within_tab_level(registry, tab->id, *call);
    if (parent && parent->within_own && !first_run_ask) {
        if (registry.audit_hook) {
            const std::string agent = facts ? facts->agent_name : std::string();
            registry.audit_hook(
                new_held_call(fmt::format("{} for {}", parent->parent_name, agent), input.connection,
                              fmt::format("{}\n\nApproved at once: within {}'s own permissions.", input.text,
                                          parent->parent_name),
                              "parent-approval", db::WriteDecision::Approved));
        }
        // Marked as approved elsewhere as well as by the parent, since nobody answered a card for
        // it. No entry was registered yet, so there is nothing to clear.
        HoldOutcome outcome{true, true, false};
        outcome.by_parent = true;
        co_return outcome;
    }
    // Beyond the parent's own level: the parent decides.
    if (!parent || (parent->within_own && !first_run_ask)) parent.reset();

    // 5. The person decides: the tab shows as blocked, unless no turn runs
    // (a late request of an agent that went on after its turn ended): the
    // card shows and the tab keeps its status.
    AbandonGuard guard(input.registry, tab);
    // Read once and reused for the later marks, so one hold treats the tab the same way
    // throughout.
    const bool turn_runs = tab && sessions::turn_running(*tab);
    if (tab && !parent && turn_runs)
        co_await mark_tab_waiting(registry, *tab, TabStatus::Blocked, std::nullopt);

    // 6.–7. Label and number.
    ApprovalRequest request;
    // The shared counter is raised atomically, so two calls held at the same time get different
    // ids.
    request.id = fmt::format("ap_{}", registry.next_request_number.fetch_add(1));
    request.connection = input.connection;
    request.sql = input.text;
    request.kind = input.kind;
    request.touches = input.touches;
    request.preview = input.preview;
    // NotKnown sets neither field, so the card is not told that the change can or cannot be
    // undone.
    switch (input.undo.kind) {
        case UndoState::Kind::Undoable:
            request.undoable = true;
            break;
        case UndoState::Kind::NotUndoable:
            request.undoable = false;
            if (!input.undo.reason.empty()) request.undo_reason = input.undo.reason;
            break;
        case UndoState::Kind::NotKnown:
            break;
    }
    request.copy = on_copy;
    if (facts) request.session = facts->label;
    if (tab) request.session_id = tab->id;
    request.call = call;
    request.options = std::move(input.options);

    // 8.–9. Folder facts and the card.
    const std::optional<std::string> folder = facts ? facts->folder : std::nullopt;
    FolderFacts folder_facts;
    if ((input.kind == "tool" || input.kind == "command") && folder)
        folder_facts = co_await gather_folder_facts(*folder, input.text);
    if (input.kind == "tool" && folder && tab && registry.app && registry.checkpoint_hook) {
        // The text is a heading, a blank line and the arguments as JSON. In “Edit”, two line
        // breaks and {"path":"a.txt"}, parsing starts two characters after the break is found, at
        // the brace.
        const auto blank = input.text.find("\n\n");
        const auto parsed = blank == std::string::npos
                                ? json::ordered_json()
                                : json::ordered_json::parse(input.text.substr(blank + 2), nullptr, false);
        // Parsing is set not to throw: malformed JSON gives a discarded value, which is no object.
        // Arguments with a command are left out, as a checkpoint test fits one named file.
        if (parsed.is_object() && !parsed.contains("command")) {
            std::optional<std::string> path;
            // The order sets the preference. The first key present ends the search even if its
            // value is not a string: {"file_path":3,"path":"a"} yields no path.
            static constexpr std::array<const char*, 2> kKeys = {"file_path", "path"};
            for (const char* key : kKeys) {
                auto it = parsed.find(key);
                if (it != parsed.end()) {
                    if (it->is_string()) path = it->get<std::string>();
                    break;
                }
            }
            if (path) {
                auto checkpoint = co_await registry.checkpoint_hook(tab->id);
                if (checkpoint) {
                    const bool covered = co_await checkpoint_covers(*checkpoint, *path);
                    // Only a confirmed file is listed; a test that fails or runs late leaves the
                    // card without the undo note.
                    if (covered) folder_facts.undoable.push_back(*path);
                }
            }
        }
    }
    // An agent's tool call marked as an edit is described as one even when
    // it names no file.
    const bool marked_edit = input.kind == "tool" && input.call && input.call->is_object() &&
                             input.call->value("kind", json::ordered_json()) == "edit";
    // A recognised own tool is described from its parsed form; the folder facts gathered above are
    // used only for the other calls.
    request.decision = own ? describe_own_tool(*own)
                           : describe_call(marked_edit ? "tool-edit" : input.kind, input.text, folder,
                                           input.undo, on_copy, folder_facts);

    // 10. Who asked.
    if (tab) request.asked_by = co_await asked_by_chain(registry, tab);

    // 11. Register; a parent that decides gets a code to answer with.
    std::string title;
    if (parent) {
        // Made before the request is cloned into the registry, so the stored copy carries the same
        // code as the message sent to the parent.
        request.code = new_approval_code();
        request.parent_tab = parent->parent_id;
        request.parent_name = parent->parent_name;
        request.waiting_on = parent->parent_name;
        if (tab) {
            auto state = co_await tab->state.read();
            request.tab_agent = state->agent_name;
            title = state->title;
        }
    }
    auto [sender, answer] = async::oneshot<std::uint8_t>();
    const std::string id = request.id;
    // Set before the entry goes in, so the guard can find and remove it if the task ends at any
    // later point.
    guard.set_id(id);
    {
        std::lock_guard lock(registry.held_mutex);
        // From here a decision can arrive, although no card has been shown yet; the channel keeps
        // it until the wait below starts. The sender moves into the entry, so whoever takes the
        // entry also holds the means to answer.
        registry.held.insert_or_assign(id, HeldEntry{clone_approval_request(request), std::move(sender)});
    }
    // A call without a tab gets a fresh token that nothing else holds, so its wait ends by an
    // answer, a time-out or a closed channel.
    auto stop = tab ? turn_token(*tab) : std::make_shared<CancelToken>();

    // 12. The parent decides, unless the request is handed to the person.
    if (parent) {
        auto wake = std::make_shared<ParentWake>();
        {
            std::lock_guard lock(registry.parent_waits_mutex);
            // Listed before the parent is nudged, so the message is already there when the parent
            // comes to look. The wake is shared with the wait below, which lets an escalation end
            // it early.
            registry.parent_waits.insert_or_assign(
                id, ParentWait{parent_request_message(request.tab_agent, id, request.connection, request.code,
                                                      title, request.sql),
                               parent->parent_id, wake});
        }
        std::optional<ParentResult> waited;
        // If the parent cannot be nudged, waited stays empty and the request goes to the person
        // without spending the parent's window.
        if (nudge_parent_about_approvals(registry, parent->parent_id, false)) {
            if (registry.app) emit_approval_payload(*registry.app, kApprovalHeldEvent, request);
            if (tab && turn_runs)
                co_await mark_tab_waiting(registry, *tab, TabStatus::Blocked, parent->parent_name);
            waited = co_await wait_on_parent(registry, parent->parent_id, answer, *wake, stop);
        }
        // The turn was stopped: the wait, the entry and the card all go before the tab is
        // unblocked, and the outcome says cancelled, not denied.
        if (waited && waited->ending == ParentEnd::Cancelled) {
            clear_parent_wait(registry, id);
            take_held(registry, id);
            emit_approval_resolved(registry, id);
            co_await unblock(registry, tab);
            guard.disarm();
            HoldOutcome outcome;
            outcome.cancelled = true;
            co_return outcome;
        }
        if (!waited || waited->ending == ParentEnd::HandOver) {
            // A decision slipped in between the end of the wait and the hand-over, so its value is
            // read from the channel and handled as the parent's answer below.
            if (!hand_over_to_person(registry, request)) {
                auto value = co_await answer.recv();
                waited = ParentResult{ParentEnd::Answered, value};
            }
        }
        if (waited && waited->ending == ParentEnd::Answered) {
            clear_parent_wait(registry, id);
            HoldOutcome outcome;
            // Comparing an empty optional with kApproved gives false, so a channel that closed
            // without a value does not approve.
            outcome.approved = waited->value == kApproved;
            // No decision took the entry in this case, so it is removed and announced here;
            // otherwise that is left to the side that answered.
            if (!waited->value) {
                take_held(registry, id);
                emit_approval_resolved(registry, id);
            }
            co_await unblock(registry, tab);
            guard.disarm();
            take_parent_approved(registry, id, &outcome.approved_elsewhere);
            outcome.by_parent = take_approved_by_parent(registry, id);
            co_return outcome;
        }
        // The tab stays blocked but no longer names the parent, as the person is now the one it
        // waits on.
        if (tab && turn_runs) co_await mark_tab_waiting(registry, *tab, TabStatus::Blocked, std::nullopt);
    }

    // The person decides; a tab handed over from its parent gets no notice.
    if (registry.request_hook) registry.request_hook(request);
    // A null value stands in when there is no call, and the summary then has only the text to draw
    // on.
    const std::string summary = call_summary_line(call.value_or(json::ordered_json(nullptr)), input.text);
    std::optional<std::string> told_parent;
    // Left out when a parent was already asked to decide, since it knows of the request.
    if (facts && registry.sessions && !parent) told_parent = co_await parent_to_tell(registry, *facts);
    if (told_parent)
        registry.tab_message_hook(
            *told_parent,
            fmt::format("[{} is waiting for the person to approve: {}. It will continue once "
                        "they answer; don't reopen it.]",
                        facts->agent_name, summary),
            std::nullopt, false);

    const WaitResult waited = co_await wait_for_answer(registry, id, answer, std::move(stop));
    // Taken out whatever the ending, so that no choice is left in the registry for this id; it is
    // used only when an answer came.
    std::optional<std::string> picked = take_chosen_option(registry, id);

    HoldOutcome outcome;
    std::string_view said = kNobodyText;
    switch (waited.ending) {
        case Ending::Answered:
            outcome.approved = waited.value == kApproved;
            outcome.option = std::move(picked);
            said = outcome.approved ? kApprovedText : kDeniedText;
            break;
        case Ending::Closed:
        case Ending::TimedOut:
            // After a time-out the entry is already gone and this does nothing; after a closed
            // channel it may still be there.
            take_held(registry, id);
            emit_approval_resolved(registry, id);
            break;
        // The entry was removed inside wait_for_answer, so only the card is left to clear.
        case Ending::Cancelled:
            emit_approval_resolved(registry, id);
            outcome.cancelled = true;
            break;
    }
    // A stopped turn sends no closing note, because the call was neither decided nor left
    // unanswered.
    if (told_parent && !outcome.cancelled)
        registry.tab_message_hook(*told_parent,
                                  fmt::format("[{}: {} “{}”.]", facts->agent_name, said, summary),
                                  std::nullopt, false);
    co_await unblock(registry, tab);
    guard.disarm();
    // Records only an explicit denial of a tool call. Time-outs, stops and approvals do not pass
    // here, nor do refused database statements.
    if (waited.ending == Ending::Answered && waited.value == kDenied && input.kind == "tool" &&
        registry.audit_hook)
        registry.audit_hook(
            new_held_call("you", input.connection, input.text, "tool", db::WriteDecision::Denied));

    // 13. Approved elsewhere.
    take_parent_approved(registry, id, &outcome.approved_elsewhere);
    // Read after the answer, because the side that decides leaves these marks under the request's
    // id; taking them also clears them.
    outcome.by_parent = take_approved_by_parent(registry, id);
    co_return outcome;
}

// The kind “tool” is what opens the own-tool, checkpoint and denial-record steps of the flow. The
// undo state is left at its default, as the caller supplies none.
boost::asio::awaitable<HoldOutcome> hold_tool_call(HeldCall held) {
    HoldInput input;
    input.registry = std::move(held.registry);
    input.tab = std::move(held.tab);
    input.connection = std::move(held.connection);
    input.text = std::move(held.text);
    input.kind = "tool";
    input.call = std::move(held.call);
    input.options = std::move(held.options);
    co_return co_await hold_for_decision(std::move(input));
}

namespace {

// Brings database statements into the same flow. The connection, statement and estimate become the
// card's fields, and no call is attached.
class WriteApprover final : public db::ApprovalGate {
public:
    explicit WriteApprover(ApprovalsPtr registry) : registry_(std::move(registry)) {}

    boost::asio::awaitable<bool> request_approval(calls::CallContext context, std::string connection,
                                                  std::string sql, sql::StatementKind kind,
                                                  std::optional<std::uint64_t> estimate,
                                                  std::optional<std::string> undo_reason,
                                                  std::optional<db::WritePreview> preview) override {
        HoldInput input;
        input.registry = registry_;
        // An empty id becomes an unset tab, so the statement has no tab facts or parent and goes
        // straight to the person.
        if (!context.tab_id.empty()) input.tab = context.tab_id;
        input.connection = std::move(connection);
        input.text = std::move(sql);
        // Every kind other than ddl is treated as a write, the two kinds that the database copy
        // step looks for.
        input.kind = kind == sql::StatementKind::ddl ? "ddl" : "write";
        input.touches = estimate;
        // A reason means the change cannot be undone, and its absence means it can; NotKnown does
        // not come from here.
        input.undo = undo_reason ? UndoState::not_undoable(std::move(*undo_reason)) : UndoState::undoable();
        input.preview = std::move(preview);
        const HoldOutcome outcome = co_await hold_for_decision(std::move(input));
        // Only the yes or no goes back: a denial, a time-out and a stopped turn all read as false
        // to the database side.
        co_return outcome.approved;
    }

private:
    ApprovalsPtr registry_;
};

}  // namespace

std::shared_ptr<db::ApprovalGate> write_approver(ApprovalsPtr registry) {
    return std::make_shared<WriteApprover>(std::move(registry));
}

}  // namespace trelvin::app::approvals
