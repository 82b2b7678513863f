#pragma once
// Links the application is opened with on its command line: every argument
// that reads as a URL of one of the application's link schemes, in the text
// form the URL standard writes it in.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::desktop {

// The application's own link schemes (the deep-link setting).
inline constexpr std::string_view kDeepLinkSchemes[] = {"trelvin"};

// The serialized link, or none when `text` is not an absolute URL of one of
// `schemes` (compared without regard to case).
std::optional<std::string> parse_deep_link(std::string_view text, std::span<const std::string_view> schemes);

// The links among the arguments after the program's name.
std::vector<std::string> deep_links_of_args(std::span<const char* const> args,
                                            std::span<const std::string_view> schemes);

}  // namespace trelvin::desktop
