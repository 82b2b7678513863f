/*
 * Turns the front-end's JSON for one turn into an HrAsk, and an HrAsk into the texts a model is
 * given. The direct path takes hr_system_text plus hr_messages, since its server is sent the
 * conversation anew each turn. The agent path takes hr_fresh_prompt once and hr_follow_up_prompt
 * afterwards, since its session remembers. The two event builders give pieces and final events the
 * same four keys.
 */
#include "roster/hr_desk/persona.hpp"

#include <algorithm>
#include <array>

#include "util/text.hpp"

namespace trelvin::app::roster {
namespace {

constexpr std::size_t kDirectLines = 30;
constexpr std::size_t kEarlierLines = 20;
// The order matters: read_value for HrAsk takes index 0 as Ollama and any other index as Acp.
constexpr std::array<std::string_view, 2> kSources = {"ollama", "acp"};

bool is_tibbet(const HrLine& line) { return line.role == "tibbet"; }

std::string team_text(const HrAsk& ask) {
    const std::string_view team = util::trim(ask.team);
    return team.empty() ? std::string(kNobodyOnTheFloor) : std::string(team);
}

// The view points into `ask` and is valid only as long as its lines are.
std::string_view last_text(const HrAsk& ask) {
    return ask.lines.empty() ? std::string_view() : std::string_view(ask.lines.back().text);
}

}  // namespace

json::ReadResult<void> read_value(const json::Node& node, HrLine& out) {
    return json::read_record(node, "struct HrLine",
                             {json::required("role", out.role), json::required("text", out.text)});
}

json::ReadResult<void> read_value(const json::Node& node, HrAsk& out) {
    // Its source's keys sit beside the others, so it is read from a map only.
    if (!node->is_object()) return std::unexpected(node.invalid_type("struct HrAsk"));
    std::size_t source = 0;
    auto read_source = [&source](const json::Node& n) -> json::ReadResult<void> {
        auto word = json::read_word(n, kSources);
        if (!word) return std::unexpected(word.error());
        source = *word;
        return {};
    };
    // The keys both sources share come first, because only after "source" is known can the second
    // read decide which further key is required. An "acp" ask without base_url is therefore
    // accepted.
    auto common = json::read_record(
        node, "struct HrAsk",
        {json::required("id", out.id), json::required("model", out.model), json::required("lines", out.lines),
         json::optional("team", out.team), json::optional("name", out.name),
         json::field_with("source", json::Presence::Required, read_source)});
    if (!common) return common;
    out.source = source == 0 ? HrSource::Ollama : HrSource::Acp;
    if (out.source == HrSource::Ollama)
        return json::read_record(node, "struct HrAsk", {json::required("base_url", out.base_url)});
    return json::read_record(node, "struct HrAsk", {json::required("agent", out.agent)});
}

json::ordered_json hr_piece_json(std::uint64_t id, std::string_view delta) {
    json::ordered_json event = json::ordered_json::object();
    event["id"] = id;
    event["delta"] = std::string(delta);
    event["done"] = false;
    event["error"] = nullptr;
    return event;
}

json::ordered_json hr_final_json(std::uint64_t id, const std::string* error) {
    json::ordered_json event = json::ordered_json::object();
    event["id"] = id;
    event["delta"] = nullptr;
    event["done"] = true;
    // A null pointer means the turn ended well and gives a JSON null; otherwise the text is copied
    // into the event.
    event["error"] = error ? json::ordered_json(*error) : json::ordered_json(nullptr);
    return event;
}

std::string hr_system_text(const HrAsk& ask) {
    std::string text(HR_PERSONA_PROMPT);
    const std::string_view name = util::trim(ask.name);
    if (!name.empty()) {
        text += "\n\nThe person's name on their badge is ";
        text += name;
        text += '.';
    }
    text += "\n\nThe team right now:\n";
    text += team_text(ask);
    return text;
}

std::vector<provider::Message> hr_messages(const std::vector<HrLine>& lines) {
    std::vector<provider::Message> out;
    // With 35 lines this starts at index 5 and covers 5 to 34. Blank lines are skipped after the
    // cut, so they use up places and fewer than 30 messages may come out; all blank gives an empty
    // list, which run_direct refuses.
    const std::size_t from = lines.size() > kDirectLines ? lines.size() - kDirectLines : 0;
    for (std::size_t i = from; i < lines.size(); ++i) {
        const HrLine& line = lines[i];
        if (util::trim(line.text).empty()) continue;
        provider::Message message;
        message.role = is_tibbet(line) ? provider::Role::Assistant : provider::Role::User;
        // Only the blank test trims; the text goes out as it was written.
        message.content.push_back(provider::Text{line.text});
        out.push_back(std::move(message));
    }
    return out;
}

std::string hr_fresh_prompt(const HrAsk& ask) {
    std::string conversation;
    if (ask.lines.size() > 1) {
        const std::size_t earlier = ask.lines.size() - 1;
        const std::size_t from = earlier > kEarlierLines ? earlier - kEarlierLines : 0;
        conversation = "Your conversation so far:\n";
        for (std::size_t i = from; i < earlier; ++i) {
            if (i > from) conversation += '\n';
            conversation += is_tibbet(ask.lines[i]) ? "Tibbet" : "Them";
            conversation += ": ";
            conversation += ask.lines[i].text;
        }
        // Added only when there are earlier lines, so a first line follows the team text with no
        // empty heading.
        conversation += "\n\n";
    }
    std::string prompt(HR_PERSONA_PROMPT);
    prompt += kNoToolsHere;
    const std::string_view name = util::trim(ask.name);
    if (!name.empty()) {
        prompt += "\nTheir badge says ";
        prompt += name;
        prompt += '.';
    }
    prompt += "\n\nThe team right now:\n";
    prompt += team_text(ask);
    prompt += "\n\n";
    prompt += conversation;
    prompt += "They say: ";
    prompt += last_text(ask);
    return prompt;
}

std::string hr_follow_up_prompt(const HrAsk& ask) {
    // The team is sent again each turn because it can change while the session lives; the persona
    // and the earlier lines are not.
    std::string prompt = "(The team right now:\n";
    prompt += team_text(ask);
    prompt += ")\n\n";
    prompt += last_text(ask);
    return prompt;
}

}  // namespace trelvin::app::roster
