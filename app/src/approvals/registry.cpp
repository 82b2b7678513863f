/*
 * Holds approval requests until someone decides them, and wakes the waiting hold with the result.
 * Deciding starts by removing the entry from the held map under its lock, so racing deciders get
 * one winner and the others see false. The winner then clears the parent wait, sends the answer
 * and emits the resolved event, with the lock released. Side facts such as a picked option or an
 * approval mark sit in separate guarded collections, from which a later call takes them.
 */
#include "approvals/registry.hpp"

#include <algorithm>

#include "approvals/parent.hpp"
#include "events/tab_message.hpp"
#include "util/clock.hpp"

namespace trelvin::app::approvals {
namespace {

// Atomic because the setter and the installed hooks may run on different threads without a shared
// lock. The hooks read these on each call, so a changed setting takes effect without touching the
// registry.
std::atomic<bool> parent_approvals_switch{false};
std::atomic<bool> parent_scope_switch{true};

}  // namespace

ApprovalsPtr new_approvals(RequestHook request_hook) {
    auto registry = std::make_shared<Approvals>();
    registry->request_hook = std::move(request_hook);
    // Until real hooks replace it, false reports that no message was delivered. The two hooks
    // below return the same values the process-wide switches start with.
    registry->tab_message_hook = [](const std::string&, const std::string&, const std::optional<std::string>&,
                                    bool) { return false; };
    registry->parent_approvals_hook = [] { return false; };
    registry->parent_scope_hook = [] { return true; };
    return registry;
}

ApprovalsPtr approvals_with_hooks(ApprovalsPtr registry, std::shared_ptr<events::EventSink> app,
                                  std::shared_ptr<sessions::SessionsManager> sessions) {
    // Captures a copy of the handle, because the parameter itself is moved into the registry
    // further down; moving it earlier would leave this hook with a null sink that always reports
    // false.
    registry->tab_message_hook = [app](const std::string& tab, const std::string& text,
                                       const std::optional<std::string>& replace, bool update) {
        if (!app) return false;
        events::emit_tab_message(*app, {tab, text, replace, update});
        return true;
    };
    registry->parent_approvals_hook = [] { return parent_approvals_on(); };
    registry->parent_scope_hook = [] { return parent_scope_beyond_own(); };
    registry->app = std::move(app);
    registry->sessions = std::move(sessions);
    return registry;
}

void set_parent_switches(bool parent_approvals, bool beyond_own) {
    parent_approvals_switch = parent_approvals;
    parent_scope_switch = beyond_own;
}
bool parent_approvals_on() { return parent_approvals_switch; }
bool parent_scope_beyond_own() { return parent_scope_switch; }

std::vector<ApprovalRequest> pending_approvals(Approvals& registry) {
    std::vector<ApprovalRequest> out;
    {
        std::lock_guard lock(registry.held_mutex);
        out.reserve(registry.held.size());
        for (const auto& [id, entry] : registry.held) out.push_back(clone_approval_request(entry.request));
    }
    // The map orders ids as text, which puts "ap_10" before "ap_9"; this sort compares their
    // numbers, 9 before 10. Being stable, it leaves ids of equal number in map order.
    std::stable_sort(out.begin(), out.end(), [](const ApprovalRequest& a, const ApprovalRequest& b) {
        return approval_id_less(a.id, b.id);
    });
    return out;
}

std::vector<ApprovalRequest> approvals_for_person(Approvals& registry) {
    auto all = pending_approvals(registry);
    // A request with a waiting_on value is waiting for someone other than the person, so it is
    // dropped from this copy; the registry still holds it.
    std::erase_if(all, [](const ApprovalRequest& r) { return r.waiting_on.has_value(); });
    return all;
}

std::optional<HeldEntry> take_held(Approvals& registry, const std::string& id) {
    std::lock_guard lock(registry.held_mutex);
    auto it = registry.held.find(id);
    if (it == registry.held.end()) return std::nullopt;
    HeldEntry entry = std::move(it->second);
    registry.held.erase(it);
    return entry;
}

bool settle_approval(Approvals& registry, const std::string& id, std::uint8_t decision) {
    // Taking the entry is what decides the request. A second call for the same id stops here,
    // before it can send or emit anything.
    auto entry = take_held(registry, id);
    if (!entry) return false;
    clear_parent_wait(registry, id);
    // Sent after the lock is released; a hold that stopped listening loses it.
    entry->answer.send(decision);
    emit_approval_resolved(registry, id);
    return true;
}

std::expected<bool, std::string> settle_with_option(Approvals& registry, const std::string& id,
                                                    const std::string& option_id) {
    std::optional<HeldEntry> entry;
    bool allows = false;
    {
        // The lock covers both the check of the option and the removal. An option that was not
        // offered returns before anything changes, so the request stays held and can still be
        // answered.
        std::lock_guard held(registry.held_mutex);
        auto it = registry.held.find(id);
        if (it == registry.held.end()) return false;
        const auto& offered = it->second.request.options;
        auto option = std::ranges::find(offered, option_id, &acp::PermissionOption::option_id);
        if (option == offered.end()) return std::unexpected(std::string(kNotOffered));
        // A prefix test: a kind of "allow_once" or "allow_always" approves, while "reject_once"
        // refuses.
        allows = option->kind.starts_with("allow");
        {
            std::lock_guard chosen(registry.chosen_mutex);
            // Stored before the answer goes out, so a hold that wakes on the answer already finds
            // the picked option. This lock nests inside the held one; taking the two in the other
            // order elsewhere could deadlock.
            registry.chosen_options.insert_or_assign(id, option_id);
        }
        // `offered` and `option` point into this entry, so everything needed from them is read
        // before the move.
        entry = std::move(it->second);
        registry.held.erase(it);
    }
    clear_parent_wait(registry, id);
    // Sent after the lock is released, as settle_approval does.
    entry->answer.send(allows ? kApproved : kDenied);
    emit_approval_resolved(registry, id);
    return true;
}

std::optional<std::string> take_chosen_option(Approvals& registry, const std::string& id) {
    std::lock_guard lock(registry.chosen_mutex);
    auto it = registry.chosen_options.find(id);
    if (it == registry.chosen_options.end()) return std::nullopt;
    std::string option = std::move(it->second);
    registry.chosen_options.erase(it);
    return option;
}

// Reads the request from the held map, so it has an effect only while the id is still held; call
// it before settling. A request that is not for a copy, or has no session id, records nothing.
void remember_copy_allowance(Approvals& registry, const std::string& id) {
    std::lock_guard held(registry.held_mutex);
    auto it = registry.held.find(id);
    if (it == registry.held.end()) return;
    const ApprovalRequest& request = it->second.request;
    if (!request.copy || !request.session_id) return;
    std::lock_guard copies(registry.copy_mutex);
    // The key is the pair of session id and connection, the same pair has_copy_allowance looks up.
    // Adding a pair that is already present changes nothing.
    registry.copy_allowances.emplace(*request.session_id, request.connection);
}

bool has_copy_allowance(Approvals& registry, const std::string& tab, const std::string& connection) {
    std::lock_guard lock(registry.copy_mutex);
    return registry.copy_allowances.contains({tab, connection});
}

bool take_parent_approved(Approvals& registry, const std::string& id, bool* slot) {
    bool was_there = false;
    {
        std::lock_guard lock(registry.parent_approved_mutex);
        // The erase count tells whether the mark existed and removes it in the same step, so a
        // second call for the id gives false.
        was_there = registry.parent_approved.erase(id) > 0;
    }
    if (slot) *slot = was_there;
    return was_there;
}

bool take_approved_by_parent(Approvals& registry, const std::string& id) {
    // This set shares the mutex of parent_approved but is emptied separately: taking a mark from
    // one leaves the other as it was.
    std::lock_guard lock(registry.parent_approved_mutex);
    return registry.approved_by_parent.erase(id) > 0;
}

void emit_approval_payload(events::EventSink& app, std::string_view event, const ApprovalRequest& request) {
    app.emit(std::string(event), request_json(request));
}

void emit_approval_request(events::EventSink& app, const ApprovalRequest& request) {
    emit_approval_payload(app, kApprovalRequestEvent, request);
    // The phone push joins here once paired phones exist.
}

void emit_approval_resolved(Approvals& registry, const std::string& id) {
    if (registry.app) registry.app->emit(std::string(kApprovalResolvedEvent), json::ordered_json(id));
}

boost::asio::awaitable<void> ParentWake::wait() {
    for (;;) {
        // Registering before the flag is tested closes a gap: notify sets the flag and then wakes
        // listeners, so one that arrives after the test still reaches this registration. After
        // waking, the loop tests the flag again, and the exchange consumes it, so several
        // notifications before one wait count as one.
        auto registration = notifier_.listen();
        if (fired_.exchange(false)) co_return;
        co_await registration.wait();
    }
}

ApprovalRequest clone_approval_request(const ApprovalRequest& request) { return request; }

db::AuditRecord new_held_call(std::string origin, std::string connection, std::string sql, std::string kind,
                              db::WriteDecision outcome) {
    db::AuditRecord record;
    // A clock set before the epoch would give a negative time; it is recorded as 0.
    record.at = std::max<std::int64_t>(0, util::now_ms());
    record.origin = std::move(origin);
    record.connection = std::move(connection);
    record.sql = std::move(sql);
    record.kind = std::move(kind);
    record.decision = outcome;
    return record;
}

}  // namespace trelvin::app::approvals
