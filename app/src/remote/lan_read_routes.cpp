#include "remote/lan_read_routes.hpp"

#include <string>

#include "approvals/request.hpp"
#include "json/writer.hpp"
#include "remote/lan_token.hpp"
#include "sessions/hosted_agent.hpp"
#include "sessions/tab_status.hpp"
#include "util/text.hpp"

namespace trelvin::app::remote {

using json::ordered_json;

ordered_json remote_tab_from_info(sessions::TabInfo info) {
    ordered_json tab = ordered_json::object();
    tab["id"] = std::move(info.id);
    tab["title"] = std::move(info.title);
    tab["status"] = std::string(sessions::status_word(info.status));
    tab["space"] = std::move(info.folder);
    tab["group"] = std::move(info.group);
    tab["agent_name"] = std::move(info.agent_name);
    tab["agent"] = info.acp_agent ? std::move(*info.acp_agent) : std::string("claude");
    tab["waiting_on"] = info.waiting_on ? ordered_json(std::move(*info.waiting_on)) : ordered_json(nullptr);
    return tab;
}

ordered_json transcript_entry_json(const sessions::TranscriptEntry& entry) {
    ordered_json out = ordered_json::object();
    out["role"] = std::string(sessions::role_word(entry.role));
    out["text"] = entry.text;
    if (entry.tool) {
        const auto& call = *entry.tool;
        ordered_json tool = ordered_json::object();
        tool["name"] = call.title;
        tool["input"] = call.input;
        tool["status"] = call.status ? ordered_json(*call.status) : ordered_json(nullptr);
        tool["content"] = call.output;
        tool["path"] = call.path ? ordered_json(*call.path) : ordered_json(nullptr);
        tool["add"] = call.added;
        tool["del"] = call.removed;
        out["tool"] = std::move(tool);
    }
    return out;
}

namespace {

std::string compact(const ordered_json& value) {
    auto text = json::write_compact(value);
    return text ? std::move(*text) : std::string("null");
}

std::string left_out_entry(std::size_t n) {
    ordered_json note = ordered_json::object();
    note["role"] = "agent";
    note["text"] = std::to_string(n) + " earlier entries left out.";
    return compact(note);
}

}  // namespace

std::string transcript_text(const std::vector<ordered_json>& entries, std::optional<std::size_t> budget) {
    std::vector<std::string> texts;
    texts.reserve(entries.size());
    std::size_t total = 2;
    for (const auto& entry : entries) {
        texts.push_back(compact(entry));
        total += texts.back().size() + (texts.size() > 1 ? 1 : 0);
    }
    auto join = [&](std::size_t from, const std::string* first) {
        std::string out = "[";
        if (first) out += *first;
        for (std::size_t i = from; i < texts.size(); ++i) {
            if (out.size() > 1) out += ',';
            out += texts[i];
        }
        out += ']';
        return out;
    };
    if (!budget || total <= *budget) return join(0, nullptr);
    // The note's count can only shrink as entries are kept, so its longest
    // form bounds what is left for them.
    const std::size_t room_note = left_out_entry(texts.size()).size();
    std::size_t used = 2 + room_note;
    std::size_t from = texts.size();
    while (from > 0 && used + 1 + texts[from - 1].size() <= *budget) {
        used += 1 + texts[from - 1].size();
        --from;
    }
    const std::string note = left_out_entry(from);
    return join(from, &note);
}

boost::asio::awaitable<LanResponse> serve_lan_state(const LanState& state, unsigned version) {
    ordered_json answer = ordered_json::object();
    ordered_json tabs = ordered_json::array();
    for (auto& info : co_await sessions::list_tab_infos(*state.sessions))
        tabs.push_back(remote_tab_from_info(std::move(info)));
    answer["sessions"] = std::move(tabs);
    if (auto manager = co_await sessions::manager_tab(*state.sessions))
        answer["manager"] = remote_tab_from_info(co_await sessions::tab_info(*state.sessions, *manager));
    else
        answer["manager"] = nullptr;
    auto jobs = state.mirror ? state.mirror->remote_state() : std::nullopt;
    answer["jobs"] = jobs ? std::move(*jobs) : ordered_json(nullptr);
    ordered_json held = ordered_json::array();
    for (const auto& request : approvals::approvals_for_person(*state.approvals))
        held.push_back(approvals::request_json(request));
    answer["approvals"] = std::move(held);
    ordered_json questions = ordered_json::array();
    for (const auto& question : approvals::pending_questions(*state.questions))
        questions.push_back(approvals::question_json(question));
    answer["questions"] = std::move(questions);
    ordered_json tasks = ordered_json::array();
    for (const auto& task : state.tasks->list_tasks()) tasks.push_back(sessions::task_json(task));
    answer["tasks"] = std::move(tasks);
    co_return json_response(version, compact(answer));
}

boost::asio::awaitable<LanResponse> serve_lan_transcript(const LanState& state, std::string_view query,
                                                         unsigned version,
                                                         std::optional<std::size_t> budget) {
    auto tab = co_await sessions::find_session(*state.sessions, query_value(query, "s"));
    if (!tab) co_return text_response(version, 404, "no");
    std::vector<ordered_json> entries;
    for (const auto& entry : tab->transcript.entries()) entries.push_back(transcript_entry_json(entry));
    bool working = false;
    {
        auto live = co_await tab->state.read();
        working = live->status == sessions::TabStatus::Working;
    }
    if (working) {
        std::string reply;
        {
            auto hosted = co_await tab->hosted.read();
            if (*hosted && (*hosted)->reply) {
                std::lock_guard lock((*hosted)->reply->mutex);
                reply = (*hosted)->reply->text;
            }
        }
        auto trimmed = util::trim(reply);
        if (!trimmed.empty()) {
            ordered_json extra = ordered_json::object();
            extra["role"] = "agent";
            extra["text"] = std::string(trimmed);
            entries.push_back(std::move(extra));
        }
    }
    co_return json_response(version, transcript_text(entries, budget));
}

}  // namespace trelvin::app::remote
