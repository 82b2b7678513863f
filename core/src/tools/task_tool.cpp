/*
 * Hands a piece of work to a subagent through a TaskRunner and returns its report with an id for
 * continuing it. The constructor builds the tool's description, including the named agents known
 * at that moment. A call checks its input, resolves a named agent on the blocking pool if one is
 * given, and only then starts the runner, so a bad name never starts a task.
 */
#include "tools/task_tool.hpp"

#include <fmt/format.h>

#include "json/schema.hpp"
#include "tools/input.hpp"

namespace trelvin::tools {
namespace {

using json::FieldType;
using json::ordered_json;

// The fixed part of the description; the constructor copies it and may append the list of named
// agents.
constexpr const char* kDescription =
    "Hand a self-contained piece of work to another agent and get back its findings. Use it for work whose "
    "intermediate steps you do not need to see — searching a codebase, reading many files to answer one "
    "question, "
    "investigating several possibilities at once. Call it more than once in a single turn to run them in "
    "parallel. "
    "The subagent cannot see this conversation, so put everything it needs in `task`, and tell it what to "
    "report "
    "back. Each result carries a task id; pass it as `resume` to continue that agent with its memory intact "
    "instead "
    "of re-explaining.";

// The optional fields stay empty when the agent omits them. An empty `background` counts as false
// in call.
struct TaskInput {
    std::string title;
    std::string task;
    std::optional<std::string> agent;
    std::optional<std::string> resume;
    std::optional<bool> background;
};
json::ReadResult<void> read_value(const json::Node& node, TaskInput& in) {
    return json::read_record(node, "struct TaskInput",
                             {json::required("title", in.title), json::required("task", in.task),
                              json::optional("agent", in.agent), json::optional("resume", in.resume),
                              json::optional("background", in.background)});
}

// The named agent, or the refusal to answer.
struct AgentChoice {
    // choose_agent fills exactly one of the two, so a caller that finds no refusal can rely on
    // def.
    std::optional<AgentDef> def;
    std::optional<std::string> refusal;
};

// An unknown name is refused rather than replaced by a general agent, so the caller learns that
// its choice did not apply. The refusal lists the choices if there are any; without a source, or
// with an empty one, it advises leaving the field out.
AgentChoice choose_agent(const AgentDefSource* scan, const std::string& name) {
    if (scan) {
        if (auto def = scan->find_agent_def(name)) return {std::move(def), std::nullopt};
        std::vector<AgentDef> defs = scan->list_agent_defs();
        if (!defs.empty()) {
            std::string names;
            // The separator is written before every name but the first, giving for instance `a, b,
            // c`.
            for (const AgentDef& d : defs) names += (names.empty() ? "" : ", ") + d.name;
            return {std::nullopt, fmt::format("no named agent \"{}\"; the choices are: {}", name, names)};
        }
    }
    return {std::nullopt, fmt::format("no named agent \"{}\" — omit `agent` instead", name)};
}

class TaskTool final : public AgentTool {
public:
    TaskTool(async::Runtime& runtime, std::shared_ptr<TaskRunner> runner,
             std::shared_ptr<const AgentDefSource> scan)
        : runtime_(runtime), runner_(std::move(runner)), scan_(std::move(scan)), description_(kDescription) {
        // Runs once, on the thread that builds the tool, and the text stays as it is for the
        // tool's lifetime. choose_agent asks the source again at each call, so its refusal can
        // name other agents than this list does.
        std::vector<AgentDef> defs = scan_ ? scan_->list_agent_defs() : std::vector<AgentDef>();
        // Without named agents the heading is left out too, so the description does not announce
        // an empty list.
        if (defs.empty()) return;
        description_ += "\n\nNamed agents, for `agent` — use one when the work matches:\n";
        for (const AgentDef& d : defs) {
            description_ += "- " + d.name;
            if (!d.description.empty()) description_ += " — " + d.description;
            description_ += "\n";
        }
    }

    std::string name() const override { return "task"; }
    std::string description() const override { return description_; }
    ordered_json input_schema() const override {
        return json::InputSchema("TaskInput")
            .field("title", "A short label, shown while it runs. Five words at most.", FieldType::string())
            .field("task",
                   "The whole task, self-contained. The subagent cannot see this\nconversation, so anything "
                   "it needs "
                   "must be said here.",
                   FieldType::string())
            .field("agent",
                   "A named agent to run it as, from the list in this tool's description.\nOmit it for a "
                   "general-purpose subagent.",
                   FieldType::optional_string())
            .field("resume",
                   "The id of a finished task to continue. The new task starts with that\none's whole "
                   "memory, so "
                   "follow-up work needs no re-explaining. Omit it\nto start fresh.",
                   FieldType::optional_string())
            .field("background",
                   "Run it in the background: this call returns at once and the result is\nposted into the "
                   "conversation when the task finishes. Do not wait for\nit, poll it, or redo its work — "
                   "continue "
                   "with other things or end your\nturn. Use only for independent work.",
                   FieldType::boolean().optional())
            .build();
    }
    boost::asio::awaitable<ToolOutput> call(ordered_json args, calls::CallContext context) override {
        auto input = read_input<TaskInput>(args);
        if (!input) co_return input.error();
        std::optional<AgentDef> def;
        if (input->agent) {
            // The lambda holds its own share of the source and a copy of the name, so the job does
            // not lean on the coroutine's locals. A null source is passed on as a null pointer,
            // which choose_agent handles.
            auto job = [scan = scan_, name = *input->agent] { return choose_agent(scan.get(), name); };
            AgentChoice choice = co_await runtime_.run_blocking(std::move(job));
            // Returns before the runner is touched.
            if (choice.refusal) co_return error_result(std::move(*choice.refusal));
            def = std::move(choice.def);
        }
        // The title is passed without a move because the error text below still needs it; task and
        // resume are not used again and are moved. def is empty when no agent was named.
        auto outcome =
            co_await runner_->run(std::move(context), input->title, std::move(input->task), std::move(def),
                                  std::move(input->resume), input->background.value_or(false));
        if (!outcome) co_return error_result(input->title + ": " + outcome.error().message());
        // The id appears twice: once as a label and once in the form to be passed back as
        // `resume`, which ties this result to a later call.
        co_return text_result(fmt::format("{}\n\n[task {}: pass resume=\"{}\" to continue this agent]",
                                          outcome->report, outcome->id, outcome->id));
    }

private:
    // A reference, so the runtime must outlive the tool.
    async::Runtime& runtime_;
    std::shared_ptr<TaskRunner> runner_;
    // May be null, in which case the description lists no agents and every named agent is refused.
    std::shared_ptr<const AgentDefSource> scan_;
    std::string description_;
};

}  // namespace

std::shared_ptr<AgentTool> make_task_tool(async::Runtime& runtime, std::shared_ptr<TaskRunner> runner,
                                          std::shared_ptr<const AgentDefSource> scan) {
    return std::make_shared<TaskTool>(runtime, std::move(runner), std::move(scan));
}

}  // namespace trelvin::tools
