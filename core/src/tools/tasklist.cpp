/*
 * Lets an agent keep a visible plan through two tools, one that adds tasks and one that changes a
 * task's status. Each call turns its JSON arguments into a small input struct through read_value,
 * checks or trims them, awaits the shared TaskList and words the answer as text. The tools hold no
 * task state of their own, so an id is known only if the TaskList says so. One table of status
 * words serves the reader, the schema and the printed answer, which keeps the three in step.
 */
#include "tools/tasklist.hpp"

#include <array>

#include "json/schema.hpp"
#include "tools/input.hpp"
#include "util/text.hpp"

namespace trelvin::tools {
namespace {

using json::FieldType;
using json::ordered_json;

// Indexed by the value of TaskStatus, so the order here must match the enum: "in_progress" is at
// 1, as is TaskStatus::InProgress. Reordering either one alone would silently swap statuses.
constexpr std::array<std::string_view, 3> kStatusNames = {"pending", "in_progress", "completed"};

struct TaskCreateInput {
    std::vector<std::string> tasks;
};
json::ReadResult<void> read_value(const json::Node& node, TaskCreateInput& in) {
    return json::read_record(node, "struct TaskCreateInput", {json::required("tasks", in.tasks)});
}

struct TaskUpdateInput {
    std::string id;
    TaskStatus status = TaskStatus::Pending;
};
json::ReadResult<void> read_value(const json::Node& node, TaskUpdateInput& in) {
    // A reader of its own, because the field arrives as a word and is stored as an enum. TRY
    // leaves early when the word is not in the table, so the cast below sees a valid index.
    auto status = [&](const json::Node& value) -> json::ReadResult<void> {
        std::size_t index = TRY(json::read_word(value, kStatusNames));
        in.status = static_cast<TaskStatus>(index);
        return {};
    };
    return json::read_record(
        node, "struct TaskUpdateInput",
        {json::required("id", in.id), json::field_with("status", json::Presence::Required, status)});
}

class TaskCreateTool final : public AgentTool {
public:
    explicit TaskCreateTool(std::shared_ptr<TaskList> list) : list_(std::move(list)) {}

    std::string name() const override { return "task_create"; }
    std::string description() const override {
        return "Track your plan as a visible task list. Call this at the start of multi-step work with the "
               "steps in "
               "order; the user watches them complete live. This records text only — it does NOT run "
               "anything and "
               "does NOT delegate work. To hand work to a subagent, use the `task` tool instead.";
    }
    ordered_json input_schema() const override {
        return json::InputSchema("TaskCreateInput")
            .field("tasks", "Task descriptions in the order you will do them, a few words each.",
                   FieldType::string_list())
            .build();
    }
    boost::asio::awaitable<ToolOutput> call(ordered_json args, calls::CallContext context) override {
        auto input = read_input<TaskCreateInput>(args);
        if (!input) co_return input.error();
        // Blank entries are dropped rather than refused: [" read ", "", "fix"] leaves "read" and
        // "fix". The trimmed views point into the input, so the texts are copied out as strings.
        std::vector<std::string> texts;
        for (const std::string& task : input->tasks) {
            std::string_view trimmed = util::trim(task);
            if (!trimmed.empty()) texts.emplace_back(trimmed);
        }
        // Covers both an empty list and one holding nothing but white space; the host is not
        // called in either case.
        if (texts.empty()) co_return error_result("tasks must name at least one task");
        // The texts are passed by copy because the answer below still pairs them with their ids.
        std::vector<std::string> ids = co_await list_->create(std::move(context), texts);
        std::string joined;
        // Pairs by position, which relies on the host returning ids in the order of the texts. The
        // smaller size bounds the loop should the counts differ. With ids t_1 and t_2 the answer
        // is "Created: t_1 read; t_2 fix".
        for (std::size_t i = 0; i < std::min(ids.size(), texts.size()); ++i) {
            if (i > 0) joined += "; ";
            joined += ids[i] + " " + texts[i];
        }
        co_return text_result("Created: " + joined);
    }

private:
    std::shared_ptr<TaskList> list_;
};

class TaskUpdateTool final : public AgentTool {
public:
    explicit TaskUpdateTool(std::shared_ptr<TaskList> list) : list_(std::move(list)) {}

    std::string name() const override { return "task_update"; }
    std::string description() const override {
        return "Update one task on your visible task list: mark it in_progress when you start it and "
               "completed when "
               "it is done, as you go — not all at the end. Ids come from task_create.";
    }
    ordered_json input_schema() const override {
        // Takes the enum from the table that read_value matches against, so a word offered to the
        // agent is one the reader accepts.
        ordered_json status = {{"type", "string"}, {"enum", kStatusNames}};
        return json::InputSchema("TaskUpdateInput")
            .field("id", "The id task_create returned, e.g. \"t_2\".", FieldType::string())
            .field("status", "", FieldType::named("TaskStatus", std::move(status)))
            .build();
    }
    boost::asio::awaitable<ToolOutput> call(ordered_json args, calls::CallContext context) override {
        auto input = read_input<TaskUpdateInput>(args);
        if (!input) co_return input.error();
        bool found = co_await list_->update(std::move(context), input->id, input->status);
        // The host's false becomes an error text the agent can read, naming the id it sent.
        if (!found) co_return error_result("unknown task id " + input->id);
        co_return text_result(input->id + " → " + std::string(task_status_name(input->status)));
    }

private:
    std::shared_ptr<TaskList> list_;
};

}  // namespace

std::string_view task_status_name(TaskStatus status) {
    // No range check: the status must be one of the enumerators, as any other value would index
    // past the table.
    return kStatusNames[static_cast<std::size_t>(status)];
}

std::shared_ptr<AgentTool> make_task_create_tool(std::shared_ptr<TaskList> list) {
    return std::make_shared<TaskCreateTool>(std::move(list));
}
std::shared_ptr<AgentTool> make_task_update_tool(std::shared_ptr<TaskList> list) {
    return std::make_shared<TaskUpdateTool>(std::move(list));
}

}  // namespace trelvin::tools
