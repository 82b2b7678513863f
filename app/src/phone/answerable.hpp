#pragma once
// Whether a held request may be answered from a phone: only when answering
// it cannot reach beyond the tab's own work. Files are read only to resolve
// paths; every input that cannot be read ends in a reason.
#include <optional>
#include <string>
#include <string_view>

namespace trelvin::app::approvals {
struct ApprovalRequest;
}  // namespace trelvin::app::approvals

namespace trelvin::app::phone {

inline constexpr std::string_view kWriteOutsideCopy = "A database write outside this tab's own copy.";
inline constexpr std::string_view kRunsOutside = "It runs outside the tab's folder.";
inline constexpr std::string_view kOnlyCommandsAndEdits =
    "Only commands and file edits can be approved from a phone.";
inline constexpr std::string_view kOnlySafeCallsAndEdits =
    "Only tests, builds, read-only commands and edits inside the tab's folder can be approved from a phone.";

// Whether `path` (taken against `folder` when relative) lies in `folder` or
// is it, both resolved with every link followed and compared by components;
// false when either cannot be resolved.
bool path_inside_folder(std::string_view path, std::string_view folder);

// None when the phone may answer the request; else the reason. `folder` is
// the local folder of the request's tab, none when it has none or is closed.
std::optional<std::string> phone_approval_refusal(std::string_view kind, std::string_view text, bool copy,
                                                  std::string_view working_folder,
                                                  const std::optional<std::string>& folder);
std::optional<std::string> phone_approval_refusal(const approvals::ApprovalRequest& request,
                                                  const std::optional<std::string>& folder);

}  // namespace trelvin::app::phone
