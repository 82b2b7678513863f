#pragma once
// One message of a model conversation: a role and an ordered list of content
// blocks. The same JSON form is stored in sessions.db and sent to model
// servers; reading accepts members in any order, writing has one fixed order.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/document.hpp"
#include "json/read_error.hpp"
#include "json/value.hpp"

namespace trelvin::provider {

enum class Role { User, Assistant };

struct ImageSource {
    std::string type;  // how `data` is encoded, e.g. "base64"
    std::string media_type;
    std::string data;
    bool operator==(const ImageSource&) const = default;
};

struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};

struct Image {
    ImageSource source;
    bool operator==(const Image&) const = default;
};

// A block inside a tool result.
using ToolResultBlock = std::variant<Text, Image>;
// A plain string, or a list of blocks (kept a list even when empty).
using ToolResultContent = std::variant<std::string, std::vector<ToolResultBlock>>;

struct ToolUse {
    std::string id;
    std::string name;
    json::ordered_json input;
    bool operator==(const ToolUse&) const = default;
};

struct ToolResult {
    std::string tool_use_id;
    ToolResultContent content;
    bool is_error = false;
    // What the window drew with the result (an edit's diff), kept with a
    // stored reply so it is drawn again; null when none. Never sent to a model.
    json::ordered_json view;
    bool operator==(const ToolResult&) const = default;
};

using ContentBlock = std::variant<Text, ToolUse, ToolResult, Image>;

struct Message {
    Role role = Role::User;
    std::vector<ContentBlock> content;
    // Lines the window showed after the reply (a turn the person stopped),
    // kept with a stored reply; never sent to a model.
    std::vector<std::string> notices;
    // The agent's reasoning the window showed with the reply, as a list of
    // {"before": index of the content block it came before, "text"}; null
    // when none. Never sent to a model.
    json::ordered_json thinking = nullptr;
    bool operator==(const Message&) const = default;
};

// A message from JSON text; refusals carry " at line L column C".
json::ReadResult<Message> read_message(std::string_view text);
// For records that hold messages or image sources.
json::ReadResult<void> read_value(const json::Node& node, Message& out);
json::ReadResult<void> read_value(const json::Node& node, ImageSource& out);

// The compact JSON text of the stored form.
std::string write_message(const Message& message);
// The same form as a value, members in the written order; without the
// window's own parts (views, notices, thinking) for a model server.
json::ordered_json message_to_json(const Message& message, bool with_view = true);

// A string result as it is; a list's text blocks joined by "\n", images left
// out.
std::string tool_result_text(const ToolResultContent& content);

}  // namespace trelvin::provider
