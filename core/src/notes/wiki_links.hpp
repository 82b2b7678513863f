#pragma once
// The wiki links of a note and the names they resolve through.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "notes/vault_walk.hpp"

namespace trelvin::notes {

// The targets of every closed "[[…]]", in order of first appearance: the
// part before any "|" or "#", trimmed; empty ones, ones holding a line
// break and byte-exact repeats left out. An unclosed "[[" ends the scan.
std::vector<std::string> wiki_links(std::string_view text);

// Lower-cased name to note path: each note's title, the file-name title of
// its name and of its whole path, in list order, so a later path wins.
using LinkAliases = std::unordered_map<std::string, std::string>;
LinkAliases link_aliases(const std::vector<ScannedNote>& notes);

}  // namespace trelvin::notes
