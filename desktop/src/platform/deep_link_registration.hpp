#pragma once
// Makes the application the person's handler of its link schemes: a desktop
// entry in the user's applications folder that starts this program with the
// link, named the default handler of each scheme in the user's
// mimeapps.list. Each file is written atomically, and only when its content
// changes; the person's other entries stay as they are.
#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::desktop {

// The schemes of the "deep-link" plugin setting, in lower case, each once;
// texts that are not scheme names are left out.
std::vector<std::string> configured_link_schemes(const nlohmann::ordered_json& plugins);

// One argument of a desktop entry's Exec line: quoted where the entry rules
// require it, with percent signs doubled so none reads as a field code.
std::string quote_exec_argument(std::string_view arg);

struct SchemeHandler {
    std::string desktop_id;         // the entry's file name
    std::string app_name;           // shown by the desktop
    std::filesystem::path program;  // absolute
    std::vector<std::string> schemes;
};

// A name of its own, so that the entry never hides a launcher of the
// application installed under the identifier itself.
std::string scheme_handler_desktop_id(std::string_view identifier);

// The desktop entry's text. Fails when the program's path or the name is
// not valid text, which a desktop entry cannot hold.
std::expected<std::string, std::string> scheme_handler_entry(const SchemeHandler& handler);

// `current`, the text of a mimeapps.list (empty when there is none), with
// the handler as the default of each of its schemes; none when it already
// is. Fails when `current` cannot be read as such a file: it is then left
// alone rather than rewritten without the entries it could not read.
std::expected<std::optional<std::string>, std::string> with_default_scheme_handler(
    std::string_view current, const SchemeHandler& handler);

struct UserPlaces {
    std::filesystem::path applications;   // $XDG_DATA_HOME/applications
    std::filesystem::path mimeapps_list;  // $XDG_CONFIG_HOME/mimeapps.list
};

// From the environment, read afresh on every call.
UserPlaces user_places();

// Writes the entry, then the defaults.
std::expected<void, std::string> register_scheme_handler(const SchemeHandler& handler,
                                                         const UserPlaces& places);

// The absolute path of the running program.
std::expected<std::filesystem::path, std::string> this_program();

}  // namespace trelvin::desktop
