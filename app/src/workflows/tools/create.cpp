/*
 * Lets an agent save a workflow through the create_workflow tool. A call reads its input, finds
 * the calling tab, picks the folder from the scope and turns the definition into a draft, which
 * create_agent_workflow checks and saves. Only after a successful save does it write the audit
 * entry, emit the workflows event and answer with the notes. Failures come back as error results
 * for the agent to read. read_value and create_input_schema describe the same input and must
 * change together.
 */
#include "workflows/tools/create.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "approvals/registry.hpp"
#include "json/schema.hpp"
#include "paths/paths.hpp"
#include "sessions/manager.hpp"
#include "tools/input.hpp"
#include "util/text.hpp"
#include "workflows/draft_reader.hpp"
#include "workflows/host/commands.hpp"
#include "workflows/tab_creator.hpp"
#include "workflows/tools/agent_made.hpp"
#include "workflows/trust.hpp"

namespace trelvin::app::workflows {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::FieldType;
using json::ordered_json;

namespace {

// One answer for several cases: it is handed to start_tool_call, and returned when the call has no
// tab id or no session matches it.
constexpr std::string_view kUnknownTab = "Trelvin does not know which tab this is.";

// The separator goes in once out has text, so {"a", "b"} with "; " gives "a; b", and empty parts
// at the front leave no separator behind.
std::string join(const std::vector<std::string>& parts, std::string_view between) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += between;
        out += part;
    }
    return out;
}

// Keeps no state between calls apart from the weak handle to the services.
class CreateWorkflowTool final : public tools::AgentTool {
public:
    explicit CreateWorkflowTool(std::weak_ptr<WorkflowServices> app) : app_(std::move(app)) {}

    std::string name() const override { return "create_workflow"; }
    std::string description() const override {
        return "Create a Trelvin workflow (or replace one you made, with update: true) when the person asks "
               "you to set one up: a list of steps that start_workflow then runs one at a time. Use this, "
               "not "
               "an ad-hoc script, unless the person names another tool. It is checked and saved where the "
               "Workflows panel keeps them. Before its first run its check commands are reviewed: by the "
               "agent that opened the run's tab, when there is one; else they run as saved here (the person "
               "reviews them only if the file changes outside this tool). Approval steps go to that agent "
               "too, or to the agent running the workflow when there is none; set approver = \"person\" to "
               "keep one for the person. Any tab may save one, at any permission level; never ask the person "
               "to add a workflow file by hand.";
    }
    ordered_json input_schema() const override { return create_input_schema(); }

    asio::awaitable<tools::ToolOutput> call(ordered_json args, calls::CallContext call) override {
        auto started = tools::start_tool_call<CreateInput>(args, app_, kUnknownTab);
        if (!started) co_return std::move(started.error());
        if (call.tab_id.empty()) co_return tools::error_result(std::string(kUnknownTab));
        const CreateInput& input = started->input;
        // The strong handle keeps the services alive for the rest of the call, across each
        // co_await below.
        auto app = std::move(started->held);
        auto find_op = sessions::find_session(*app->sessions, call.tab_id);
        sessions::SessionPtr tab = co_await std::move(find_op);
        if (!tab) co_return tools::error_result(std::string(kUnknownTab));

        // The authors file stays in the configuration folder for repository workflows too, so the
        // record of who made them is not saved among the files shared with the team.
        const fs::path config = paths::config_dir();
        const fs::path personal_folder = config / "workflows";
        const fs::path authors = config / kAuthorsFile;
        TabCreator creator;
        std::optional<fs::path> space;
        {
            // The name and the space are copied out under the read lock, and the block ends it
            // before the slow work: the tab's state is not held while files are written.
            auto held = co_await tab->state.read();
            creator = creator_key(tab->id, held->agent_name);
            space = held->space;
        }

        // Surrounding spaces are dropped, and a scope that is missing or blank becomes the empty
        // string, which is then treated as "repo".
        const std::string scope(input.scope ? util::trim(*input.scope) : std::string_view());
        fs::path folder;
        bool personal = false;
        // A tab without a space has no repository folder, so "repo" falls back to the personal
        // folder, and personal is set to match. With space /r the folder is /r/.trelvin/workflows.
        if (scope.empty() || scope == "repo") {
            personal = !space;
            folder = space ? *space / ".trelvin" / "workflows" : personal_folder;
        } else if (scope == "personal") {
            personal = true;
            folder = personal_folder;
        } else {
            co_return tools::error_result(fmt::format("scope: \"{}\" is not repo or personal", scope));
        }

        auto draft = read_workflow_draft(input.definition);
        if (!draft) co_return tools::error_result(std::move(draft.error()));

        // The creator is copied, not moved, because its name is needed again for the audit entry.
        // Only the draft's text is moved out; its notes are still used below.
        auto create_op = create_agent_workflow(*app->runtime, std::move(folder), authors,
                                               std::string(util::trim(input.id)), std::move(draft->text),
                                               personal, creator, input.update);
        auto saved = co_await std::move(create_op);
        if (!saved) co_return tools::error_result(std::move(saved.error()));

        {
            // The lock is taken again for the tab's group as it is now, after the save. A refused
            // or failed save has returned by this point and leaves no entry.
            auto held = co_await tab->state.read();
            if (app->audit)
                app->audit->append_audit(approvals::new_held_call(
                    creator.name, held->group,
                    fmt::format("{} workflow “{}” at {}", input.update ? "changed" : "created", saved->name,
                                saved->path.string()),
                    "workflow", db::WriteDecision::Approved));
        }
        // Sent with a null payload, so a listener learns that something changed but not which
        // workflow.
        if (app->events) app->events->emit(std::string(kWorkflowsEvent), nullptr);

        // The sentence about the review is added only when the saved workflow has check commands;
        // without them there is nothing to review.
        const std::string review =
            check_commands(*saved).empty()
                ? std::string()
                : " Before its first run, its commands are reviewed by the agent that opened the run's tab, "
                  "if any.";
        // The draft's notes come first and the saved workflow's own issue last, in one sentence;
        // with neither, the answer has no such sentence.
        std::vector<std::string> notes = std::move(draft->notes);
        if (saved->issue) notes.push_back(*saved->issue);
        const std::string adjusted =
            notes.empty() ? std::string() : fmt::format(" Trelvin adjusted or notes: {}.", join(notes, "; "));
        co_return tools::text_result(fmt::format("Saved `{}` ({} steps) at {}.{}{}", saved->id,
                                                 saved->steps.size(), saved->path.string(), review,
                                                 adjusted));
    }

private:
    // Weak, so that a registered tool does not keep the services alive; each call asks for a
    // strong handle.
    std::weak_ptr<WorkflowServices> app_;
};

}  // namespace

// id and definition must be there, while scope and update may be left out.
json::ReadResult<void> read_value(const json::Node& node, CreateInput& out) {
    return json::read_record(node, "struct CreateInput",
                             {json::required("id", out.id), json::required("definition", out.definition),
                              json::optional("scope", out.scope), json::optional("update", out.update)});
}

// Member names must equal those in read_value, or an agent that follows the schema sends input the
// reader does not take. scope and update carry the defaults null and false; id and definition have
// none, in step with required and optional there.
ordered_json create_input_schema() {
    return json::InputSchema("CreateInput")
        .field(
            "id",
            "The workflow's id and file name: lowercase letters, digits and dashes (\"release-to-preprod\").",
            FieldType::string())
        .field("definition",
               "The whole definition, in the workflow TOML format: name, description?, icon?, and [[step]] "
               "tables\nwith id, title, kind (agent | check | approval), instructions, check (a command), "
               "on_fail, retries,\ntimeout, loops, message, approver (person | parent).",
               FieldType::string())
        .field("scope",
               "\"repo\" (this repository's .trelvin/workflows, shared with the team) or \"personal\" (this "
               "computer only).",
               FieldType::optional_string(), nullptr)
        .field("update",
               "true: replace a workflow you made before, with the same id. A person's is never yours to "
               "replace.",
               FieldType::boolean(), false)
        .build();
}

// Callers see just the AgentTool interface, as the class is local to this source.
std::shared_ptr<tools::AgentTool> make_create_workflow_tool(std::weak_ptr<WorkflowServices> app) {
    return std::make_shared<CreateWorkflowTool>(std::move(app));
}

}  // namespace trelvin::app::workflows
