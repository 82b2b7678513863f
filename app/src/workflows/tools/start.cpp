/*
 * Offers the agent a tool that starts a workflow in its own tab, and makes the texts around it. A
 * call is read into `StartInput`, handed to `start_workflow_in_tab`, and the outcome is turned
 * into a message for the agent, with an event when commands await review. The description is made
 * beforehand, when the tool is built, through a process-wide cache that uses the same entry and
 * name helpers as `available_workflows`.
 */
#include "workflows/tools/start.hpp"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "json/schema.hpp"
#include "tools/input.hpp"
#include "util/chars.hpp"
#include "util/text.hpp"
#include "workflows/host/start.hpp"

namespace trelvin::app::workflows {

namespace asio = boost::asio;
using json::FieldType;
using json::ordered_json;

namespace {

// Cut out of names by `clean_workflow_name` wherever it stands.
constexpr std::string_view kNameTag = "[Trelvin workflow]";
constexpr std::size_t kNameChars = 80;
constexpr std::string_view kUnknownTab = "Trelvin does not know which tab this is.";
constexpr std::string_view kEndTurn = "End your turn: Trelvin will give you the first step.";

// Holds a description fixed at construction, so a later change to the folders shows only in a tool
// built afterwards.
class StartWorkflowTool final : public tools::AgentTool {
public:
    StartWorkflowTool(std::weak_ptr<WorkflowServices> app, std::shared_ptr<const std::string> description)
        : app_(std::move(app)), description_(std::move(description)) {}

    std::string name() const override { return "start_workflow"; }
    std::string description() const override { return *description_; }
    ordered_json input_schema() const override { return start_input_schema(); }

    // The arguments are taken by value because a coroutine outlives the expression that calls it;
    // references could dangle after the first suspension.
    asio::awaitable<tools::ToolOutput> call(ordered_json args, calls::CallContext call) override {
        auto started = tools::start_tool_call<StartInput>(args, app_, kUnknownTab);
        if (!started) co_return std::move(started.error());
        if (call.tab_id.empty()) co_return tools::error_result(std::string(kUnknownTab));
        StartInput& input = started->input;
        // Moved to a local of the coroutine, so it is still there for the event after the await.
        auto app = std::move(started->held);
        // Spaces around the id are dropped, so ` deploy ` starts `deploy`.
        const std::string id(util::trim(input.workflow));
        auto start_op = start_workflow_in_tab(app, call.tab_id, id, std::move(input.note), std::nullopt);
        StartOutcome outcome = co_await std::move(start_op);

        if (auto* started = std::get_if<StartStarted>(&outcome))
            co_return tools::text_result(fmt::format("Started \"{}\" ({} steps). {}",
                                                     clean_workflow_name(started->run.workflow.name),
                                                     started->run.workflow.steps.size(), kEndTurn));
        if (auto* reviewing = std::get_if<StartReviewing>(&outcome))
            co_return tools::text_result(fmt::format("{} {}", reviewing->message, kEndTurn));
        if (auto* untrusted = std::get_if<StartUntrusted>(&outcome)) {
            // Pairs in an array rather than an object keyed by step, so the order stays and a
            // repeated step would not overwrite an earlier one.
            ordered_json commands = ordered_json::array();
            for (const auto& [step, command] : untrusted->commands)
                commands.push_back(ordered_json::array({step, command}));
            // `events` may be null, in which case nothing is emitted. `untrusted` is still read
            // for the hash after its commands were copied.
            if (app->events)
                app->events->emit(std::string(kWorkflowTrustEvent),
                                  ordered_json{{"session", call.tab_id},
                                               {"id", id},
                                               {"commands", std::move(commands)},
                                               {"hash", untrusted->hash}});
            co_return tools::error_result(
                "The person has to review this workflow's commands first; Trelvin is showing them.");
        }
        // `std::get` throws if the outcome holds another type, so a new kind of outcome needs its
        // own branch above.
        co_return tools::error_result(std::get<StartOther>(outcome).message);
    }

private:
    // Weak, so a tool left in a tab's set does not keep the services alive.
    std::weak_ptr<WorkflowServices> app_;
    // Shared with the cache, yet it stays valid after the cache drops the folder it came from.
    std::shared_ptr<const std::string> description_;
};

}  // namespace

// The field names here must match those in `start_input_schema`, which tells the agent what to
// send.
json::ReadResult<void> read_value(const json::Node& node, StartInput& out) {
    return json::read_record(node, "struct StartInput",
                             {json::required("workflow", out.workflow), json::optional("note", out.note)});
}

ordered_json start_input_schema() {
    return json::InputSchema("StartInput")
        .field(
            "workflow",
            "The workflow's id, from the list in this tool's description (\"feature-release-to-preprod\").",
            FieldType::string())
        .field("note", "Anything the run should know, in the person's words.", FieldType::string(), "")
        .build();
}

// Copies what lies between the tags, then joins the words with single spaces. `[Trelvin workflow]
// Fix` followed by a line break and `login` loses the 18 characters of the tag and becomes `Fix
// login`.
std::string clean_workflow_name(std::string_view name) {
    std::string untagged;
    for (;;) {
        auto at = name.find(kNameTag);
        // Without a further tag `at` is npos and `substr` takes the whole rest, so the append has
        // to come before the break.
        untagged.append(name.substr(0, at));
        if (at == std::string_view::npos) break;
        name.remove_prefix(at + kNameTag.size());
    }
    std::string joined;
    for (const auto& word : util::split_whitespace(untagged)) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    // Cut last, so that tags and extra spaces do not use up the limit.
    return util::take_chars(joined, kNameChars);
}

// The cache stores these entries per folder, so the text may depend on the workflow alone, not on
// its place in the list.
std::string available_entry(const Workflow& workflow) {
    return fmt::format("`{}` — {} ({} steps)", workflow.id, clean_workflow_name(workflow.name),
                       workflow.steps.size());
}

// Keeps the order it is given. `render_list` in the cache repeats the separator, the skipping of
// workflows without steps and the `none`, so a change here must be made there too.
std::string available_workflows(const std::vector<Workflow>& workflows) {
    std::string out;
    for (const Workflow& workflow : workflows) {
        if (workflow.steps.empty()) continue;
        // Tests the text rather than the position, so a skipped first workflow leaves no leading
        // separator.
        if (!out.empty()) out += "; ";
        out += available_entry(workflow);
    }
    return out.empty() ? std::string("none") : out;
}

// The cache calls this with the joined entries; an empty list arrives as `none` and reads
// `Available: none.`
std::string start_workflow_description(std::string_view available) {
    return fmt::format(
        "Start one of this repository's workflows in your own tab, when the person asks you to follow "
        "it. Available: {}. Trelvin then gives you one step at a time. In a tab another agent opened, "
        "that agent reviews the workflow's check commands before its first run, decides its approval "
        "steps (unless a step says approver = \"person\") and hears each step's result. With no such "
        "agent, you decide approval steps yourself, with workflow_step.",
        available);
}

// Made on the first call and shared by the tabs of the process; initialising a local static is
// thread-safe.
WorkflowListCache& start_workflow_listing() {
    static WorkflowListCache cache(kListedFolders, start_workflow_description);
    return cache;
}

// Without a folder the description lists the personal workflows alone. Listing happens here, so
// building a tool may read files when the cache has no current list.
std::shared_ptr<tools::AgentTool> make_start_workflow_tool(
    std::weak_ptr<WorkflowServices> app, const std::optional<std::filesystem::path>& folder) {
    return std::make_shared<StartWorkflowTool>(std::move(app), start_workflow_listing().text(folder));
}

}  // namespace trelvin::app::workflows
