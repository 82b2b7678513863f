// The agent's session updates, one at a time in the agent's order: what each
// changes of the tab (reply, calls, edits, transcript, sub-agents, tasks,
// background tasks, channel answer) and which "agent-event" it sends.
#include <variant>

#include "sessions/acp_host.hpp"
#include "util/chars.hpp"
#include "util/diff.hpp"

namespace trelvin::app::sessions {

namespace asio = boost::asio;

namespace {

// A file change against a large file is shown with a bounded search.
constexpr std::size_t kMaxDiffCost = 20000;

// The first bytes of a tool's text, never splitting a character.
std::string stored_text(std::string_view text) {
    return std::string(text.substr(0, util::floor_char_boundary(text, kStoredToolBytes)));
}

// A call's input as stored with the reply; one too large to keep is named
// by its size only.
json::ordered_json stored_input(const json::ordered_json& input) {
    const std::string text = input.dump();
    if (text.size() <= kStoredToolBytes) return input;
    json::ordered_json out = json::ordered_json::object();
    out["left_out"] = std::to_string(text.size()) + " bytes of input";
    return out;
}

// A result's view as stored with the reply: an edit's file and diff, what
// its row draws; one too large is left out and the row shows the output.
json::ordered_json stored_view(const std::optional<json::ordered_json>& data) {
    if (!data || !data->is_object()) return nullptr;
    const auto path = data->find("path");
    const auto diff = data->find("diff");
    if (path == data->end() || diff == data->end() || !path->is_string() || !diff->is_string())
        return nullptr;
    const auto& path_text = path->get_ref<const std::string&>();
    const auto& diff_text = diff->get_ref<const std::string&>();
    if (path_text.size() + diff_text.size() > kStoredViewBytes) return nullptr;
    json::ordered_json view = json::ordered_json::object();
    view["path"] = path_text;
    view["diff"] = diff_text;
    return view;
}

// The neighbour stays alive while the detached task runs.
asio::awaitable<void> finish_unprompted(std::shared_ptr<HostNeighbours> neighbours, std::string tab) {
    co_await neighbours->finish_unprompted_answer(std::move(tab));
}

asio::awaitable<void> post_answer(std::shared_ptr<HostNeighbours> neighbours, std::string tab,
                                  ChannelAnswer answer) {
    co_await neighbours->post_turn_answer_to_channel(std::move(tab), std::move(answer));
}

TaskStatus plan_status(std::string_view status) {
    if (status == "in_progress") return TaskStatus::InProgress;
    if (status == "completed") return TaskStatus::Completed;
    return TaskStatus::Pending;
}

}  // namespace

json::ordered_json edit_record_json(const util::Diff& edit) {
    json::ordered_json out = json::ordered_json::object();
    out["path"] = edit.path;
    out["diff"] = util::diff_texts(edit, kMaxDiffCost);
    out["before"] = edit.old_text;
    return out;
}

void TabHost::send(AgentEvent event) const {
    if (app_->agent_events) app_->agent_events->send_agent_event(tab_, std::move(event));
}

asio::awaitable<void> TabHost::on_session_update(acp::SessionUpdate update, calls::CallContext) {
    // A stored session being loaded replays its old conversation: none of it is new.
    if (replaying()) co_return;
    if (auto* piece = std::get_if<acp::AgentMessageChunk>(&update)) {
        {
            std::lock_guard lock(reply_->mutex);
            reply_->text += piece->text;
        }
        send(agent_event::TextDelta{std::move(piece->text)});
    } else if (auto* thought = std::get_if<acp::AgentThoughtChunk>(&update)) {
        keep_thought(thought->text);
        send(agent_event::ThinkingDelta{std::move(thought->text)});
    } else if (auto* call = std::get_if<acp::ToolCall>(&update)) {
        co_await on_tool_call(std::move(*call));
    } else if (auto* result = std::get_if<acp::ToolResult>(&update)) {
        co_await on_tool_result(std::move(*result));
    } else if (auto* plan_text = std::get_if<acp::PlanText>(&update)) {
        send(agent_event::TextDelta{"\n\n**Plan**\n" + plan_text->text + "\n\n"});
    } else if (auto* plan = std::get_if<acp::Plan>(&update)) {
        std::vector<std::pair<std::string, TaskStatus>> entries;
        for (const acp::PlanEntry& e : plan->entries) entries.emplace_back(e.content, plan_status(e.status));
        if (tasks_) tasks_->replace_tab_tasks(tab_, entries);
    } else if (auto* spawned = std::get_if<acp::AsyncTaskSpawned>(&update)) {
        if (app_->hosted_agents)
            app_->hosted_agents->record(
                {spawned->task_id, tab_, spawned->description, spawned->output_file_path, 0});
    } else if (auto* ended = std::get_if<acp::AsyncTaskEnded>(&update)) {
        if (app_->hosted_agents) app_->hosted_agents->forget_task(tab_, ended->task_id);
    } else if (auto* usage = std::get_if<acp::UsageUpdate>(&update)) {
        co_await on_usage(*usage);
    }
}

// Reasoning is kept with the reply where it came, so a conversation shown
// again has its Thinking folds; pieces in a row make one.
void TabHost::keep_thought(std::string_view piece) {
    std::size_t reply_length = 0;
    {
        std::lock_guard lock(reply_->mutex);
        reply_length = reply_->text.size();
    }
    std::lock_guard lock(calls_->mutex);
    const std::size_t room = kStoredThinkingBytes - calls_->thought_bytes;
    const std::string_view kept = piece.substr(0, util::floor_char_boundary(piece, room));
    if (kept.empty()) return;
    auto& thoughts = calls_->thoughts;
    if (!thoughts.empty() && thoughts.back().at == reply_length &&
        thoughts.back().calls == calls_->stored.size())
        thoughts.back().text += kept;
    else if (thoughts.size() < kStoredCalls)
        thoughts.push_back({reply_length, calls_->stored.size(), std::string(kept)});
    else
        return;
    calls_->thought_bytes += kept.size();
}

asio::awaitable<void> TabHost::on_tool_call(acp::ToolCall call) {
    json::ordered_json input = call.raw_input ? std::move(*call.raw_input) : json::ordered_json();
    if (subagents_) {
        if (call.parent_id)
            subagents_->count_subagent_step(tab_, *call.parent_id, call.title);
        else if (call.title == "read_agent")
            subagents_->link_subagent_read(tab_, call.tool_call_id, input);
        else
            subagents_->start_subagent(tab_, call.tool_call_id, call.title, input);
    }
    if (call.diff) {
        auto record = edit_record_json(*call.diff);
        std::lock_guard lock(edits_mutex_);
        edits_.insert_or_assign(call.tool_call_id, std::move(record));
    }
    std::size_t reply_length = 0;
    {
        std::lock_guard lock(reply_->mutex);
        reply_length = reply_->text.size();
    }
    {
        std::lock_guard lock(calls_->mutex);
        calls_->ids.insert(call.tool_call_id);
        if (calls_->stored.size() < kStoredCalls)
            calls_->stored.push_back(
                {reply_length, {call.tool_call_id, call.title, stored_input(input)}, {}});
    }
    app_->neighbours->mark_channel_answer_start(tab_, reply_length);
    if (auto tab = co_await host_session())
        tab->transcript.note_tool_call(call.tool_call_id, call.title, &input);
    send(agent_event::ToolCall{std::move(call.tool_call_id), std::move(call.title), std::move(input),
                               std::move(call.kind)});
}

asio::awaitable<void> TabHost::on_tool_result(acp::ToolResult result) {
    // A call first heard of finished is started first, so its row, its
    // transcript entry and its stored use have its name.
    bool known = false;
    {
        std::lock_guard lock(calls_->mutex);
        known = calls_->ids.contains(result.tool_call_id);
    }
    if (!known && result.call) co_await on_tool_call(*result.call);
    std::string name;
    {
        std::lock_guard lock(calls_->mutex);
        for (const StoredCall& stored : calls_->stored)
            if (stored.use.id == result.tool_call_id) name = stored.use.name;
    }
    if (name.empty() && result.call) name = result.call->title;
    if (subagents_) subagents_->settle_subagent_call(tab_, result.tool_call_id, result.status, result.output);
    std::optional<json::ordered_json> data;
    if (result.diff) data = edit_record_json(*result.diff);
    {
        // The record is taken either way: a finished call's edit is done with.
        std::lock_guard lock(edits_mutex_);
        auto it = edits_.find(result.tool_call_id);
        if (it != edits_.end()) {
            if (!data) data = std::move(it->second);
            edits_.erase(it);
        }
    }
    if (auto tab = co_await host_session())
        tab->transcript.update(result.tool_call_id, result.status, result.output, data ? &*data : nullptr);
    const bool failed = result.status == "failed";
    {
        std::lock_guard lock(calls_->mutex);
        for (StoredCall& stored : calls_->stored)
            if (stored.use.id == result.tool_call_id)
                stored.result = provider::ToolResult{result.tool_call_id, stored_text(result.output), failed,
                                                     stored_view(data)};
    }
    send(agent_event::ToolResult{std::move(result.tool_call_id),
                                 std::move(name),
                                 std::move(result.output),
                                 failed,
                                 std::move(data),
                                 {}});
}

asio::awaitable<void> TabHost::on_usage(acp::UsageUpdate usage) {
    if (usage.size != 0) send(agent_event::Context{usage.used, usage.size});
    if (!usage.has_cost) co_return;
    send(agent_event::Answered{});
    auto tab = co_await host_session();
    auto neighbours = app_->neighbours;
    if (usage.other_origin) {
        // An answer no prompt of the person started is finished like a turn.
        if (tab) app_->runtime->spawn(finish_unprompted(neighbours, tab_));
        co_return;
    }
    std::string reply;
    {
        std::lock_guard lock(reply_->mutex);
        reply = reply_->text;
    }
    auto answer = neighbours->take_channel_answer(tab_, reply);
    if (!answer || !tab) co_return;
    {
        std::lock_guard lock(tab->gate_mutex);
        tab->gate.exclusive = false;
    }
    // Prompts waiting for admission look again.
    tab->gate_changed.notify_all();
    app_->runtime->spawn(post_answer(neighbours, tab_, std::move(*answer)));
}

}  // namespace trelvin::app::sessions
