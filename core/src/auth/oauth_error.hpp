#pragma once
// The message of an identity provider's error answer.
#include <string>
#include <string_view>

namespace trelvin::auth {

// The body's OAuth members: "<error> — <error_description>", or the one of
// them that is a string; when the body is no JSON object with either, the
// body trimmed of white space and cut after 200 characters.
std::string oauth_error_text(std::string_view body);

}  // namespace trelvin::auth
