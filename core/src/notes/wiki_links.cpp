/*
 * Finds link targets by plain substring search and builds the map they resolve through; targets
 * keep their case while the map's keys are lower-cased, so a lookup must lower-case the target
 * first.
 */
#include "notes/wiki_links.hpp"

#include <algorithm>

#include "notes/doc_kind.hpp"
#include "util/text.hpp"

namespace trelvin::notes {

std::vector<std::string> wiki_links(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        const auto open = text.find("[[", at);
        if (open == std::string_view::npos) break;
        const auto close = text.find("]]", open + 2);
        if (close == std::string_view::npos) break;
        std::string_view inner = text.substr(open + 2, close - open - 2);
        // With no separator, find_first_of gives npos and the whole text stays. "[[ Plan#Goals|see
        // ]]" yields "Plan"; "[[#Goals]]" yields nothing and is skipped below.
        inner = inner.substr(0, inner.find_first_of("|#"));
        const std::string_view target = util::trim(inner);
        // Moved on before the skips below: a rejected link would otherwise be found again forever.
        at = close + 2;
        if (target.empty() || target.find('\n') != std::string_view::npos) continue;
        if (std::find(out.begin(), out.end(), target) != out.end()) continue;
        out.emplace_back(target);
    }
    return out;
}

LinkAliases link_aliases(const std::vector<ScannedNote>& notes) {
    LinkAliases aliases;
    for (const ScannedNote& note : notes) {
        const std::string_view path = note.path;
        const auto slash = path.rfind('/');
        const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        aliases.insert_or_assign(util::to_lower(note.title), note.path);
        aliases.insert_or_assign(util::to_lower(file_name_title(name)), note.path);
        aliases.insert_or_assign(util::to_lower(file_name_title(path)), note.path);
    }
    return aliases;
}

}  // namespace trelvin::notes
