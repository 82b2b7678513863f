#pragma once
// Requests handed to the parent agent that opened the asking tab: the list
// the parent is shown, the codes kept out of texts passed between tabs, and
// the hand-over to the person (by the person's choice, at the end of the
// parent's turn, or on a wrong or late answer).
//
// Locks: "held" before "parent waits", never the other way round; none is
// held while a hook runs or the audit record is written.
#include <optional>
#include <string>
#include <string_view>

#include "approvals/registry.hpp"
#include "db/write_log.hpp"

namespace trelvin::app::approvals {

inline constexpr std::string_view kCodeHidden = "[approval code hidden]";
inline constexpr std::string_view kPersonChose = "The person chose to decide.";
inline constexpr std::string_view kParentTurnEnded = "The parent's turn ended without an answer.";

// "approvals:" and the parent tab id: the key the parent's list is posted
// under, so that each list replaces the one before.
std::string approvals_replace_key(std::string_view parent_tab);

// 128 random bits as 32 lower-case hex digits.
std::string new_approval_code();
// Equal length and bytes, every byte looked at; an empty stored code never
// matches.
bool approval_code_matches(std::string_view stored, std::string_view given);

// The message that asks the parent to decide.
std::string parent_request_message(std::string_view tab_agent, std::string_view id,
                                   std::string_view connection, std::string_view code, std::string_view title,
                                   std::string_view call_text);

// Posts the requests waiting on `parent_tab` to that tab (the empty text
// when none is left); whether the message was delivered.
bool nudge_parent_about_approvals(Approvals& registry, const std::string& parent_tab, bool update);

// Every live code in `text` replaced by kCodeHidden; the text is not copied
// when it holds none.
std::string hide_approval_codes(Approvals& registry, std::string text);

// A tool result as the calling tab's agent sees it: codes hidden and, for
// check_tabs of a parent with waiting requests, their messages appended.
std::string approvals_notice_for_parent(Approvals& registry, std::string_view tool,
                                        const std::optional<std::string>& caller, std::string text);

// Ends the request's wait on its parent and refreshes the parent's list;
// the wait's signal, or null when it was not waiting on a parent.
ParentWakePtr clear_parent_wait(Approvals& registry, const std::string& id);

// Takes the request from its parent and wakes its hold, which then asks the
// person; null (and nothing recorded) when it was not waiting on a parent.
ParentWakePtr escalate_to_person(Approvals& registry, const std::string& id, std::string_view reason);

// At the end of a turn of `parent_tab`: the requests waiting on it whose
// message was in that turn's prompt go to the person.
void escalate_unanswered_on_turn_end(Approvals& registry, const std::string& parent_tab,
                                     std::string_view prompt);

// The audit record of what became of a request its parent was to decide.
void record_parent_decision(Approvals& registry, const ApprovalRequest& request, db::WriteDecision outcome,
                            std::string_view reason);

}  // namespace trelvin::app::approvals
