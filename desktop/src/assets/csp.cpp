/*
 * Turns a Content-Security-Policy string into a list of directives, edits that list and joins it
 * back into one string. Both public editors follow the same path: parse, find or add a directive,
 * append sources without duplicates, render. Nothing is kept between calls, and directive order
 * survives the trip.
 */
#include "assets/csp.hpp"

#include <algorithm>

namespace trelvin::desktop {
namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && space(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !space(text[i])) ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

// The reference points into the vector, so a later call that adds a directive may invalidate it;
// finish with one before asking for the next.
CspDirective& directive(std::vector<CspDirective>& ds, std::string_view name) {
    auto it = std::find_if(ds.begin(), ds.end(), [&](const auto& d) { return d.name == name; });
    if (it != ds.end()) return *it;
    ds.push_back({std::string(name), {}});
    return ds.back();
}

void append(CspDirective& d, std::span<const std::string> sources) {
    for (const auto& s : sources)
        if (std::find(d.sources.begin(), d.sources.end(), s) == d.sources.end()) d.sources.push_back(s);
}

}  // namespace

std::vector<CspDirective> parse_csp(std::string_view policy) {
    std::vector<CspDirective> out;
    std::size_t start = 0;
    // With no further semicolon, end becomes the size and start passes it, ending the loop; empty
    // pieces, as in "a;;b;", yield no directive.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        auto parts = words(policy.substr(start, end - start));
        if (!parts.empty()) out.push_back({parts.front(), {parts.begin() + 1, parts.end()}});
        start = end + 1;
    }
    return out;
}

std::string render_csp(std::span<const CspDirective> directives) {
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += " " + s;
    }
    return out;
}

// With no style hashes, "img-src *" and one script hash H give "img-src *; script-src 'self' H;
// frame-ancestors 'self'".
std::string page_csp(std::string_view configured, std::span<const std::string> script_hashes,
                     std::span<const std::string> style_hashes) {
    auto ds = parse_csp(configured);
    auto& script = directive(ds, "script-src");
    const std::string self = "'self'";
    append(script, std::span(&self, 1));
    append(script, script_hashes);
    // Without this check, an empty hash list could add a style-src with no sources, which blocks
    // all styles.
    if (!style_hashes.empty()) append(directive(ds, "style-src"), style_hashes);
    // A page of another origin must not frame the app's pages and steer
    // the person's clicks in them, whatever the configured policy allows.
    directive(ds, "frame-ancestors").sources = {self};
    return render_csp(ds);
}

// Adds the directive at the end if the policy lacks it; a source already listed is not repeated.
std::string csp_with_source(std::string_view policy, std::string_view directive_name,
                            const std::string& source) {
    auto ds = parse_csp(policy);
    append(directive(ds, directive_name), std::span(&source, 1));
    return render_csp(ds);
}

}  // namespace trelvin::desktop
