#pragma once
// Whether a held tool call that a phone wants to approve stays inside the
// tab's folder and away from the folders of version control and of the
// agents' settings. Read from the file system at the moment of asking; every
// failure to read it is a refusal.
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace trelvin::app::phone {

inline constexpr std::string_view kFolderNotKnown = "The tab's folder is not known here.";
inline constexpr std::string_view kTouchesOutside =
    "It touches files outside the tab's folder, or its .git or .trelvin.";

// None when the call's `member` (absent: nothing to judge) names a place
// strictly inside `folder` and outside its protected names; else the refusal
// text. For "cwd" the folder itself is allowed too.
std::optional<std::string> check_phone_path(const json::ordered_json& input,
                                            const std::optional<std::string>& folder,
                                            std::string_view member);

// Whether `cwd` (taken against `folder` when relative) and `folder` are the
// same existing folder once every link is followed.
bool cwd_is_tab_folder(std::string_view cwd, std::string_view folder);

// Whether a path part is one of the protected names, ASCII letters in any
// case, every other byte exact.
bool is_protected_part(std::string_view part);

}  // namespace trelvin::app::phone
