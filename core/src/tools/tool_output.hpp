#pragma once
// What one agent tool call answers. A call never fails as such: a failure is
// an output with `is_error` set, whose text the agent reads.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "provider/message.hpp"

namespace trelvin::tools {

// One image of a message (the model conversation's record).
using provider::ImageSource;

// How much a tool kept from the agent by cutting its answer, in the tool's
// own unit (characters, rows).
struct Saving {
    std::optional<std::uint64_t> before{};
    std::uint64_t after = 0;
    bool operator==(const Saving&) const = default;
};

struct ToolOutput {
    std::optional<Saving> saving{};
    std::string text{};
    std::vector<ImageSource> images{};
    bool is_error = false;
    // A JSON value beside the text for the host (write_file and edit_file
    // give {"path", "diff", "before"}); agents read only the text.
    std::optional<json::ordered_json> structured{};
};

inline ToolOutput text_result(std::string text) {
    ToolOutput out;
    out.text = std::move(text);
    return out;
}

inline ToolOutput error_result(std::string text) {
    ToolOutput out;
    out.text = std::move(text);
    out.is_error = true;
    return out;
}

// Replaces the output's images with `images`.
inline ToolOutput set_result_blocks(ToolOutput output, std::vector<ImageSource> images) {
    output.images = std::move(images);
    return output;
}

}  // namespace trelvin::tools
