#include "provider/message.hpp"

#include <fmt/format.h>

#include <array>
#include <span>
#include <type_traits>

#include "error/try.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace trelvin::provider {

// Outside the unnamed namespace so that the record readers find it by the
// argument's type.
json::ReadResult<void> read_value(const json::Node& node, ImageSource& out) {
    return json::read_record(node, "struct ImageSource",
                             {json::required("type", out.type), json::required("media_type", out.media_type),
                              json::required("data", out.data)});
}

namespace {

using json::Field;
using json::Node;
using json::ordered_json;
using json::ReadError;
using json::ReadResult;

constexpr std::array<std::string_view, 2> kRoles = {"user", "assistant"};
constexpr std::array<std::string_view, 4> kBlockTags = {"text", "tool_use", "tool_result", "image"};
constexpr std::array<std::string_view, 2> kResultBlockTags = {"text", "image"};
constexpr std::string_view kUntagged = "data did not match any variant of untagged enum ToolResultContent";

// The variant a tagged block names: its "type" member, or the first value of
// the array form.
ReadResult<std::size_t> read_tag(const Node& node, std::string_view what,
                                 std::span<const std::string_view> tags) {
    auto lookup = [&](const Node& tag) -> ReadResult<std::size_t> {
        if (!tag->is_string()) return std::unexpected(tag.invalid_type("variant identifier"));
        const auto& word = tag->get_ref<const std::string&>();
        for (std::size_t i = 0; i < tags.size(); ++i)
            if (tags[i] == word) return i;
        return std::unexpected(
            tag.error(fmt::format("unknown variant `{}`, expected {}", word, json::one_of(tags))));
    };
    if (node->is_object()) {
        for (auto [key, value] : node.members())
            if (key == "type") return lookup(value);
        return std::unexpected(node.error_after("missing field `type`"));
    }
    if (node->is_array()) {
        if (node->empty())
            return std::unexpected(node.error_after(fmt::format("invalid length 0, expected {}", what)));
        return lookup(*node.elements().begin());
    }
    return std::unexpected(node.invalid_type(what));
}

// The variant's fields: the other members of the object (the tag among the
// skipped ones), or the values after the tag in the array form.
ReadResult<void> read_fields(const Node& node, std::string_view what, std::initializer_list<Field> fields) {
    if (node->is_object()) return json::read_record(node, what, fields);
    std::size_t count = node->size() - 1;
    auto element = std::next(node.elements().begin());
    std::size_t index = 0;
    for (const Field& field : fields) {
        if (index < count) {
            TRY_VOID(field.read(field.target, *element));
            ++element;
        } else if (field.presence == json::Presence::Required) {
            return std::unexpected(
                node.error_after(fmt::format("invalid length {}, expected {} with {} element{}", index, what,
                                             fields.size(), fields.size() == 1 ? "" : "s")));
        }
        ++index;
    }
    if (count > fields.size())
        return std::unexpected(
            node.error_after(fmt::format("invalid length {}, expected fewer elements in array", count)));
    return {};
}

// A member only the window reads (a result's view, a reply's notices and
// thinking): it exists in the object form alone, so the array forms read as
// they always did.
template <typename T>
ReadResult<void> read_window_member(const Node& node, std::string_view name, T& out) {
    if (!node->is_object()) return {};
    for (auto [key, value] : node.members())
        if (key == name) return json::read_value(value, out);
    return {};
}

ReadResult<void> read_result_block(const Node& node, ToolResultBlock& out) {
    std::size_t tag = TRY(read_tag(node, "internally tagged enum ToolResultBlock", kResultBlockTags));
    if (tag == 0) {
        Text text;
        TRY_VOID(
            read_fields(node, "struct variant ToolResultBlock::Text", {json::required("text", text.text)}));
        out = std::move(text);
    } else {
        Image image;
        TRY_VOID(read_fields(node, "struct variant ToolResultBlock::Image",
                             {json::required("source", image.source)}));
        out = std::move(image);
    }
    return {};
}

// A string, or a list whose every element is a tool-result block; any other
// shape gets one message that does not say what was wrong where.
ReadResult<void> read_result_content(const Node& node, ToolResultContent& out) {
    if (node->is_string()) {
        out = node->get<std::string>();
        return {};
    }
    if (node->is_array()) {
        std::vector<ToolResultBlock> blocks;
        blocks.reserve(node->size());
        for (Node element : node.elements()) {
            ToolResultBlock block;
            if (!read_result_block(element, block))
                return std::unexpected(node.error_after(std::string(kUntagged)));
            blocks.push_back(std::move(block));
        }
        out = std::move(blocks);
        return {};
    }
    return std::unexpected(node.error_after(std::string(kUntagged)));
}

ReadResult<void> read_block(const Node& node, ContentBlock& out) {
    std::size_t tag = TRY(read_tag(node, "internally tagged enum ContentBlock", kBlockTags));
    switch (tag) {
        case 0: {
            Text text;
            TRY_VOID(
                read_fields(node, "struct variant ContentBlock::Text", {json::required("text", text.text)}));
            out = std::move(text);
            break;
        }
        case 1: {
            ToolUse use;
            TRY_VOID(read_fields(node, "struct variant ContentBlock::ToolUse",
                                 {json::required("id", use.id), json::required("name", use.name),
                                  json::required("input", use.input)}));
            out = std::move(use);
            break;
        }
        case 2: {
            ToolResult result;
            auto content = [&](const Node& n) { return read_result_content(n, result.content); };
            TRY_VOID(read_fields(node, "struct variant ContentBlock::ToolResult",
                                 {json::required("tool_use_id", result.tool_use_id),
                                  json::field_with("content", json::Presence::Required, content),
                                  json::optional("is_error", result.is_error)}));
            TRY_VOID(read_window_member(node, "view", result.view));
            out = std::move(result);
            break;
        }
        default: {
            Image image;
            TRY_VOID(read_fields(node, "struct variant ContentBlock::Image",
                                 {json::required("source", image.source)}));
            out = std::move(image);
            break;
        }
    }
    return {};
}

ordered_json source_to_json(const ImageSource& s) {
    ordered_json j = ordered_json::object();
    j["type"] = s.type;
    j["media_type"] = s.media_type;
    j["data"] = s.data;
    return j;
}

ordered_json text_to_json(const Text& t) {
    ordered_json j = ordered_json::object();
    j["type"] = "text";
    j["text"] = t.text;
    return j;
}

ordered_json image_to_json(const Image& i) {
    ordered_json j = ordered_json::object();
    j["type"] = "image";
    j["source"] = source_to_json(i.source);
    return j;
}

ordered_json block_to_json(const ToolUse& u) {
    ordered_json j = ordered_json::object();
    j["type"] = "tool_use";
    j["id"] = u.id;
    j["name"] = u.name;
    j["input"] = u.input;
    return j;
}

ordered_json block_to_json(const Text& t) { return text_to_json(t); }
ordered_json block_to_json(const Image& i) { return image_to_json(i); }

ordered_json block_to_json(const ToolResult& r, bool with_view) {
    ordered_json j = ordered_json::object();
    j["type"] = "tool_result";
    j["tool_use_id"] = r.tool_use_id;
    if (const auto* s = std::get_if<std::string>(&r.content)) {
        j["content"] = *s;
    } else {
        ordered_json list = ordered_json::array();
        for (const ToolResultBlock& b : std::get<std::vector<ToolResultBlock>>(r.content))
            list.push_back(std::visit([](const auto& v) { return block_to_json(v); }, b));
        j["content"] = std::move(list);
    }
    j["is_error"] = r.is_error;
    if (with_view && !r.view.is_null()) j["view"] = r.view;
    return j;
}

}  // namespace

ReadResult<void> read_value(const Node& node, Message& out) {
    Message m;
    auto role = [&](const Node& n) -> ReadResult<void> {
        m.role = TRY(json::read_word(n, kRoles)) == 0 ? Role::User : Role::Assistant;
        return {};
    };
    auto content = [&](const Node& n) -> ReadResult<void> {
        if (!n->is_array()) return std::unexpected(n.invalid_type("a sequence"));
        m.content.clear();
        m.content.reserve(n->size());
        for (Node element : n.elements()) {
            ContentBlock block;
            TRY_VOID(read_block(element, block));
            m.content.push_back(std::move(block));
        }
        return {};
    };
    TRY_VOID(json::read_record(node, "struct Message",
                               {json::field_with("role", json::Presence::Required, role),
                                json::field_with("content", json::Presence::Required, content)}));
    TRY_VOID(read_window_member(node, "notices", m.notices));
    TRY_VOID(read_window_member(node, "thinking", m.thinking));
    out = std::move(m);
    return {};
}

ReadResult<Message> read_message(std::string_view text) { return json::from_text<Message>(text); }

ordered_json message_to_json(const Message& message, bool with_view) {
    ordered_json j = ordered_json::object();
    j["role"] = message.role == Role::User ? "user" : "assistant";
    ordered_json blocks = ordered_json::array();
    auto to_json = [with_view](const auto& v) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, ToolResult>)
            return block_to_json(v, with_view);
        else
            return block_to_json(v);
    };
    for (const ContentBlock& block : message.content) blocks.push_back(std::visit(to_json, block));
    j["content"] = std::move(blocks);
    if (with_view && !message.notices.empty()) j["notices"] = message.notices;
    if (with_view && !message.thinking.is_null()) j["thinking"] = message.thinking;
    return j;
}

std::string write_message(const Message& message) {
    ordered_json j = message_to_json(message);
    if (auto text = json::write_compact(j)) return std::move(*text);
    // Only a string built in memory with bytes that are not UTF-8 gets here.
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string tool_result_text(const ToolResultContent& content) {
    if (const auto* s = std::get_if<std::string>(&content)) return *s;
    std::string out;
    bool first = true;
    for (const ToolResultBlock& block : std::get<std::vector<ToolResultBlock>>(content)) {
        const auto* text = std::get_if<Text>(&block);
        if (!text) continue;
        if (!first) out.push_back('\n');
        out += text->text;
        first = false;
    }
    return out;
}

}  // namespace trelvin::provider
