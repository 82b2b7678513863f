#include "workflows/tools/unstick.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <utility>

#include "approvals/classify.hpp"
#include "json/schema.hpp"
#include "sessions/manager.hpp"
#include "tools/input.hpp"
#include "util/text.hpp"
#include "workflows/decisions.hpp"
#include "workflows/host/host.hpp"
#include "workflows/host/start.hpp"

namespace trelvin::app::workflows {

namespace asio = boost::asio;
using json::FieldType;
using json::ordered_json;

namespace {

constexpr std::string_view kUnknownTab = "Trelvin does not know which tab this is.";
constexpr std::array<std::string_view, 3> kUnstickWords = {"retry", "fix", "skip"};
constexpr std::array<std::string_view, 3> kUnstickMeanings = {
    "Run the failed step's check (or the step) again, e.g. after what broke it is fixed.",
    "Have the tab fix it: it gets the failure and your note, and reports the step again.",
    "Go past the step. note is required: the reason is recorded.",
};

WorkflowAction engine_action(Unstick action) {
    switch (action) {
        case Unstick::Fix:
            return WorkflowAction::Fix;
        case Unstick::Skip:
            return WorkflowAction::Skip;
        case Unstick::Retry:
            break;
    }
    return WorkflowAction::Retry;
}

// ASCII only: the bytes of other characters stay as they are.
std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x80)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool stuck_on_failure(const Run& run) {
    return run.status == RunStatus::Failed && run.current < run.steps.size() &&
           run.steps[run.current].status == StepStatus::Failed;
}

class UnstickWorkflowTool final : public tools::AgentTool {
public:
    explicit UnstickWorkflowTool(std::weak_ptr<WorkflowServices> app) : app_(std::move(app)) {}

    std::string name() const override { return "unstick_workflow"; }
    std::string description() const override {
        const std::string gap(10, ' ');
        return "When a workflow in a tab you opened is stuck on a failed step (Trelvin tells you, with the "
               "check's output)," +
               gap +
               "decide what happens: retry runs it again, fix sends that tab the failure and your note to "
               "fix "
               "and report" +
               gap +
               "again, skip goes past it with your reason recorded. Only for tabs you opened, only a failed "
               "step. Read the" +
               gap +
               "output first: a check Trelvin \"could not run\" (not found, exit 126/127) never ran: fix the "
               "environment, then retry; a real failure is the tab's" +
               gap + "to fix. Skip only what the task does not need, and say so to the person.";
    }
    ordered_json input_schema() const override { return unstick_input_schema(); }

    asio::awaitable<tools::ToolOutput> call(ordered_json args, calls::CallContext call) override {
        auto started = tools::start_tool_call<UnstickInput>(args, app_, kUnknownTab);
        if (!started) co_return std::move(started.error());
        if (call.tab_id.empty()) co_return tools::error_result(std::string(kUnknownTab));
        const UnstickInput& input = started->input;
        auto app = std::move(started->held);
        const std::string reference(util::trim(input.tab));
        auto resolve_op = sessions::resolve_tab(*app->sessions, reference);
        sessions::SessionPtr stuck = co_await std::move(resolve_op);
        if (!stuck) co_return tools::error_result(fmt::format("No tab `{}` is open.", reference));

        std::optional<Run> run = app->engine->active_run_of_tab(stuck->id);
        if (!run || run->ended)
            co_return tools::error_result(fmt::format("No workflow is running in {}.", reference));
        if (!run->parent || run->parent->first != call.tab_id)
            co_return tools::error_result(
                fmt::format("Only the agent that opened {} can unstick its workflow.", reference));
        if (!stuck_on_failure(*run))
            co_return tools::error_result(lower_ascii(fmt::format(
                "Nothing in {}'s workflow is stuck on a failure; it is {}.", reference, word(run->status))));

        if (input.action == Unstick::Skip) {
            if (util::trim(input.note).empty())
                co_return tools::error_result("Say why in note: a skip is recorded with its reason.");
            auto level_op = approvals::within_tab_level(*app->approvals, stuck->id,
                                                        ordered_json{{"kind", "workflow_gate"}});
            auto judgement = co_await std::move(level_op);
            if (!judgement || judgement->parent_id != call.tab_id)
                co_return tools::error_result(
                    fmt::format("Only the person may skip a step of {}'s workflow here (the person keeps "
                                "such decisions); "
                                "they see it in the run. Retry or fix are yours.",
                                reference));
        }

        auto host = make_workflow_host(app);
        auto decide_op = unstick_workflow_run(*app->engine, *host, run->id, run->parent->second, input.note,
                                              engine_action(input.action));
        auto decided = co_await std::move(decide_op);
        if (!decided) co_return tools::error_result(std::move(decided.error()));
        const std::uint64_t current = decided->run.current;
        run_loop_task(app, decided->run.session, std::move(decided->action), std::move(host));

        switch (input.action) {
            case Unstick::Retry:
                co_return tools::text_result(
                    fmt::format("Trelvin runs step {} of {}'s workflow again; you hear how it goes.",
                                current + 1, reference));
            case Unstick::Fix:
                co_return tools::text_result(
                    fmt::format("{} was told to fix it and report the step again.", reference));
            case Unstick::Skip:
                break;
        }
        co_return tools::text_result(
            fmt::format("Skipped, with your reason recorded; {}'s workflow goes on.", reference));
    }

private:
    std::weak_ptr<WorkflowServices> app_;
};

}  // namespace

json::ReadResult<void> read_value(const json::Node& node, Unstick& out) {
    std::size_t index = TRY(json::read_word(node, kUnstickWords));
    out = static_cast<Unstick>(index);
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, UnstickInput& out) {
    return json::read_record(node, "struct UnstickInput",
                             {json::required("tab", out.tab), json::required("action", out.action),
                              json::optional("note", out.note)});
}

ordered_json unstick_input_schema() {
    ordered_json one_of = ordered_json::array();
    for (std::size_t i = 0; i < kUnstickWords.size(); ++i)
        one_of.push_back(
            {{"type", "string"}, {"const", kUnstickWords[i]}, {"description", kUnstickMeanings[i]}});
    return json::InputSchema("UnstickInput")
        .field("tab", "The tab's agent name, as open_tabs and the failure report name it (\"agent-12\").",
               FieldType::string())
        .field("action", "", FieldType::named("Unstick", json::order_schema({{"oneOf", std::move(one_of)}})))
        .field("note", "For skip: why (recorded). For fix: what to do. Optional for retry.",
               FieldType::string(), "")
        .build();
}

std::shared_ptr<tools::AgentTool> make_unstick_workflow_tool(std::weak_ptr<WorkflowServices> app) {
    return std::make_shared<UnstickWorkflowTool>(std::move(app));
}

}  // namespace trelvin::app::workflows
