/*
 * Turns workflows into JSON and back. Writing builds an ordered value, renders it compactly and
 * appends it to the caller's string; a list is made by repeating that for each workflow. Reading
 * starts from text or from a parsed value, and both go through the read_value overloads, the
 * workflow's calling on the step's for its list. Inside, failures are typed JSON errors; the
 * functions that take or give whole documents turn them into plain message strings.
 */
#include "workflows/json_form.hpp"

#include "json/record.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::workflows {
namespace {

constexpr std::string_view kBadPath = "path contains invalid UTF-8 characters";

// ordered_json keeps keys in the order they are inserted, so the order of these lines is the order
// in the output. A step without a check still gets the key, with null as its value.
json::ordered_json step_value(const Step& step) {
    json::ordered_json out = json::ordered_json::object();
    out["id"] = step.id;
    out["kind"] = word(step.kind);
    out["title"] = step.title;
    out["icon"] = step.icon;
    out["instructions"] = step.instructions;
    out["check"] = json::or_null(step.check);
    out["message"] = step.message;
    out["on_fail"] = word(step.on_fail);
    out["retries"] = step.retries;
    out["timeout_secs"] = step.timeout_secs;
    out["loops"] = step.loops;
    out["approver"] = word(step.approver);
    return out;
}

// Only objects: an array of values in field order is no form of a record here.
json::ReadResult<void> read_object(const json::Node& node, std::string_view what,
                                   std::initializer_list<json::Field> fields) {
    // Tested before read_record, which would otherwise be handed the array form. The error names
    // the expected type through `what`, for instance "struct Step".
    if (!node->is_object()) return std::unexpected(node.invalid_type(what));
    return json::read_record(node, what, fields);
}

// Last stop of both reading entry points: the structured error is flattened to its message, and a
// good workflow is moved out, not copied.
std::expected<Workflow, std::string> with_message(json::ReadResult<Workflow> read) {
    if (!read) return std::unexpected(read.error().message());
    return std::move(*read);
}

}  // namespace

// The path is tested before anything is built, because a file name may hold arbitrary bytes while
// a JSON string must be valid UTF-8. The steps are written in the order they have in the workflow.
json::WriteResult<json::ordered_json> workflow_value(const Workflow& workflow) {
    if (!util::is_valid_utf8(workflow.path.native()))
        return std::unexpected(json::WriteError(std::string(kBadPath)));
    json::ordered_json steps = json::ordered_json::array();
    for (const Step& step : workflow.steps) steps.push_back(step_value(step));
    json::ordered_json out = json::ordered_json::object();
    out["id"] = workflow.id;
    out["name"] = workflow.name;
    out["description"] = workflow.description;
    out["icon"] = workflow.icon;
    out["steps"] = std::move(steps);
    out["scope"] = word(workflow.scope);
    out["path"] = workflow.path.native();
    out["issue"] = json::or_null(workflow.issue);
    out["trusted"] = workflow.trusted;
    out["first_run"] = workflow.first_run;
    out["raw"] = json::or_null(workflow.raw);
    return out;
}

// Both things that can fail, building the value and rendering it, come before the append. That
// order is what leaves out untouched on failure, and write_workflows_json passes its own buffer
// here.
std::expected<void, std::string> write_workflow_json(const Workflow& workflow, std::string& out) {
    auto value = workflow_value(workflow);
    if (!value) return std::unexpected(value.error().message());
    auto text = json::write_compact(*value);
    if (!text) return std::unexpected(text.error().message());
    out += *text;
    return {};
}

// The list grows in a local string and reaches out only when complete, so a failure at the third
// workflow does not leave the first two behind. An empty span gives "[]", and two workflows give
// two objects with a single comma between them.
std::expected<void, std::string> write_workflows_json(std::span<const Workflow> workflows, std::string& out) {
    std::string list = "[";
    for (std::size_t i = 0; i < workflows.size(); ++i) {
        if (i > 0) list += ',';
        TRY_VOID(write_workflow_json(workflows[i], list));
    }
    list += ']';
    out += list;
    return {};
}

// Fields are read into a fresh Step and moved to out at the end, so a refused step leaves the
// caller's object as it was. Only id, kind, title and icon must be present. A new field has to be
// added here and in step_value, or it is lost between writing and reading.
json::ReadResult<void> read_value(const json::Node& node, Step& out) {
    Step step;
    TRY_VOID(read_object(
        node, "struct Step",
        {json::required("id", step.id), json::required("kind", step.kind),
         json::required("title", step.title), json::required("icon", step.icon),
         json::optional("instructions", step.instructions), json::optional("check", step.check),
         json::optional("message", step.message), json::optional("on_fail", step.on_fail),
         json::optional("retries", step.retries), json::optional("timeout_secs", step.timeout_secs),
         json::optional("loops", step.loops), json::optional("approver", step.approver)}));
    out = std::move(step);
    return {};
}

// Works like the step's reader, with a local that replaces out only on success. Just id and name
// are required; icon, required for a step, is optional here. An unreadable step fails the whole
// workflow.
json::ReadResult<void> read_value(const json::Node& node, Workflow& out) {
    Workflow workflow;
    // Reads the path as a string and assigns it to the filesystem path. The lambda refers to the
    // local workflow, so it must not be kept beyond the read_object call below.
    const auto path = [&workflow](const json::Node& n) -> json::ReadResult<void> {
        workflow.path = TRY(json::get<std::string>(n));
        return {};
    };
    TRY_VOID(read_object(
        node, "struct Workflow",
        {json::required("id", workflow.id), json::required("name", workflow.name),
         json::optional("description", workflow.description), json::optional("icon", workflow.icon),
         json::optional("steps", workflow.steps), json::optional("scope", workflow.scope),
         json::field_with("path", json::Presence::Optional, path), json::optional("issue", workflow.issue),
         json::optional("trusted", workflow.trusted), json::optional("first_run", workflow.first_run),
         json::optional("raw", workflow.raw)}));
    out = std::move(workflow);
    return {};
}

// json::from_text reaches the Workflow overload of read_value above, so text and parsed values are
// held to the same rules.
std::expected<Workflow, std::string> read_workflow_json(std::string_view text) {
    return with_message(json::from_text<Workflow>(text));
}

std::expected<Workflow, std::string> read_workflow_json_value(const json::ordered_json& value) {
    return with_message(json::from_value<Workflow>(value));
}

}  // namespace trelvin::app::workflows
