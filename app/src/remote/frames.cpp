#include "remote/frames.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "util/base64.hpp"

namespace trelvin::app::remote {

namespace {

// The member, or null when the object has none.
ordered_json* member(ordered_json& object, std::string_view name) {
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// The member's text when it is a string, else `fallback`.
std::string text_or(ordered_json& object, std::string_view name, std::string_view fallback) {
    ordered_json* value = member(object, name);
    if (value && value->is_string()) return std::move(value->get_ref<std::string&>());
    return std::string(fallback);
}

ordered_json id_of(ordered_json& object) {
    ordered_json* id = member(object, "id");
    return id ? std::move(*id) : ordered_json(nullptr);
}

std::vector<std::pair<std::string, std::string>> headers_of(ordered_json& object) {
    std::vector<std::pair<std::string, std::string>> headers;
    ordered_json* given = member(object, "headers");
    if (!given || !given->is_object()) return headers;
    for (auto& [name, value] : given->items())
        if (value.is_string()) headers.emplace_back(name, std::move(value.get_ref<std::string&>()));
    return headers;
}

std::string body_of(ordered_json& object) {
    ordered_json* given = member(object, "body_b64");
    if (!given || !given->is_string()) return {};
    auto body = util::base64_decode(given->get_ref<const std::string&>(), util::Base64::Standard);
    return body ? std::move(*body) : std::string();
}

std::optional<RelayDevice> device_of(ordered_json& object) {
    ordered_json* given = member(object, "device");
    if (!given || !given->is_object()) return std::nullopt;
    std::string id = text_or(*given, "id", "");
    if (id.empty()) return std::nullopt;
    return RelayDevice{std::move(id), text_or(*given, "label", kDefaultClientLabel)};
}

ordered_json result_frame(std::string_view client, ordered_json id, RelayOutcome outcome) {
    ordered_json frame = ordered_json::object();
    frame["client"] = client;
    frame["id"] = std::move(id);
    frame["type"] = "result";
    frame["ok"] = outcome.has_value();
    if (outcome)
        frame["value"] = std::move(*outcome);
    else
        frame["error"] = std::move(outcome.error());
    return frame;
}

ordered_json event_head(std::string_view client, std::string_view name) {
    ordered_json frame = ordered_json::object();
    frame["client"] = client;
    frame["type"] = "event";
    frame["name"] = name;
    return frame;
}

}  // namespace

RelayFrame parse_relay_frame(std::string_view text) {
    // The strict reader: a member named twice or nesting past its limit
    // makes the text count as not JSON.
    auto read = json::read(text);
    if (!read || !read->is_object()) return IgnoredFrame{};
    ordered_json& frame = *read;
    std::string client = text_or(frame, "client", "");
    ordered_json* type_member = member(frame, "type");
    if (!type_member || !type_member->is_string()) return IgnoredFrame{};
    const std::string& type = type_member->get_ref<const std::string&>();

    if (type == "http")
        return HttpFrame{std::move(client),           id_of(frame),      text_or(frame, "method", "GET"),
                         text_or(frame, "path", "/"), headers_of(frame), body_of(frame)};
    if (client.empty()) return IgnoredFrame{};
    if (type == "invoke") {
        ordered_json* cmd = member(frame, "cmd");
        if (!cmd || !cmd->is_string()) return IgnoredFrame{};
        ordered_json* args = member(frame, "args");
        return InvokeFrame{std::move(client), id_of(frame), std::move(cmd->get_ref<std::string&>()),
                           args && args->is_object() ? std::move(*args) : ordered_json::object()};
    }
    if (type == "client-open")
        return ClientOpenFrame{std::move(client), device_of(frame), text_or(frame, "code", "")};
    if (type == "client-close") return ClientCloseFrame{std::move(client)};
    return IgnoredFrame{};
}

ordered_json relay_reply(std::string_view client, ordered_json id, RelayOutcome outcome) {
    ordered_json frame = result_frame(client, std::move(id), std::move(outcome));
    auto text = json::write_compact(frame);
    if (!text || text->size() <= kMaxRelayAnswer) return frame;
    return result_frame(client, std::move(frame["id"]), std::unexpected(std::string(kAnswerTooLarge)));
}

ordered_json relay_event_frame(std::string_view client, std::string_view name, ordered_json payload) {
    ordered_json frame = event_head(client, name);
    frame["payload"] = std::move(payload);
    return frame;
}

ordered_json relay_allowed_frame(std::string_view client) { return event_head(client, "relay-allowed"); }

ordered_json client_close_frame(std::string_view client) {
    ordered_json frame = ordered_json::object();
    frame["type"] = "client-close";
    frame["client"] = client;
    return frame;
}

}  // namespace trelvin::app::remote
