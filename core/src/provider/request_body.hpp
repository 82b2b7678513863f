#pragma once
// The JSON body of one request to a model server, in the form of the
// Anthropic Messages API with streaming, members in a fixed order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "provider/message.hpp"

namespace trelvin::provider {

struct Sampling {
    std::optional<double> temperature;
    std::optional<std::uint32_t> max_tokens;
    bool operator==(const Sampling&) const = default;
};

// A tool offered to the model.
struct ToolSpec {
    std::string name;
    std::string description;
    json::ordered_json input_schema;
};

struct BodyOptions {
    std::string_view model;
    Sampling sampling;
    bool no_thinking = false;
};

// "model", "system", "messages", "tools", "stream", then "thinking",
// "max_tokens" and "temperature" when they apply; cache marks added.
json::ordered_json build_request_body(const BodyOptions& options, std::string_view system,
                                      const std::vector<Message>& messages,
                                      const std::vector<ToolSpec>& tools);

// Marks the stable head of the conversation for the server's prompt cache:
// the system text and the last block of each of the last two messages.
void add_cache_control(json::ordered_json& body);

// False for the few models that refuse a temperature.
bool accepts_temperature(std::string_view model);

}  // namespace trelvin::provider
