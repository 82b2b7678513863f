/*
 * Turns the text of a shared agent setup, policy or schedule into one JSON answer. share_preview
 * maps the kind word to a ShareKind and hands the text to that kind's builder. Each builder parses
 * first, so text that cannot be read fails with the parser's message before any folder is looked
 * up. The agent and policy builders then suspend to find the tab's folder and pass their file
 * reading to the runtime, while the schedule builder needs the text alone. Nothing is kept between
 * calls.
 */
#include "share_kinds/preview.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <utility>

#include "agents/agent_defs.hpp"
#include "paths/paths.hpp"
#include "share_kinds/shared_schedule.hpp"
#include "sharing/agent_setup.hpp"
#include "sharing/places.hpp"
#include "sharing/policy_share.hpp"
#include "sharing/scrubber.hpp"

namespace trelvin::app::share_kinds {

namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using Preview = std::expected<ordered_json, std::string>;

// Starts from an explicit array, so an empty list is sent as [] and not as null.
ordered_json names_value(const std::vector<std::string>& names) {
    ordered_json out = ordered_json::array();
    for (const std::string& name : names) out.push_back(name);
    return out;
}

// Joins the tools "Read" and "Edit" to "Read, Edit", and gives an empty string for an empty list.
// agent_preview uses the joined text just to look for placeholders; the item it sends keeps the
// list.
std::string joined_tools(const std::vector<std::string>& tools) {
    std::string out;
    for (std::size_t i = 0; i < tools.size(); ++i) {
        if (i > 0) out += ", ";
        out += tools[i];
    }
    return out;
}

// The setups a repository setup of the same name would meet: usable ones
// first, then the templates.
std::vector<std::string> setups_shadowed(const fs::path& folder) {
    agents::AgentDefScan scan;
    // Both entries are indexed without a check, so this relies on agent_setup_dirs giving at least
    // two folders.
    const std::vector<fs::path> dirs = sharing::agent_setup_dirs(paths::config_dir(), folder);
    scan.dirs = {{dirs[0], false}, {dirs[1], true}};
    scan.project = folder;
    std::vector<std::string> names;
    for (agents::AgentDef& def : agents::list_agent_defs(scan)) names.push_back(std::move(def.name));
    for (std::string& name : agents::unfilled_agent_defs(scan)) names.push_back(std::move(name));
    return names;
}

boost::asio::awaitable<Preview> agent_preview(ShareServices& services, std::optional<std::string> session,
                                              std::string text) {
    auto setup = sharing::parse_agent_setup(text);
    if (!setup) co_return std::unexpected(std::move(setup.error()));
    // A missing model or tools line becomes an empty text here, so that one collect_holes call can
    // take all five fields. The item below keeps the difference.
    const std::string model = setup->model.value_or("");
    const std::string tools = setup->tools ? joined_tools(*setup->tools) : std::string();
    ordered_json out = ordered_json::object();
    out["holes"] =
        names_value(collect_holes({setup->name, setup->description, setup->instructions, model, tools}));
    ordered_json item = ordered_json::object();
    item["name"] = setup->name;
    item["description"] = setup->description;
    // null tells that the file has no such line, which an empty value would hide: a bare "tools:"
    // gives [] for tools, no tools line gives null.
    item["model"] = setup->model ? ordered_json(*setup->model) : ordered_json(nullptr);
    item["tools"] = setup->tools ? names_value(*setup->tools) : ordered_json(nullptr);
    item["prompt"] = setup->instructions;
    out["item"] = std::move(item);

    // A tab without a folder is no error for an agent, which may also go to the personal folder:
    // others stays [] and repo_agents becomes null.
    const std::optional<std::string> folder = co_await sharing::tab_folder(*services.sessions, session);
    ordered_json others = ordered_json::array();
    if (folder) {
        // The closure owns its copy of the path, so the scan does not depend on the lifetime of
        // this coroutine's locals.
        auto scan = [where = fs::path(*folder)] { return setups_shadowed(where); };
        others = names_value(co_await services.runtime->run_blocking(std::move(scan)));
    }
    out["others"] = std::move(others);
    out["repo_agents"] =
        folder ? ordered_json((fs::path(*folder) / ".trelvin" / "agents").string()) : ordered_json(nullptr);
    co_return out;
}

boost::asio::awaitable<Preview> policy_preview(ShareServices& services, std::optional<std::string> session,
                                               std::string text) {
    auto shared = sharing::parse_shared_policy(text);
    if (!shared) co_return std::unexpected(std::move(shared.error()));
    const std::optional<std::string> folder = co_await sharing::tab_folder(*services.sessions, session);
    if (!folder) co_return std::unexpected(std::string(kNoFolderHere));
    // The text is moved into the closure, so nothing below may read it again; the rest of the
    // answer comes from `shared` and `preview`.
    auto look = [where = fs::path(*folder), text = std::move(text)] {
        return sharing::preview_policy(where, text, sharing::read_file_bytes);
    };
    auto preview = co_await services.runtime->run_blocking(std::move(look));
    if (!preview) co_return std::unexpected(std::move(preview.error()));
    // These views point into shared->protected_tables, which must stay unchanged until
    // collect_holes has copied the placeholders out.
    std::vector<std::string_view> tables(shared->protected_tables.begin(), shared->protected_tables.end());
    ordered_json out = ordered_json::object();
    out["holes"] = names_value(collect_holes(tables));
    out["item"] = sharing::policy_to_value(*shared);
    out["current"] = sharing::policy_to_value(preview->current);
    ordered_json diff = ordered_json::array();
    for (const sharing::PolicyChange& change : preview->changes)
        diff.push_back(sharing::policy_change_to_value(change));
    out["diff"] = std::move(diff);
    out["folder"] = *folder;
    out["token"] = std::move(preview->token);
    co_return out;
}

Preview schedule_preview(std::string_view text) {
    auto shared = parse_shared_schedule(text);
    if (!shared) return std::unexpected(std::move(shared.error()));
    ordered_json out = ordered_json::object();
    out["holes"] = names_value(shared_schedule_holes(*shared));
    out["item"] = shared_schedule_value(*shared);
    return out;
}

}  // namespace

// The match is exact, so "Agent" or "agent " gives nullopt, which share_preview turns into the
// cannot_import message.
std::optional<ShareKind> share_kind(std::string_view text) {
    if (text == "agent") return ShareKind::Agent;
    if (text == "policy") return ShareKind::Policy;
    if (text == "schedule") return ShareKind::Schedule;
    return std::nullopt;
}

std::string cannot_import(std::string_view kind) { return fmt::format("Cannot import a {}.", kind); }

// Placeholders are copied into strings, so the result outlives the viewed texts. Repeats are kept:
// one that stands in both the name and the instructions is listed twice.
std::vector<std::string> collect_holes(const std::vector<std::string_view>& texts) {
    std::vector<std::string> out;
    for (std::string_view text : texts)
        for (std::string_view hole : sharing::any_placeholders(text)) out.emplace_back(hole);
    return out;
}

// The parameters are taken by value because a coroutine keeps its own copies across suspension; a
// view or reference could dangle once the caller moved on.
boost::asio::awaitable<std::expected<json::ordered_json, std::string>> share_preview(
    ShareServices& services, std::optional<std::string> session, std::string kind, std::string text) {
    const std::optional<ShareKind> known = share_kind(kind);
    if (!known) co_return std::unexpected(cannot_import(kind));
    switch (*known) {
        case ShareKind::Agent:
            co_return co_await agent_preview(services, std::move(session), std::move(text));
        case ShareKind::Policy:
            co_return co_await policy_preview(services, std::move(session), std::move(text));
        case ShareKind::Schedule:
            break;
    }
    // Only the schedule kind gets here. The other branches move the text away but also return, so
    // it is still whole at this point.
    co_return schedule_preview(text);
}

}  // namespace trelvin::app::share_kinds
