#pragma once
// The MIME type a served file is announced with.
#include <string>
#include <string_view>

namespace trelvin::desktop {

// By the key's extension, else by the first bytes of the content; text
// types carry "charset=utf-8".
std::string mime_type(std::string_view key, std::string_view content);

}  // namespace trelvin::desktop
