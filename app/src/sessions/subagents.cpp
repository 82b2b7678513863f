/*
 * Follows sub-agent runs through the tool calls of a tab. ids_ maps a tab and call id to a run id:
 * start_subagent fills it, and counting steps, linking reads and settling calls look runs up
 * through it. list_ holds the records and cancels_ a token for each run that has not finished.
 * finish_subagent is the common end for settled calls and stopped tabs. Each mutex is released
 * before the next is taken or an event is sent, because the methods call one another and
 * std::mutex can't be locked twice by one thread.
 */
#include "sessions/subagents.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "sessions/manager.hpp"

namespace trelvin::app::sessions {

namespace {

constexpr std::string_view kAgentIdMark = "agent_id: ";

// The id a background run reports: from the first "agent_id: " the longest
// run of letters, digits and "-" (letters and digits in Unicode's sense).
std::string reported_agent_id(std::string_view output) {
    auto at = output.find(kAgentIdMark);
    if (at == std::string_view::npos) return {};
    std::string_view rest = output.substr(at + kAgentIdMark.size());
    // Text from a second mark on is cut off first. In "agent_id: a1agent_id: b2" the scan would
    // otherwise take "a1agent", as "_" is what stops it; with the cut the result is "a1".
    auto next = rest.find(kAgentIdMark);
    if (next != std::string_view::npos) rest = rest.substr(0, next);
    std::size_t i = 0;
    while (i < rest.size()) {
        std::size_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves i past the character it reads and sets c negative on malformed UTF-8, so i
        // goes back to start to leave the rejected character out. "agent_id: ag-7, ok" gives
        // "ag-7".
        U8_NEXT(rest.data(), i, static_cast<std::int32_t>(rest.size()), c);
        if (c < 0 || !(c == '-' || u_isalnum(c))) {
            i = start;
            break;
        }
    }
    return std::string(rest.substr(0, i));
}

SubagentState settled_state(std::string_view status) {
    if (status == "completed") return SubagentState::Done;
    if (status == "cancelled") return SubagentState::Stopped;
    // Any status other than the two known words counts as a failure.
    return SubagentState::Failed;
}

}  // namespace

std::string_view subagent_state_word(SubagentState state) {
    switch (state) {
        case SubagentState::Running:
            return "running";
        case SubagentState::Done:
            return "done";
        case SubagentState::Failed:
            return "failed";
        case SubagentState::Stopped:
            return "stopped";
    }
    // Reached only by a value outside the enum; the cases above return for each named state.
    return "running";
}

json::ordered_json subagent_json(const Subagent& run) {
    json::ordered_json out = json::ordered_json::object();
    out["id"] = run.id;
    out["session"] = run.session;
    out["title"] = run.title;
    out["task"] = run.task;
    out["model"] = run.model;
    out["state"] = subagent_state_word(run.state);
    out["steps"] = run.steps;
    out["activity"] = run.activity;
    out["tokens_in"] = run.tokens_in;
    out["tokens_out"] = run.tokens_out;
    out["started_ms"] = run.started_ms;
    out["finished_ms"] = json::or_null(run.finished_ms);
    out["output"] = run.output;
    out["background"] = run.background;
    return out;
}

std::optional<std::string> json_str(const json::ordered_json& object, std::string_view key) {
    // A missing key, a null and a number all come back as none, so callers can chain value_or
    // without checking the type.
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The zero byte keeps the two parts apart: tab "a" with id "bc" and tab "ab" with id "c" would
// otherwise both give "abc".
std::string Subagents::link_key(std::string_view tab, std::string_view id) {
    std::string key(tab);
    key.push_back('\0');
    key.append(id);
    return key;
}

// Hands out a copy of the run id, so callers can go on to take the list lock after this one is
// released.
std::optional<std::string> Subagents::linked(const std::string& key) const {
    std::lock_guard lock(ids_mutex_);
    auto it = ids_.find(key);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
}

void Subagents::start_subagent(const std::string& tab, const std::string& call_id, const std::string& name,
                               const json::ordered_json& input) {
    auto type = json_str(input, "subagent_type");
    auto description = json_str(input, "description");
    auto prompt = json_str(input, "prompt");
    // A call delegates when it names a subagent_type or carries both a description and a prompt. A
    // description alone is an ordinary tool call and leaves no record.
    if (!type && !(description && prompt)) return;
    const std::string key = link_key(tab, call_id);
    // A call id already linked in this tab keeps its first run, so a repeated report adds no
    // second record.
    if (linked(key)) return;

    Subagent run;
    run.title = description.value_or(name);
    // Despite its name, this field gets the sub-agent type: subagent_type, else agent_type, else
    // the word "subagent".
    run.model = type ? *type : json_str(input, "agent_type").value_or("subagent");
    run.task = prompt.value_or("");
    // fetch_add returns the value before the increment, so the first run is "sa_1".
    run.id = "sa_" + std::to_string(next_.fetch_add(1));
    run.session = tab;
    run.activity = "starting";
    run.started_ms = now_ms();
    // Copied before run is moved into the list; the token, the background flag and the link below
    // still need the id.
    const std::string id = run.id;
    {
        std::lock_guard lock(list_mutex_);
        list_.push_back(std::move(run));
    }
    {
        std::lock_guard lock(cancels_mutex_);
        cancels_.emplace_back(id, std::make_shared<CancelToken>());
    }
    emit_subagent_event();
    auto background = input.is_object() ? input.find("run_in_background") : input.end();
    // Only a JSON true counts for run_in_background, not the string "true"; a mode of "background"
    // is enough by itself.
    const bool in_background =
        (background != input.end() && background->is_boolean() && background->get<bool>()) ||
        json_str(input, "mode") == "background";
    if (in_background) {
        std::lock_guard lock(list_mutex_);
        // The record is searched for again by id, because the list was unlocked in between and may
        // have changed.
        for (Subagent& r : list_)
            if (r.id == id) {
                r.background = true;
                break;
            }
    }
    std::lock_guard lock(ids_mutex_);
    // From here on the call's id leads to the run, both for steps that name it as parent and for
    // its own result.
    ids_.emplace(key, id);
}

void Subagents::count_subagent_step(const std::string& tab, const std::string& parent_id,
                                    const std::string& name) {
    // A parent that is no known run in this tab is ignored without an event.
    auto id = linked(link_key(tab, parent_id));
    if (!id) return;
    {
        std::lock_guard lock(list_mutex_);
        for (Subagent& r : list_)
            if (r.id == *id) {
                ++r.steps;
                r.activity = name;
                break;
            }
    }
    emit_subagent_event();
}

void Subagents::link_subagent_read(const std::string& tab, const std::string& call_id,
                                   const json::ordered_json& input) {
    auto agent_id = json_str(input, "agent_id");
    if (!agent_id) return;
    // agent_id is looked up as a link of its own, which settle_subagent_call stores when a
    // background run reports it. The read call's id then points to the same run, so the result of
    // the read can settle that run.
    auto id = linked(link_key(tab, *agent_id));
    if (!id) return;
    std::lock_guard lock(ids_mutex_);
    ids_.insert_or_assign(link_key(tab, call_id), *id);
}

void Subagents::settle_subagent_call(const std::string& tab, const std::string& call_id,
                                     const std::string& status, const std::string& output) {
    const std::string key = link_key(tab, call_id);
    auto id = linked(key);
    if (!id) return;
    if (status == "completed") {
        // For a background run, a completed call means only that the call returned. The run counts
        // as over only when the output says "status: idle" or "status: completed"; otherwise it
        // stays Running.
        const bool idle = output.find("status: idle") != std::string::npos ||
                          output.find("status: completed") != std::string::npos;
        bool background = false;
        if (!idle) {
            std::lock_guard lock(list_mutex_);
            for (Subagent& r : list_)
                if (r.id == *id && r.background) {
                    r.activity = "working in the background";
                    background = true;
                    break;
                }
        }
        if (background) {
            // The run goes on inside the agent; a later read_agent call names it by this id.
            if (output.find(kAgentIdMark) != std::string::npos) {
                std::lock_guard lock(ids_mutex_);
                // The agent's own id becomes one more link to the run. This call's link stays too,
                // as the return below comes before the erase.
                ids_.insert_or_assign(link_key(tab, reported_agent_id(output)), *id);
            }
            emit_subagent_event();
            return;
        }
    }
    {
        std::lock_guard lock(ids_mutex_);
        // Only the link of this call goes; a link stored under the agent's own id is kept.
        ids_.erase(key);
    }
    finish_subagent(*id, settled_state(status), output);
}

void Subagents::finish_subagent(const std::string& id, SubagentState state, std::string output) {
    {
        std::lock_guard lock(list_mutex_);
        for (Subagent& r : list_) {
            if (r.id != id) continue;
            r.state = state;
            r.output = std::move(output);
            r.finished_ms = now_ms();
            // The activity of an ended run is its state word, "failed" or "stopped", except that
            // Done reads "finished" and not "done".
            if (state != SubagentState::Running) r.activity = std::string(subagent_state_word(state));
            if (state == SubagentState::Done) r.activity = "finished";
            break;
        }
    }
    {
        std::lock_guard lock(cancels_mutex_);
        // With the token dropped, cancel_token returns null for this run and cancel_subagents can
        // no longer reach it.
        std::erase_if(cancels_, [&](const auto& pair) { return pair.first == id; });
    }
    emit_subagent_event();
}

void Subagents::cancel_subagents(const std::string& tab) {
    // Ids are gathered first, so the list lock is free before cancel_token takes the lock of the
    // tokens.
    std::vector<std::string> ids;
    {
        std::lock_guard lock(list_mutex_);
        for (const Subagent& r : list_)
            if (r.session == tab && r.state == SubagentState::Running) ids.push_back(r.id);
    }
    for (const std::string& id : ids)
        if (auto token = cancel_token(id)) token->cancel();
}

void Subagents::stop_subagents(const std::string& tab, bool stopping) {
    std::vector<std::pair<std::string, bool>> running;
    {
        // The running runs are copied out because finish_subagent locks list_mutex_ itself;
        // calling it inside this block would deadlock.
        std::lock_guard lock(list_mutex_);
        for (const Subagent& r : list_)
            if (r.session == tab && r.state == SubagentState::Running)
                running.emplace_back(r.id, r.background);
    }
    for (const auto& [id, background] : running)
        finish_subagent(id, background && !stopping ? SubagentState::Done : SubagentState::Stopped, {});
}

void Subagents::emit_subagent_event() const {
    // Without a sink the records still change, but nothing is sent.
    if (events_) events_->emit(std::string(kSubagentEvent), nullptr);
}

std::vector<Subagent> Subagents::list() const {
    std::lock_guard lock(list_mutex_);
    return list_;
}

void Subagents::clear_ended() {
    {
        std::lock_guard lock(list_mutex_);
        // Links in ids_ are left alone, so a link can outlive its record; the look-ups by run id
        // then find nothing to change.
        std::erase_if(list_, [](const Subagent& r) { return r.state != SubagentState::Running; });
    }
    emit_subagent_event();
}

// The caller shares ownership, so a token it holds stays valid even if the run finishes meanwhile.
std::shared_ptr<CancelToken> Subagents::cancel_token(const std::string& id) const {
    std::lock_guard lock(cancels_mutex_);
    for (const auto& [run, token] : cancels_)
        if (run == id) return token;
    return nullptr;
}

}  // namespace trelvin::app::sessions
