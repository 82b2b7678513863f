/*
 * Gives the tab tools typed arguments: a tool's call hands the agent's JSON to tools::read_input
 * with one of these records and gets back filled fields or a ready error output. A record's
 * read_value and its schema function describe the same arguments, one for reading and one for the
 * model, so a field that is added or renamed has to change in both. Strings may still be blank or
 * padded when a tool gets them; message_tab and open_tabs do their own trimming.
 */
#pragma once
// The input records of the tab tools and their JSON Schemas. Every record is
// read from an object of its fields (other keys ignored) or an array of its
// field values; every schema has the same draft 2020-12 shape, titled with
// the record's name.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "approvals/parent_decision.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace trelvin::app::discussions {

// The kind of caveat a flag reports, in declaration order.
enum class FlagKind : std::uint8_t { Unsure, Skipped, Assumed, NotTested, Disagree, Partial, Risk };

std::string_view flag_kind_name(FlagKind kind);

json::ReadResult<void> read_value(const json::Node& node, FlagKind& out);

struct AnswerInput {
    std::string request;
    std::string code;
    approvals::ParentDecision decision = approvals::ParentDecision::Approve;
    std::string reason;
};

struct MessageInput {
    std::string tab;
    std::string text;
};

struct CheckInput {
    std::vector<std::string> tabs;
};

// One tab open_tabs opens.
struct Task {
    // Also the key for spotting a task that already has a tab, and the seed of the branch name
    // when `branch` is absent.
    std::string title;
    std::optional<std::string> branch;
    std::string instructions;
    // Wins over the call's own `provider` whenever it is present, even blank; a blank result makes
    // open_tabs pick an agent itself.
    std::optional<std::string> provider;
    std::optional<std::string> model;
    // A space's name, a worktree's name or branch, or a folder; blank counts as not given.
    std::optional<std::string> space;
    std::optional<std::string> permissions;
    // The tab to review. Setting it means no new branch, approval level "ask", and no check for a
    // tab already on the task.
    std::optional<std::string> review_of;
};

struct OpenTabsInput {
    std::vector<Task> tasks;
    std::string provider;
    std::string model;
    // Used for tasks that have neither a `space` nor a `review_of`.
    std::optional<std::string> folder;
    std::optional<std::string> permissions;
};

struct StartInput {
    std::string topic;
    std::vector<std::string> participants;
    std::string brief;
    std::optional<std::uint8_t> max_rounds;
};

struct SayInput {
    std::string discussion;
    std::string text;
    std::optional<std::uint32_t> reply_to;
    bool propose = false;
    bool agree = false;
    bool ask_owner = false;
};

struct EndInput {
    std::string discussion;
    std::string conclusion;
};

struct FlagInput {
    FlagKind kind = FlagKind::Unsure;
    std::string text;
};

struct AskInput {
    std::string question;
    std::vector<std::string> choices;
    bool replaces_earlier = false;
};

json::ReadResult<void> read_value(const json::Node& node, AnswerInput& out);
json::ReadResult<void> read_value(const json::Node& node, MessageInput& out);
json::ReadResult<void> read_value(const json::Node& node, CheckInput& out);
json::ReadResult<void> read_value(const json::Node& node, Task& out);
json::ReadResult<void> read_value(const json::Node& node, OpenTabsInput& out);
json::ReadResult<void> read_value(const json::Node& node, StartInput& out);
json::ReadResult<void> read_value(const json::Node& node, SayInput& out);
json::ReadResult<void> read_value(const json::Node& node, EndInput& out);
json::ReadResult<void> read_value(const json::Node& node, FlagInput& out);
json::ReadResult<void> read_value(const json::Node& node, AskInput& out);

json::ordered_json answer_input_schema();
json::ordered_json message_input_schema();
json::ordered_json check_input_schema();
json::ordered_json open_tabs_input_schema();
json::ordered_json start_input_schema();
json::ordered_json say_input_schema();
json::ordered_json end_input_schema();
json::ordered_json flag_input_schema();
json::ordered_json ask_input_schema();

}  // namespace trelvin::app::discussions
