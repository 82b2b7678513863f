/*
 * Keeps environment variables as an ordered list of name and value pairs searched from the front.
 * Lists built here stay free of duplicate names because set() looks for the name before appending
 * and current() takes only the first of each.
 */
#include "process/environment.hpp"

#include <unistd.h>
#include <algorithm>

namespace trelvin::process {

Environment::Environment(std::initializer_list<std::pair<std::string, std::string>> vars) {
    for (const auto& [name, value] : vars) set(name, value);
}

Environment Environment::current() {
    Environment env;
    for (char** p = ::environ; p && *p; ++p) {
        std::string_view entry(*p);
        auto eq = entry.find('=');
        // Skips entries without a name too: "=x" has its '=' at 0.
        if (eq == std::string_view::npos || eq == 0) continue;
        std::string name(entry.substr(0, eq));
        // The first of duplicated names is the one getenv sees.
        if (!env.get(name)) env.vars_.emplace_back(std::move(name), std::string(entry.substr(eq + 1)));
    }
    return env;
}

// The returned view points into the stored value, so any later set() or remove() may leave it
// dangling.
std::optional<std::string_view> Environment::get(std::string_view name) const {
    for (const auto& [n, v] : vars_)
        if (n == name) return std::string_view(v);
    return std::nullopt;
}

Environment& Environment::set(std::string name, std::string value) {
    for (auto& [n, v] : vars_) {
        if (n == name) {
            v = std::move(value);
            return *this;
        }
    }
    vars_.emplace_back(std::move(name), std::move(value));
    return *this;
}

Environment& Environment::remove(std::string_view name) {
    std::erase_if(vars_, [&](const auto& var) { return var.first == name; });
    return *this;
}

Environment& Environment::apply(std::span<const EnvChange> changes) {
    for (const auto& c : changes) {
        // An empty string is still a value and sets the variable; only a missing one removes it.
        if (c.value)
            set(c.name, *c.value);
        else
            remove(c.name);
    }
    return *this;
}

std::vector<std::string> Environment::to_strings() const {
    std::vector<std::string> out;
    out.reserve(vars_.size());
    for (const auto& [n, v] : vars_) out.push_back(n + "=" + v);
    return out;
}

Environment current_environment_with(std::span<const EnvChange> changes) {
    return Environment::current().apply(changes);
}

}  // namespace trelvin::process
