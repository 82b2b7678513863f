#pragma once
// The one JSON form of a workflow and its steps: the IPC results, the
// front-end's arguments and each run's copy in workflow-runs.json. Every key
// is written, in a fixed order; reading checks form and types only, none of
// a definition's limits, and trims nothing.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "json/document.hpp"
#include "json/read_error.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "workflows/model.hpp"

namespace trelvin::app::workflows {

// The object of 11 keys (each step's of 12), for writers that place it in
// a larger value, such as the pretty runs file. Fails only on a path that is
// not valid UTF-8.
json::WriteResult<json::ordered_json> workflow_value(const Workflow& workflow);

// Appends the compact object; on failure appends nothing.
std::expected<void, std::string> write_workflow_json(const Workflow& workflow, std::string& out);
// "[" the objects joined by "," "]"; the first failing workflow fails all.
std::expected<void, std::string> write_workflows_json(std::span<const Workflow> workflows, std::string& out);

json::ReadResult<void> read_value(const json::Node& node, Step& out);
json::ReadResult<void> read_value(const json::Node& node, Workflow& out);

// From text: refusals carry the line and column where reading stopped.
std::expected<Workflow, std::string> read_workflow_json(std::string_view text);
// From a value an IPC call's arguments were parsed into.
std::expected<Workflow, std::string> read_workflow_json_value(const json::ordered_json& value);

}  // namespace trelvin::app::workflows
