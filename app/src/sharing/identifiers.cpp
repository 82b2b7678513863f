/*
 * Collects the environment's user name, the node name and the names in the config file into one
 * list of values with their kinds. The scrubber later turns that list into patterns, and home_text
 * gives it the home folder separately.
 */
#include "sharing/identifiers.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>

#include "config/config.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::sharing {

std::string machine_name(std::string_view node_name) {
    std::string name = util::from_utf8_lossy(node_name);
    constexpr std::string_view kLocal = ".local";
    while (name.size() >= kLocal.size() && name.ends_with(kLocal)) name.resize(name.size() - kLocal.size());
    return name;
}

std::vector<LocalIdentifier> local_identifiers() {
    std::vector<LocalIdentifier> out;
    if (const char* user = std::getenv("USER"); user && util::is_valid_utf8(user))
        out.push_back({user, "user name"});
    struct utsname names {};
    // When uname fails an empty name is still added; PreparedIdentifiers skips values under three
    // characters.
    out.push_back({machine_name(uname(&names) == 0 ? names.nodename : ""), "machine name"});
    if (auto config = config::load_config_file()) {
        for (const auto& [name, c] : config->connections) {
            out.push_back({name, "connection"});
            if (c.host) out.push_back({*c.host, "database host"});
            if (c.ssh) out.push_back({c.ssh->host, "database host"});
            if (c.user) out.push_back({*c.user, "database user"});
            if (c.ssh && c.ssh->user) out.push_back({*c.ssh->user, "database user"});
            out.push_back({c.database, "database"});
        }
    }
    // The scrubber replaces names in this order. With "anna" ahead of "anna-laptop", the machine
    // name would come out as "{{fill: user name}}-laptop".
    std::stable_sort(out.begin(), out.end(), [](const LocalIdentifier& a, const LocalIdentifier& b) {
        return a.value.size() > b.value.size();
    });
    return out;
}

std::string home_text() {
    const char* home = std::getenv("HOME");
    if (!home || !util::is_valid_utf8(home)) return {};
    return home;
}

}  // namespace trelvin::app::sharing
