#pragma once
// The refusals of an unattended scheduled run: a held call that its allow
// list does not let through is refused at once, and the refusal is written
// where the person will find it later.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "approvals/registry.hpp"

namespace trelvin::app::sessions {
class AgentEvents;
class TabMessages;
}  // namespace trelvin::app::sessions

namespace trelvin::app::approvals {

// The first line of a held call's text (its title), trimmed; the whole text
// trimmed when it has no line break.
std::string_view refusal_reason(std::string_view call_text);

// "Refused automatically — unattended scheduled run: " and the reason.
std::string unattended_refusal_text(std::string_view call_text);

// Writes the refusal into the tab's transcript, through the registry's
// refusal hook, and as one more refused call on the first open run of the
// tab's agent in jobs.json. Without the application handle nothing is
// written. Failures are dropped: the refusal stands all the same.
boost::asio::awaitable<void> record_unattended_refusal(Approvals& registry,
                                                       std::shared_ptr<sessions::Session> tab,
                                                       std::string agent_name, std::string_view call_text);

// The hook the application installs: the "agent-event" of kind "refused"
// and the stored "> …" message. `messages` holds the tab services weakly,
// since they hold the registry.
RefusalHook refusal_writer(std::shared_ptr<sessions::AgentEvents> agent_events,
                           std::shared_ptr<sessions::TabMessages> messages);

}  // namespace trelvin::app::approvals
