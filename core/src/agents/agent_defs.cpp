/*
 * Finds Markdown agent definitions in a list of folders and merges them into one set by name.
 * agent_def_dirs builds the scan, set_scan_lists may add name filters, and scan_agent_defs does
 * the work: it opens each folder, reads its files, lets later folders override earlier ones and
 * then filters. The list, find and unfilled functions are views of that scan and repeat it on each
 * call. Project folders are opened relative to the project root, the configuration folder by its
 * plain path.
 */
#include "agents/agent_defs.hpp"
#include "util/ascii.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>

#include "agents/front_matter.hpp"
#include "paths/paths.hpp"
#include "util/text.hpp"
#include "workspace/beneath.hpp"

namespace trelvin::agents {

namespace fs = std::filesystem;

namespace {

using process::UniqueFd;
using util::ascii_lower;

// "name.md" gives "name"; anything else (".md", "notes.MD", "x.txt") none.
std::optional<std::string> definition_stem(const std::string& name) {
    // A leading dot is refused only when it is the sole one: "a.b.md" gives "a.b" and ".x.md"
    // gives ".x".
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot) != ".md") return std::nullopt;
    return name.substr(0, dot);
}

std::optional<std::string> field(const FrontMatter& fm, const char* key) {
    auto it = fm.fields.find(key);
    if (it == fm.fields.end()) return std::nullopt;
    return it->second;
}

// Keeps three cases apart: no tools line gives none, an empty one gives an empty list, and
// otherwise the names are mapped one by one. "Read, , Bash" gives read_file and run_command, the
// blank item being skipped.
std::optional<std::vector<std::string>> read_tools(std::string_view text, const FrontMatter& fm) {
    if (front_matter_key_is_empty(text, "tools")) return std::vector<std::string>{};
    auto value = field(fm, "tools");
    if (!value) return std::nullopt;
    std::vector<std::string> tools;
    std::string_view rest = *value;
    for (;;) {
        std::size_t comma = rest.find(',');
        std::string mapped = map_agent_tool_name(util::trim(rest.substr(0, comma)));
        if (!mapped.empty()) tools.push_back(std::move(mapped));
        // Must come before the prefix is removed: npos + 1 wraps to 0, so the loop would read the
        // last name forever.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return tools;
}

// The text of an opened file when it is a regular one of a bounded size.
std::optional<std::string> read_regular(const UniqueFd& fd) {
    struct stat st {};
    // Checks the open descriptor, not the path, so the file tested is the very one read below.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxDefinitionBytes) return std::nullopt;
    std::string text;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        // A read broken off by a signal is tried again; other errors discard the text read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kMaxDefinitionBytes) return std::nullopt;  // grew while we read
    }
}

// One folder of definitions: its own files by name. A project folder is
// opened beneath the project root, and so is each of its files, so no link
// leads out of the project; the person's own folder follows links anywhere.
class DefinitionFolder {
public:
    static std::optional<DefinitionFolder> open(const fs::path& dir, bool project,
                                                const std::optional<fs::path>& root) {
        DefinitionFolder folder;
        if (project) {
            if (!root) return std::nullopt;
            // A purely lexical test: for root "/p" and "/p/.claude/agents" it gives
            // ".claude/agents", while a folder outside starts with "..". The empty check must stay
            // first, since an empty path has no first element to look at. Links are left to
            // open_beneath.
            fs::path rel = dir.lexically_relative(*root);
            if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return std::nullopt;
            auto root_fd = workspace::open_folder(*root);
            if (!root_fd) return std::nullopt;
            folder.root_ = std::move(*root_fd);
            folder.rel_ = rel.string();
            auto listed = workspace::open_beneath(folder.root_.get(), folder.rel_, O_RDONLY | O_DIRECTORY);
            if (!listed) return std::nullopt;
            folder.dir_ = std::move(*listed);
        } else {
            int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return std::nullopt;
            folder.dir_ = UniqueFd(fd);
        }
        return folder;
    }

    // The names of the folder's entries, in listing order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        // closedir closes the descriptor it was given, so it gets a duplicate and dir_ stays open
        // for read(). The duplicate shares its read position with dir_, hence the rewind before
        // listing.
        int fd = ::dup(dir_.get());
        if (fd < 0) return out;
        DIR* d = ::fdopendir(fd);
        // When fdopendir fails it has not taken over the descriptor, which must then be closed by
        // hand.
        if (d == nullptr) {
            ::close(fd);
            return out;
        }
        ::rewinddir(d);
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") out.push_back(std::move(name));
        }
        ::closedir(d);
        return out;
    }

    // A FIFO or a device must not hang or feed the scan.
    std::optional<std::string> read(const std::string& name) const {
        // O_NONBLOCK lets the open of a FIFO return at once, so read_regular can refuse it by
        // type; O_NOCTTY keeps a terminal from becoming the controlling one.
        constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        // root_ is set for project folders alone and so selects the way in. The path starts at the
        // root, not at dir_, so that a link may lead to another place in the project.
        if (root_) {
            auto fd = workspace::open_beneath(root_.get(), rel_ + "/" + name, kFlags);
            if (!fd) return std::nullopt;
            return read_regular(*fd);
        }
        int fd = ::openat(dir_.get(), name.c_str(), kFlags);
        if (fd < 0) return std::nullopt;
        return read_regular(UniqueFd(fd));
    }

private:
    UniqueFd root_;  // the project, for a project folder
    std::string rel_;
    UniqueFd dir_;
};

std::optional<ScannedDef> read_definition(const DefinitionFolder& folder, const std::string& file,
                                          bool project) {
    // The name is tested first, so files without the ending are never opened.
    auto stem = definition_stem(file);
    if (!stem) return std::nullopt;
    auto text = folder.read(file);
    if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
    FrontMatter fm = split_front_matter(*text);
    // A name in the front matter beats the file name. One that is present but empty does not fall
    // back to the stem: the file is skipped below.
    std::string name = field(fm, "name").value_or(*stem);
    std::string prompt(util::trim(fm.body));
    if (name.empty() || prompt.empty()) return std::nullopt;
    // The placeholder search covers the whole text, front matter included, so a gap in the
    // description alone also makes a template.
    return ScannedDef{.def = {.name = std::move(name),
                              .description = one_line(field(fm, "description").value_or("")),
                              .model = field(fm, "model"),
                              .prompt = std::move(prompt),
                              .tools = read_tools(*text, fm),
                              .project = project},
                      .unfilled = text->find("{{fill:") != std::string::npos};
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

AgentDefScan agent_def_dirs(const std::optional<fs::path>& project) {
    AgentDefScan scan;
    scan.dirs.emplace_back(paths::config_dir() / "agents", false);
    if (project) {
        scan.dirs.emplace_back(*project / ".claude" / "agents", true);
        scan.dirs.emplace_back(*project / ".trelvin" / "agents", true);
        // Needed by DefinitionFolder::open, which refuses a project folder when the scan has no
        // project root.
        scan.project = *project;
    }
    return scan;
}

// Replaces both lists instead of adding to them; the folders and project of the scan stay as they
// were.
AgentDefScan set_scan_lists(AgentDefScan scan, const std::vector<std::string>& allow,
                            const std::vector<std::string>& deny) {
    scan.allow = allow;
    scan.deny = deny;
    return scan;
}

std::vector<ScannedDef> scan_agent_defs(const AgentDefScan& scan) {
    // The map gives one entry per name and the ascending order of the result. Filters run after
    // the merge, so they see just the definition that won.
    std::map<std::string, ScannedDef> by_name;
    for (const auto& [dir, project] : scan.dirs) {
        auto folder = DefinitionFolder::open(dir, project, scan.project);
        if (!folder) continue;
        for (const std::string& file : folder->names())
            if (auto scanned = read_definition(*folder, file, project))
                by_name.insert_or_assign(scanned->def.name, std::move(*scanned));
    }
    std::vector<ScannedDef> out;
    for (auto& [name, scanned] : by_name) {
        // Deny is tested first: a name on both lists is left out.
        if (contains(scan.deny, name)) continue;
        if (!scan.allow.empty() && !contains(scan.allow, name)) continue;
        out.push_back(std::move(scanned));
    }
    return out;
}

std::vector<AgentDef> list_agent_defs(const AgentDefScan& scan) {
    std::vector<AgentDef> out;
    // Templates take part in the merge, so one in a later folder hides an earlier usable
    // definition of the same name, and that name is then missing here.
    for (ScannedDef& scanned : scan_agent_defs(scan))
        if (!scanned.unfilled) out.push_back(std::move(scanned.def));
    return out;
}

std::optional<AgentDef> find_agent_def(const AgentDefScan& scan, std::string_view name) {
    // Goes through the filtered list, so a denied name or a template is not found even though its
    // file exists.
    for (AgentDef& def : list_agent_defs(scan))
        if (def.name == name) return std::move(def);
    return std::nullopt;
}

std::vector<std::string> unfilled_agent_defs(const AgentDefScan& scan) {
    std::vector<std::string> out;
    for (ScannedDef& scanned : scan_agent_defs(scan))
        if (scanned.unfilled) out.push_back(std::move(scanned.def.name));
    return out;
}

// "Bash" and "BASH" both give "run_command", while "WebFetch" comes back with its case intact. An
// empty name stays empty, which read_tools relies on to skip blank items.
std::string map_agent_tool_name(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"read", "read_file"}, {"edit", "edit_file"},   {"write", "write_file"}, {"grep", "search_files"},
        {"glob", "glob"},      {"bash", "run_command"}, {"skill", "use_skill"},
    };
    const std::string lower = ascii_lower(name);
    for (const auto& [written, tool] : table)
        if (lower == written) return std::string(tool);
    return std::string(name);
}

}  // namespace trelvin::agents
