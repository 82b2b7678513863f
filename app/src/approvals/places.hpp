#pragma once
// The places whose files steer the system, an agent program, a repository
// or what the person's account runs later (shell and session start-up, git's
// and ssh's own configuration, autostart), and the search for them in what
// a tool call names: its paths, every string of its input, the files a patch
// text names and the words of a command line. Tool input is outside input:
// depth, strings and disk look-ups are bounded, and a search that runs out
// of any bound counts as naming such a place.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace trelvin::app::approvals {

// A path component that marks a protected place wherever it is, without
// regard to ASCII case.
bool is_protected_name(std::string_view component);

// The paths a leading `~`, `~name`, `$HOME` or `${HOME…}` (and the XDG
// folders' variables) can stand for, as a shell expands them, with the rest
// of the path after each; any other text unchanged, as the only one.
std::vector<std::string> expand_home(std::string_view path);

struct OwnPlaces;

// One call's search: the tab's resolved folder and what is left of its
// bounds.
struct PlaceSearch {
    std::optional<std::filesystem::path> root;
    // The folder as the tab names it, before its links are resolved.
    std::optional<std::string> named_root;
    std::size_t disk_left = 2048;
    std::size_t strings_left = 8192;
    // Relative words are read against the home folder too (the command
    // changes directory).
    bool also_home = false;
    // Made at the first look, for the whole search.
    std::shared_ptr<OwnPlaces> places;
};

// Whether the path names a protected place: a protected name below the
// folder (anywhere, for a path outside it), the system's own folders or a
// start-up place of the home folder, by its text and by where its links
// lead. With `shell`, the glob and brace characters a shell expands match
// what they could expand to.
bool names_protected_place(PlaceSearch& search, std::string_view path, bool shell = false);

// Every string and key of the input, at any depth, as a path, and the files
// that patch text in it names; with `runs`, each string also as a command
// line.
bool input_names_protected_place(PlaceSearch& search, const json::ordered_json& input, bool runs);

// The words of a command line as paths, quotes and backslashes removed and
// split at redirections, assignments and list separators, also inside
// quoted text that another shell would run.
bool command_names_protected_place(PlaceSearch& search, std::string_view text);

}  // namespace trelvin::app::approvals
