#pragma once
// A backend request the main page answers with a command's outcome: the page
// sends the command with the request's id in kAnswersRequestHeader, and the
// outcome goes straight to the backend's listeners of the request's answers
// ({id, ok, result | error}, from the calling window, as if the page had
// emitted it), while the page itself is answered null. A large result then
// never travels to the page and back.
#include <string_view>

#include "ipc/app_handle.hpp"
#include "ipc/call.hpp"

namespace trelvin::desktop {

inline constexpr std::string_view kAnswersRequestHeader = "Trelvin-Answers-Request";

// Makes the call's responder answer the request it names; a call naming no
// request (no header, or one that is no decimal id) or coming from a page
// that is not the application's is left as it is. Any call that carries the
// header is marked as not the person's: it is for the requester app control
// named, or for an unknown agent.
void answer_request_with_outcome(const AppHandle& app, Invocation& call);

}  // namespace trelvin::desktop
