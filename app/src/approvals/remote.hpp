#pragma once
// Answers to held calls given away from the desktop: a paired phone or a
// remote browser. They decide a request as the person's own answer does,
// are logged under the device's name, and mark an approval as given
// elsewhere so the waiting hold can tell its caller the person at the
// desktop did not decide. It decides whatever it is given: each caller
// applies the phone's approval rule first, whichever way the answer came.
#include <string>

#include "approvals/registry.hpp"

namespace trelvin::app::approvals {

inline constexpr std::string_view kRemoteApprovalKind = "remote-approval";

// `origin` names the device: its name and " (phone)", or a client's name
// and " (web)". True when this call decided the request; false when it was
// no longer waiting (decided, timed out or unknown), and then nothing is
// logged or marked.
bool answer_approval_remotely(Approvals& registry, const std::string& id, bool approved,
                              const std::string& origin);

}  // namespace trelvin::app::approvals
