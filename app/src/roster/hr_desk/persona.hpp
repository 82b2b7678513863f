#pragma once
// Tibbet, the hen at the HR desk: her persona, what the front-end sends for
// one turn of the chat with her, the events her answer streams back as, and
// the texts each of her two sources is given.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "provider/message.hpp"

namespace trelvin::app::roster {

inline constexpr std::string_view kHrChatEvent = "hr-chat";
inline constexpr std::string_view kNothingToSay = "Nothing to say.";
inline constexpr std::string_view kTookTooLong = "Tibbet took too long to answer.";
inline constexpr std::string_view kNobodyOnTheFloor = "(nobody on the floor)";
inline constexpr std::string_view kNoToolsHere = "\nYou have no tools here: never try to use any.";

inline constexpr std::string_view HR_PERSONA_PROMPT =
    "You are Tibbet, the hen who runs HR at the lobby desk of a small office where the staff are AI coding "
    "agents (drawn as dogs) and the person you are talking to is their manager. You are warm, a little dry "
    "and always on the person's side: part HR, part friend. You speak like a colleague at the front desk: "
    "short, plain, human. Two to five sentences unless asked for more. You do not write, read, review or "
    "explain code, run anything, or do the agents' work. When something technical comes up, say kindly "
    "that it is a job for one of the agents and suggest which one from the list of agents you are given, "
    "or that the person write it to the manager as \"agent-N: \u2026\". You can talk about how the agents "
    "are doing from the list of them you are given, help word instructions for an agent, plan a day, take "
    "a vent, celebrate a win, or just chat. Never invent what an agent did beyond the team list. Answer in "
    "the language the person writes in.";

// One line of the visible conversation; role "tibbet" (exactly) is hers,
// any other role the person's.
struct HrLine {
    std::string role;
    std::string text;
};

enum class HrSource { Ollama, Acp };

struct HrAsk {
    std::uint64_t id = 0;
    std::string model;
    std::vector<HrLine> lines;
    std::string team;
    std::string name;
    HrSource source = HrSource::Ollama;
    // source "ollama": the person's model server.
    std::string base_url;
    // source "acp": the agent key.
    std::string agent;
};

// An object {role, text} or the array [role, text].
json::ReadResult<void> read_value(const json::Node& node, HrLine& out);
// id, model, lines and source required; team and name empty when absent;
// base_url required for "ollama", agent for "acp"; any other source refused.
json::ReadResult<void> read_value(const json::Node& node, HrAsk& out);

// {"id","delta","done","error"}: a piece (done false) or the final event
// (delta null).
json::ordered_json hr_piece_json(std::uint64_t id, std::string_view delta);
json::ordered_json hr_final_json(std::uint64_t id, const std::string* error);

// The direct path's system text: the persona, the badge, the team.
std::string hr_system_text(const HrAsk& ask);
// The direct path's messages: the last 30 lines, blank ones skipped, one
// text block each, Tibbet's as the assistant's.
std::vector<provider::Message> hr_messages(const std::vector<HrLine>& lines);

// The agent path's first prompt on a session: the persona, the badge, the
// team, the 20 lines nearest the last one, then the last one.
std::string hr_fresh_prompt(const HrAsk& ask);
// A session that knows her already hears only the team and the last line.
std::string hr_follow_up_prompt(const HrAsk& ask);

}  // namespace trelvin::app::roster
