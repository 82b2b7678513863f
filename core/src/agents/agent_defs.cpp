#include "agents/agent_defs.hpp"
#include "util/ascii.hpp"

#include <algorithm>
#include <map>
#include <system_error>

#include "agents/front_matter.hpp"
#include "paths/paths.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace trelvin::agents {

namespace fs = std::filesystem;

namespace {

using util::ascii_lower;

// "name.md" gives "name"; anything else (".md", "notes.MD", "x.txt") none.
std::optional<std::string> definition_stem(const fs::path& file) {
    std::string name = file.filename().string();
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot) != ".md") return std::nullopt;
    return name.substr(0, dot);
}

std::optional<std::string> field(const FrontMatter& fm, const char* key) {
    auto it = fm.fields.find(key);
    if (it == fm.fields.end()) return std::nullopt;
    return it->second;
}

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
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return tools;
}

std::optional<ScannedDef> read_definition(const fs::path& file, bool project) {
    auto stem = definition_stem(file);
    if (!stem) return std::nullopt;
    auto text = util::read_file(file);
    if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
    FrontMatter fm = split_front_matter(*text);
    std::string name = field(fm, "name").value_or(*stem);
    std::string prompt(util::trim(fm.body));
    if (name.empty() || prompt.empty()) return std::nullopt;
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
    }
    return scan;
}

AgentDefScan set_scan_lists(AgentDefScan scan, const std::vector<std::string>& allow,
                            const std::vector<std::string>& deny) {
    scan.allow = allow;
    scan.deny = deny;
    return scan;
}

std::vector<ScannedDef> scan_agent_defs(const AgentDefScan& scan) {
    std::map<std::string, ScannedDef> by_name;
    for (const auto& [dir, project] : scan.dirs) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) continue;
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            if (auto scanned = read_definition(it->path(), project))
                by_name.insert_or_assign(scanned->def.name, std::move(*scanned));
        }
    }
    std::vector<ScannedDef> out;
    for (auto& [name, scanned] : by_name) {
        if (contains(scan.deny, name)) continue;
        if (!scan.allow.empty() && !contains(scan.allow, name)) continue;
        out.push_back(std::move(scanned));
    }
    return out;
}

std::vector<AgentDef> list_agent_defs(const AgentDefScan& scan) {
    std::vector<AgentDef> out;
    for (ScannedDef& scanned : scan_agent_defs(scan))
        if (!scanned.unfilled) out.push_back(std::move(scanned.def));
    return out;
}

std::optional<AgentDef> find_agent_def(const AgentDefScan& scan, std::string_view name) {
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
