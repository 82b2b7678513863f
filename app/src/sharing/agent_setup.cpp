/*
 * Reads, writes and imports agent setups kept as Markdown with front matter. parse_agent_setup and
 * render_agent_setup are the two halves everything else rests on: sharing scrubs a definition,
 * renders it and parses the result as a check, while importing parses foreign text and renders it
 * anew, so only the known fields reach the disk. import_agent_setup runs its refusals in a fixed
 * order before it creates a folder or file. Every failure is returned as a sentence for the
 * person.
 */
#include "sharing/agent_setup.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "agents/front_matter.hpp"
#include "sharing/places.hpp"
#include "sharing/write_beneath.hpp"
#include "util/text.hpp"

namespace trelvin::app::sharing {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNeedsNameText = "Not a shared agent setup: it needs a name and instructions.";
constexpr std::string_view kFileNameText = "A file name of lowercase letters, digits and dashes.";
constexpr std::string_view kLinkText =
    "That agents folder is a link here; Trelvin writes only to the real folder.";
// The three escaped bytes are the UTF-8 form of the sign ›. The space after \xBA ends the escape;
// without it the A of "Agents" would be taken as one more hex digit. The note goes into a front
// matter comment and must stay on one line.
constexpr std::string_view kNote =
    "Import it from Settings \xE2\x80\xBA Agents. A Markdown agent file, as .trelvin/agents reads it.";

// Folds every run of whitespace into one space and drops it at both ends. Without this, a name
// such as "x" followed by a line break and "tools: y" would add a tools line of its own to the
// front matter; here it becomes "x tools: y".
std::string one_line(std::string_view value) {
    std::string out;
    for (const auto& word : util::split_whitespace(value)) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

bool blank(std::string_view text) { return util::trim(text).empty(); }

// Accepts 1 to 64 characters. As neither dots nor slashes are allowed, the id plus ".md" is always
// a single file name inside the agents folder and never a path that leads out of it.
bool valid_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

agents::AgentDefScan scan_of(const std::vector<fs::path>& dirs) {
    agents::AgentDefScan scan;
    for (const auto& dir : dirs) scan.dirs.emplace_back(dir, false);
    return scan;
}

// A template that still has unfilled placeholders is not found by find_agent_def alone, so the
// second list is searched too; its name counts as taken all the same.
bool has_setup_named(const agents::AgentDefScan& scan, std::string_view id) {
    if (agents::find_agent_def(scan, id)) return true;
    const auto unfilled = agents::unfilled_agent_defs(scan);
    return std::ranges::find(unfilled, id) != unfilled.end();
}

std::string already_there(std::string_view id) {
    return "An agent called " + std::string(id) + " is already there. Pick another name.";
}

}  // namespace

std::expected<AgentSetup, std::string> parse_agent_setup(std::string_view text) {
    if (text.size() > kMaxSharedBytes) return std::unexpected(std::string(kTooBigText));
    auto matter = agents::split_front_matter(text);
    // Returns a pointer into matter.fields, valid as long as `matter` is, or null when the key is
    // missing. This lets the code below tell a missing line from an empty one.
    auto field = [&](const char* key) -> const std::string* {
        auto it = matter.fields.find(key);
        return it == matter.fields.end() ? nullptr : &it->second;
    };
    AgentSetup setup;
    if (const auto* name = field("name")) setup.name = *name;
    if (blank(setup.name) || blank(matter.body)) return std::unexpected(std::string(kNeedsNameText));
    // Both branches create the list, so `tools` stays unset only when the file has no tools line.
    if (agents::front_matter_key_is_empty(text, "tools")) {
        setup.tools.emplace();
    } else if (const auto* tools = field("tools")) {
        auto& list = setup.tools.emplace();
        std::string_view rest = *tools;
        // Cuts at each comma, trims and skips empty pieces: "Read, , Edit" gives "Read" and
        // "Edit". On the last round `comma` is npos, substr takes all that is left, and the loop
        // ends after that piece is stored.
        for (;;) {
            const auto comma = rest.find(',');
            const auto piece = util::trim(rest.substr(0, comma));
            if (!piece.empty()) list.emplace_back(piece);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    if (const auto* description = field("description")) setup.description = *description;
    if (const auto* model = field("model")) setup.model = *model;
    setup.instructions = util::trim(matter.body);
    return setup;
}

// `header` is copied as it is, so it must be valid front matter and end with a line break, or be
// empty as it is for an import. Blank descriptions and models get no line.
std::string render_agent_setup(const AgentSetup& setup, std::string_view header) {
    std::string out = "---\n";
    out += header;
    out += "name: " + one_line(setup.name) + "\n";
    if (!blank(setup.description)) out += "description: " + one_line(setup.description) + "\n";
    if (setup.model && !blank(*setup.model)) out += "model: " + one_line(*setup.model) + "\n";
    // An empty list still writes a bare "tools:", which reads back as an empty list; leaving the
    // line out would turn it into no list at all. Two tools give "tools: Read, Edit".
    if (setup.tools) {
        out += "tools:";
        for (std::size_t i = 0; i < setup.tools->size(); ++i) {
            if (i) out += ',';
            out += ' ' + one_line((*setup.tools)[i]);
        }
        out += '\n';
    }
    out += "---\n";
    out += util::trim(setup.instructions);
    out += '\n';
    return out;
}

std::expected<ShareOut, std::string> share_agent_setup(const agents::AgentDef& def, std::string_view version,
                                                       std::string_view home,
                                                       const std::vector<LocalIdentifier>& identifiers) {
    const PreparedIdentifiers prepared(identifiers);
    ShareOut out;
    // All fields add their findings to the same out.changes, so the calls below have to keep the
    // order in which the findings should be listed.
    auto scrub = [&](std::string_view text, std::string_view field) {
        return scrub_for_share(text, std::nullopt, field, home, prepared, out.changes);
    };
    AgentSetup setup;
    setup.name = scrub(def.name, "name");
    setup.description = scrub(def.description, "description");
    if (def.model) setup.model = scrub(*def.model, "model");
    if (def.tools) {
        auto& tools = setup.tools.emplace();
        for (const auto& tool : *def.tools) tools.push_back(scrub(tool, "tools"));
    }
    setup.instructions = scrub(def.prompt, "instructions");

    const std::string header =
        "# Shared from Trelvin " + std::string(version) + ".\n# " + std::string(kNote) + "\nformat: 1\n";
    out.text = render_agent_setup(setup, header);
    // A definition without instructions is stopped here, as is one whose text passes the size
    // limit, since the parser applies the same rules an import will.
    if (auto back = parse_agent_setup(out.text); !back)
        return std::unexpected(std::string(kWouldNotImport) + back.error());
    out.file = share_slug(setup.name) + ".trelvin-agent.md";
    return out;
}

// Cheap refusals come first: unreadable text, a bad id, a link on the way, a name already in the
// target folder, then a name in the shadowed folders. Only the last can be lifted, by `confirmed`;
// a taken name in the target folder stays refused.
std::expected<std::string, std::string> import_agent_setup(const fs::path& root, const fs::path& agents_dir,
                                                           const std::vector<fs::path>& shadowed,
                                                           std::string_view id, std::string_view text,
                                                           const std::optional<fs::path>& confirmed) {
    auto setup = parse_agent_setup(text);
    if (!setup) return std::unexpected(setup.error());
    if (!valid_id(id)) return std::unexpected(std::string(kFileNameText));
    if (has_link_below(root, agents_dir)) return std::unexpected(std::string(kLinkText));
    if (has_setup_named(scan_of({agents_dir}), id)) return std::unexpected(already_there(id));

    const std::string file_name = std::string(id) + ".md";
    const fs::path target = agents_dir / file_name;
    // Consent holds for one exact path. If the person confirmed a.md and the id is now "b", the
    // question is asked again.
    if (!(confirmed && *confirmed == target) && has_setup_named(scan_of(shadowed), id))
        return std::unexpected(
            "A setup called " + std::string(id) +
            " is in your personal or .claude/agents setups; this one would be used instead in "
            "this repo. Confirm first.");
    // The name inside the file is replaced by the id, so the setup is found under the name that
    // was just checked and not under the one the sender wrote.
    setup->name = std::string(id);

    // The folder is reached without following any link below the root, so
    // one swapped in after the check above fails here instead.
    const fs::path rel = agents_dir.lexically_relative(root);
    // lexically_relative gives an empty path when the two cannot be related, for example one
    // absolute and one relative. An error is put in by hand then, so this case leaves through the
    // same branch as a failed folder.
    auto folder = rel.empty() ? std::expected<process::UniqueFd, std::error_code>(
                                    std::unexpected(std::error_code(EXDEV, std::system_category())))
                              : make_folders_under(root, rel);
    if (!folder) {
        if (is_link_error(folder.error())) return std::unexpected(std::string(kLinkText));
        return std::unexpected(io_error_text(folder.error()));
    }
    // Asked again because the first answer dates from before the folders were made; a link that
    // appeared on the path since then is refused before anything is written.
    if (has_link_below(root, agents_dir)) return std::unexpected(std::string(kLinkText));

    // For the id "helper" and process 4321 this is ".helper.md.tmp4321", so two running processes
    // do not share a temporary file.
    const std::string temp = "." + file_name + ".tmp" + std::to_string(::getpid());
    // Writes relative to the opened folder, not to the path, so the file lands in the folder that
    // was reached above even if the path is changed meanwhile.
    auto written =
        write_file_in(folder->get(), file_name, temp, render_agent_setup(*setup, ""), 0666, Existing::Keep);
    if (!written) {
        // A file of that name whose front matter names another agent, or
        // none at all: imports never replace a file.
        if (written.error() == std::errc::file_exists) return std::unexpected(already_there(id));
        return std::unexpected(write_error_text(target, written.error()));
    }
    return target.string();
}

}  // namespace trelvin::app::sharing
