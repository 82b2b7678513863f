#pragma once
// The approvals registry: one per process, shared by reference count. It
// keeps the calls that wait for a decision with the channel back to each
// waiting hold, the database copies the person allowed a tab to write to,
// the ids approved away from the desktop, the answer windows, and the hooks
// through which it reaches the window, the audit log and the person's
// settings. Nothing of it is stored.
//
// Locks: each map or set has its own mutex, held for one lookup, insertion
// or removal and never across a wait or an event. Where two are held,
// "held" comes first, then "parent waits", then "parent approved". The one
// exception is "parent lists": it is held while a parent's list is built and
// sent, so that two sends cannot cross and leave an older list standing; it
// comes before "parent waits" and the hook must not call back in here.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "approvals/facts.hpp"
#include "approvals/request.hpp"
#include "async/notifier.hpp"
#include "async/oneshot.hpp"
#include "db/write_log.hpp"
#include "events/event_sink.hpp"

namespace trelvin::app::sessions {
class SessionsManager;
class Session;
}  // namespace trelvin::app::sessions

namespace trelvin::app::approvals {

inline constexpr std::chrono::seconds kPersonWindow{300};
inline constexpr std::chrono::seconds kParentWindow{90};
inline constexpr std::chrono::seconds kParentCap{120};

inline constexpr std::string_view kApprovalRequestEvent = "approval-request";
inline constexpr std::string_view kApprovalHeldEvent = "approval-held";
inline constexpr std::string_view kApprovalResolvedEvent = "approval-resolved";

// The values an answer channel carries.
inline constexpr std::uint8_t kDenied = 0;
inline constexpr std::uint8_t kApproved = 1;

using RequestHook = std::function<void(const ApprovalRequest&)>;
// (tab id, text, replace key, update) -> delivered.
using TabMessageHook =
    std::function<bool(const std::string&, const std::string&, const std::optional<std::string>&, bool)>;
using SwitchHook = std::function<bool()>;
using AuditHook = std::function<void(const db::AuditRecord&)>;
// (tab, refusal text): the refusal of an unattended run's call as the window
// hears of it (an "agent-event" of kind "refused") and as the tab's stored
// conversation keeps it.
using RefusalHook =
    std::function<boost::asio::awaitable<void>(std::shared_ptr<sessions::Session>, std::string)>;
// The tab's current checkpoint (current_checkpoint over the application's
// list), or none.
using CheckpointHook = std::function<boost::asio::awaitable<std::optional<CheckpointRef>>(std::string tab)>;

// Wakes the hold that waits on a parent agent. One notification wakes the
// waiting hold, or is kept for its next wait when it is not waiting yet.
class ParentWake {
public:
    void notify() {
        fired_ = true;
        notifier_.notify_all();
    }
    // Completes once notified, at once when a notification is kept; takes it.
    boost::asio::awaitable<void> wait();

private:
    std::atomic<bool> fired_{false};
    async::Notifier notifier_;
};
using ParentWakePtr = std::shared_ptr<ParentWake>;

// A request handed to a parent agent, by request id.
struct ParentWait {
    // Holds "Request id: " and the id, then a line feed.
    std::string message;
    std::string parent_tab;
    ParentWakePtr wake;
};

struct HeldEntry {
    ApprovalRequest request;
    async::OneshotSender<std::uint8_t> answer;
};

struct Approvals {
    // Absent until the hooks are installed; without it no event is sent.
    std::shared_ptr<events::EventSink> app;
    std::chrono::steady_clock::duration person_window = kPersonWindow;
    std::chrono::steady_clock::duration parent_window = kParentWindow;
    std::chrono::steady_clock::duration parent_cap = kParentCap;
    RequestHook request_hook;
    TabMessageHook tab_message_hook;
    SwitchHook parent_approvals_hook;
    SwitchHook parent_scope_hook;

    std::mutex held_mutex;  // "held"
    std::map<std::string, HeldEntry> held;

    std::atomic<std::uint64_t> next_request_number{1};
    std::shared_ptr<sessions::SessionsManager> sessions;

    std::mutex copy_mutex;  // "copy allowances"
    std::set<std::pair<std::string, std::string>> copy_allowances;

    std::mutex parent_lists_mutex;  // "parent lists"
    std::mutex parent_waits_mutex;  // "parent waits"
    std::map<std::string, ParentWait> parent_waits;

    std::mutex parent_approved_mutex;  // "parent approved"
    std::set<std::string> parent_approved;
    // Of those, the ones the parent agent approved (not a phone or browser).
    std::set<std::string> approved_by_parent;

    std::mutex chosen_mutex;  // "chosen options"
    // The agent's option the person picked, by request id, until its hold
    // takes it.
    std::map<std::string, std::string> chosen_options;

    AuditHook audit_hook;
    // Absent until the checkpoints are wired: no edit counts as covered.
    CheckpointHook checkpoint_hook;
    // Absent until the tabs are wired: a refusal reaches only the transcript
    // and the job's run.
    RefusalHook refusal_hook;
};

using ApprovalsPtr = std::shared_ptr<Approvals>;

// Empty maps, the windows 300 s, 90 s and 120 s, the default hooks, no
// application handle, manager or audit hook.
ApprovalsPtr new_approvals(RequestHook request_hook);
// Installs the tab-message and settings hooks, the handle and the manager;
// called once, before the registry is shared.
ApprovalsPtr approvals_with_hooks(ApprovalsPtr registry, std::shared_ptr<events::EventSink> app,
                                  std::shared_ptr<sessions::SessionsManager> sessions);

// The process-wide switches that the person's interface settings set:
// parent approvals (off at start) and parent scope beyond own level (on).
void set_parent_switches(bool parent_approvals, bool beyond_own);
bool parent_approvals_on();
bool parent_scope_beyond_own();

// Copies of the held requests in id order.
std::vector<ApprovalRequest> pending_approvals(Approvals& registry);
// Those of them that wait for the person.
std::vector<ApprovalRequest> approvals_for_person(Approvals& registry);
// Decides a held request; false when it was no longer held.
bool settle_approval(Approvals& registry, const std::string& id, std::uint8_t decision);
inline constexpr std::string_view kNotOffered = "The agent did not offer that answer.";
// Decides a held request with one of the options its agent offered: an
// option whose kind begins with "allow" approves, any other refuses. False
// when it was no longer held; an option the agent did not offer decides
// nothing and gives kNotOffered.
std::expected<bool, std::string> settle_with_option(Approvals& registry, const std::string& id,
                                                    const std::string& option_id);
// The option picked for `id`, taken once.
std::optional<std::string> take_chosen_option(Approvals& registry, const std::string& id);
void remember_copy_allowance(Approvals& registry, const std::string& id);
bool has_copy_allowance(Approvals& registry, const std::string& tab, const std::string& connection);
bool take_parent_approved(Approvals& registry, const std::string& id, bool* slot);
bool take_approved_by_parent(Approvals& registry, const std::string& id);
// Removes and gives the held entry of `id`, when it is still held.
std::optional<HeldEntry> take_held(Approvals& registry, const std::string& id);

// The installed request hook: "approval-request".
void emit_approval_request(events::EventSink& app, const ApprovalRequest& request);
void emit_approval_payload(events::EventSink& app, std::string_view event, const ApprovalRequest& request);
void emit_approval_resolved(Approvals& registry, const std::string& id);

ApprovalRequest clone_approval_request(const ApprovalRequest& request);

// The audit record of a held call's outcome, stamped now.
db::AuditRecord new_held_call(std::string origin, std::string connection, std::string sql, std::string kind,
                              db::WriteDecision outcome);

}  // namespace trelvin::app::approvals
