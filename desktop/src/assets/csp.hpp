#pragma once
// Content-security policies as directive lists, for extending the configured
// policy with the hashes of the scripts a page may run.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::desktop {

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
    bool operator==(const CspDirective&) const = default;
};

// Directives in the order they stand; empty ones are dropped.
std::vector<CspDirective> parse_csp(std::string_view policy);
// "name source source; name source".
std::string render_csp(std::span<const CspDirective> directives);

// The policy a page is served with: script-src gets 'self' when it lacks it,
// then the script hashes; style-src gets the style hashes. A directive that
// must grow but is missing is added at the end.
std::string page_csp(std::string_view configured, std::span<const std::string> script_hashes,
                     std::span<const std::string> style_hashes = {});

// `policy` with `source` added to `directive` (added at the end when missing).
std::string csp_with_source(std::string_view policy, std::string_view directive, const std::string& source);

}  // namespace trelvin::desktop
