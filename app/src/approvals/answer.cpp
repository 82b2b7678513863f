/*
 * Settles a held approval request on the word of the parent tab, or hands it over to the person.
 * The request is copied out of the registry, the caller and code are checked against it, and the
 * parent's right to decide is judged again before the decision takes effect. Because the locks are
 * released across the awaits, the registry is looked at once more under both mutexes at the end,
 * and that last look decides. Only after the entry is taken out are the answer, the events, the
 * record and the notes sent.
 */
#include "approvals/answer.hpp"

#include <fmt/format.h>

#include "approvals/classify.hpp"
#include "approvals/parent.hpp"
#include "sessions/manager.hpp"
#include "util/text.hpp"

namespace trelvin::app::approvals {
namespace {

constexpr std::string_view kAlreadyDecided = "That request is already decided; nothing more to do.";
constexpr std::string_view kWithPerson = "That request has gone to the person; they decide it.";
constexpr std::string_view kNotYours = "That request is not yours to decide.";
constexpr std::string_view kWrongCode =
    "That is not this request's code — it comes only in the approval request Trelvin sent you. The person "
    "has been asked.";
// This text and kMayNot go to escalate_to_person as the reason for handing over; the other
// constants are replies to the parent.
constexpr std::string_view kForged = "Answered with the wrong code: possibly a forged request.";
constexpr std::string_view kNoLonger = "You may not decide this one any more; the person has been asked.";
constexpr std::string_view kMayNot = "The parent may no longer decide this.";

ParentAnswer plain(std::string_view text) { return ParentAnswer{std::string(text), false}; }

// The first line of a text, without a trailing carriage return.
std::string first_line(std::string_view text) {
    // Without a newline, find gives npos and the whole text stays. "DROP TABLE t\r\nCASCADE"
    // becomes "DROP TABLE t".
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r')) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

boost::asio::awaitable<ParentAnswer> answer_from_parent(ApprovalsPtr registry,
                                                        std::optional<std::string> caller, std::string id,
                                                        std::string code, ParentDecision decision,
                                                        std::string reason) {
    // A copy is taken under the lock, so the checks and awaits below can read the request without
    // holding the mutex.
    std::optional<ApprovalRequest> request;
    {
        std::lock_guard lock(registry->held_mutex);
        auto it = registry->held.find(id);
        if (it != registry->held.end()) request = clone_approval_request(it->second.request);
    }
    if (!request) co_return plain(kAlreadyDecided);

    if (!caller || !request->session_id || !request->call || !request->parent_tab ||
        *request->parent_tab != *caller)
        co_return ParentAnswer{std::string(kNotYours), true};

    // Comes after the caller check because a mismatch takes the request away from the parent; a
    // tab that is not its parent is turned away without that effect.
    if (!approval_code_matches(request->code, code)) {
        escalate_to_person(*registry, id, kForged);
        co_return ParentAnswer{std::string(kWrongCode), true};
    }

    // A request decided meanwhile is said to be decided, not with the person.
    {
        std::lock_guard held(registry->held_mutex);
        std::lock_guard waits(registry->parent_waits_mutex);
        // A request still held but no longer waited on by a parent is with the person; one missing
        // from both is decided.
        if (!registry->parent_waits.contains(id))
            co_return plain(registry->held.contains(id) ? kWithPerson : kAlreadyDecided);
    }

    // Asked again at the moment of answering: the person may have switched
    // parent approvals off, or the parent's level changed.
    auto judgement = co_await within_tab_level(*registry, *request->session_id, *request->call);
    if (!judgement || judgement->parent_id != *caller) {
        escalate_to_person(*registry, id, kMayNot);
        co_return plain(kNoLonger);
    }

    const std::string note(util::trim(reason));
    if (decision == ParentDecision::AskHuman) {
        escalate_to_person(*registry, id,
                           fmt::format("{} asked for the person. {}", request->parent_name, note));
        co_return plain("The person has been asked.");
    }

    // Both taken together, "held" first as everywhere in the registry: a
    // person's decision or a hand-over in between is seen, never doubled.
    const bool approve = decision == ParentDecision::Approve;
    // Declared outside the locked block so the entry can be answered after the mutexes are
    // released. AskHuman has already returned, so a decision that is not Approve is a denial.
    std::optional<HeldEntry> entry;
    {
        std::lock_guard held(registry->held_mutex);
        std::lock_guard waits(registry->parent_waits_mutex);
        auto wait = registry->parent_waits.find(id);
        auto it = registry->held.find(id);
        if (wait == registry->parent_waits.end())
            co_return plain(it == registry->held.end() ? kAlreadyDecided : kWithPerson);
        registry->parent_waits.erase(wait);
        if (it != registry->held.end()) {
            entry = std::move(it->second);
            registry->held.erase(it);
            if (approve) {
                // A third mutex, taken inside the other two. The id is marked before the answer is
                // sent, so whoever is woken by the approval already finds it there.
                std::lock_guard approved(registry->parent_approved_mutex);
                registry->parent_approved.insert(id);
                registry->approved_by_parent.insert(id);
            }
        }
    }
    if (entry) entry->answer.send(approve ? kApproved : kDenied);
    // The wait is gone either way: the parent's list no longer shows it.
    nudge_parent_about_approvals(*registry, *caller, true);
    // The parent's wait existed but the held entry did not, so there was nobody to answer and
    // nothing is recorded.
    if (!entry) co_return plain(kAlreadyDecided);
    emit_approval_resolved(*registry, id);
    record_parent_decision(*registry, *request,
                           approve ? db::WriteDecision::Approved : db::WriteDecision::Denied,
                           note.empty() ? std::string() : fmt::format("Reason: {}", note));

    const std::string line = first_line(request->sql);
    // The decision has already taken effect, so a missing session manager or a closed tab only
    // skips this note.
    if (registry->sessions) {
        auto tab = co_await sessions::find_session(*registry->sessions, *request->session_id);
        if (tab)
            tab->transcript.note(
                sessions::TranscriptRole::Tool,
                fmt::format("{} {} “{}”", request->parent_name, approve ? "approved" : "denied", line));
    }
    // Only a denial is sent to the asking tab, so its agent learns why: "[agent-3 denied “DROP
    // TABLE t”]", then the reason or "no reason given".
    if (!approve && registry->tab_message_hook)
        registry->tab_message_hook(*request->session_id,
                                   fmt::format("[{} denied “{}”]\n\n{}", request->parent_name, line,
                                               note.empty() ? std::string("no reason given") : note),
                                   std::nullopt, false);
    co_return plain(fmt::format("{} for {}.", approve ? "Approved" : "Denied", request->tab_agent));
}

}  // namespace trelvin::app::approvals
