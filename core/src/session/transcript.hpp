#pragma once
// A conversation as plain text, one line per content block, as a one-shot
// summary prompt reads it.
#include <span>
#include <string>

#include "provider/message.hpp"

namespace trelvin::session {

// "User: …" / "Assistant: …" for text (at most 2000 characters), "Label →
// tool(input)" for tool calls (input at most 200), "  result: …" for tool
// results (at most 300), "Label: [attached an image]" for images; shortened
// parts end in "…".
std::string transcript_text(std::span<const provider::Message> messages);

}  // namespace trelvin::session
