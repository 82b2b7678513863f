#include "sessions/acp_host.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "json/writer.hpp"
#include "tools/shell/policy.hpp"
#include "util/chars.hpp"
#include "util/diff.hpp"

namespace trelvin::app::sessions {

namespace asio = boost::asio;

namespace {

bool begins_with_allow(std::string_view kind) { return kind.starts_with("allow"); }

// The label: "title", else "name", when present; a value that is not a text gives "a tool".
std::string tool_label(const json::ordered_json& tool_call) {
    if (!tool_call.is_object()) return "a tool";
    for (const char* key : {"title", "name"}) {
        auto it = tool_call.find(key);
        if (it == tool_call.end()) continue;
        return it->is_string() ? it->get<std::string>() : "a tool";
    }
    return "a tool";
}

const json::ordered_json* raw_input(const json::ordered_json& tool_call) {
    if (!tool_call.is_object()) return nullptr;
    for (const char* key : {"rawInput", "input"}) {
        auto it = tool_call.find(key);
        if (it != tool_call.end()) return &*it;
    }
    return nullptr;
}

// The command line an agent asks to run itself: rawInput's "command", a text
// or its words joined by blanks.
std::optional<std::string> requested_command(const json::ordered_json& tool_call) {
    const auto* input = raw_input(tool_call);
    if (!input || !input->is_object()) return std::nullopt;
    auto it = input->find("command");
    if (it == input->end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (!it->is_array()) return std::nullopt;
    std::string line;
    for (const auto& word : *it) {
        if (!word.is_string()) continue;
        if (!line.empty()) line += ' ';
        line += word.get_ref<const std::string&>();
    }
    return line;
}

// An input names what it acts on the way the cards read it.
bool names_its_target(const json::ordered_json* input) {
    if (!input || !input->is_object()) return false;
    for (const char* key : {"command", "file_path", "path"})
        if (input->contains(key)) return true;
    return false;
}

std::string text_member(const json::ordered_json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The file change a tool call proposes, as the protocol describes it: its
// first diff, else (for an edit) its first location.
std::optional<util::Diff> proposed_edit(const json::ordered_json& tool_call) {
    if (auto content = tool_call.find("content"); content != tool_call.end() && content->is_array()) {
        for (const auto& item : *content) {
            if (!item.is_object() || text_member(item, "type") != "diff") continue;
            util::Diff diff{text_member(item, "path"), text_member(item, "oldText"),
                            text_member(item, "newText")};
            if (!diff.path.empty()) return diff;
        }
    }
    if (text_member(tool_call, "kind") != "edit") return std::nullopt;
    if (auto locations = tool_call.find("locations"); locations != tool_call.end() && locations->is_array()) {
        for (const auto& location : *locations) {
            if (!location.is_object()) continue;
            std::string path = text_member(location, "path");
            if (!path.empty()) return util::Diff{std::move(path), {}, {}};
        }
    }
    return std::nullopt;
}

// The input shown and described: the agent's own, or, for an edit whose
// input does not name its file, the file first, then the input's members,
// then the texts before and after (left out when too large to show).
std::string tool_input_text(const json::ordered_json& tool_call) {
    const json::ordered_json* input = raw_input(tool_call);
    std::optional<util::Diff> edit;
    if (!names_its_target(input) && (!input || input->is_null() || input->is_object()))
        edit = proposed_edit(tool_call);
    if (!edit) {
        if (!input) return {};
        auto text = json::write_pretty(*input);
        return text ? std::move(*text) : std::string();
    }
    json::ordered_json shown = json::ordered_json::object();
    shown["file_path"] = edit->path;
    if (input && input->is_object())
        for (const auto& [key, value] : input->items()) shown[key] = value;
    const bool has_texts = !edit->old_text.empty() || !edit->new_text.empty();
    if (has_texts && edit->old_text.size() <= kPreviewTextBytes &&
        edit->new_text.size() <= kPreviewTextBytes) {
        shown["oldText"] = edit->old_text;
        shown["newText"] = edit->new_text;
    }
    auto text = json::write_pretty(shown);
    return text ? std::move(*text) : std::string();
}

}  // namespace

TabHost::TabHost(std::shared_ptr<const HostApp> app, std::string tab, std::string agent,
                 std::shared_ptr<PermissionGate> approvals, std::optional<std::filesystem::path> folder,
                 std::shared_ptr<ReplyBuffer> reply, std::shared_ptr<CallSet> calls,
                 std::shared_ptr<TabTasks> tasks, std::shared_ptr<Subagents> subagents)
    : app_(std::move(app)),
      tab_(std::move(tab)),
      agent_(std::move(agent)),
      approvals_(std::move(approvals)),
      folder_(std::move(folder)),
      reply_(std::move(reply)),
      calls_(std::move(calls)),
      tasks_(std::move(tasks)),
      subagents_(std::move(subagents)) {}

std::shared_ptr<TabHost> new_acp_host(std::shared_ptr<const HostApp> app, std::string tab, std::string agent,
                                      std::shared_ptr<PermissionGate> approvals,
                                      std::optional<std::filesystem::path> folder,
                                      std::shared_ptr<ReplyBuffer> reply, std::shared_ptr<CallSet> calls,
                                      std::shared_ptr<TabTasks> tasks, std::shared_ptr<Subagents> subagents) {
    return std::make_shared<TabHost>(std::move(app), std::move(tab), std::move(agent), std::move(approvals),
                                     std::move(folder), std::move(reply), std::move(calls), std::move(tasks),
                                     std::move(subagents));
}

asio::awaitable<SessionPtr> TabHost::host_session() const {
    if (!app_->manager) co_return nullptr;
    co_return co_await find_session(*app_->manager, tab_);
}

asio::awaitable<bool> TabHost::is_reviewing_tab() const {
    auto tab = co_await host_session();
    if (!tab) co_return false;
    auto state = co_await tab->state.read();
    co_return state->reviews.has_value();
}

std::map<std::string, json::ordered_json> TabHost::edits() const {
    std::lock_guard lock(edits_mutex_);
    return edits_;
}

std::pair<std::string, std::string> permission_preview(const json::ordered_json& tool_call) {
    std::string label = tool_label(tool_call);
    std::string preview = label + "\n\n" + tool_input_text(tool_call);
    return {std::move(label), std::move(preview)};
}

PermissionChoice choose_permission_option(const std::vector<acp::PermissionOption>& options,
                                          std::optional<HoldOutcome> outcome) {
    auto first = [&](auto&& wanted) -> std::optional<std::string> {
        for (const auto& o : options)
            if (wanted(o.kind)) return o.option_id;
        return std::nullopt;
    };
    auto refusing = [](std::string_view kind) { return !begins_with_allow(kind); };
    // A stopped turn's request is answered "cancelled", whatever was offered.
    if (outcome && outcome->cancelled) return {};
    // The person picked one of the agent's own answers on the card.
    if (outcome && outcome->option &&
        std::ranges::any_of(options, [&](const auto& o) { return o.option_id == *outcome->option; }))
        return {outcome->option, false};
    if (!outcome || !outcome->approved) return {first(refusing), false};
    if (auto once = first([](std::string_view kind) { return kind == "allow_once"; })) return {once, false};
    // Without an allow-once option an approval from elsewhere than the desk
    // must not become a standing permission.
    if (outcome->once_only) return {};
    auto always = first([](std::string_view kind) { return begins_with_allow(kind); });
    return {always, always.has_value()};
}

// A call the agent asks about before it told of it gets its row now, so its
// end and the person's decision are shown under its name.
asio::awaitable<void> TabHost::note_asked_call(const json::ordered_json& tool_call,
                                               const std::string& label) {
    auto id = tool_call.is_object() ? tool_call.find("toolCallId") : tool_call.end();
    if (!tool_call.is_object() || id == tool_call.end() || !id->is_string() || id->get<std::string>().empty())
        co_return;
    {
        std::lock_guard lock(calls_->mutex);
        if (calls_->ids.contains(id->get<std::string>())) co_return;
    }
    acp::ToolCall call{.tool_call_id = id->get<std::string>(), .title = label};
    if (const json::ordered_json* input = raw_input(tool_call)) call.raw_input = *input;
    if (auto kind = tool_call.find("kind"); kind != tool_call.end() && kind->is_string())
        call.kind = util::take_chars(kind->get<std::string>(), 32);
    co_await on_tool_call(std::move(call));
}

asio::awaitable<std::optional<std::string>> TabHost::request_permission(
    json::ordered_json tool_call, std::vector<acp::PermissionOption> options, calls::CallContext) {
    if (co_await is_reviewing_tab()) co_return choose_permission_option(options, std::nullopt).option_id;
    // The shell's deny rules hold for the commands an agent runs itself as
    // for its terminals, at every level: refused at once, nobody asked.
    if (auto command = requested_command(tool_call);
        command && app_ && app_->neighbours &&
        tools::denied_by(app_->neighbours->shell_settings().deny, *command))
        co_return choose_permission_option(options, std::nullopt).option_id;
    auto [label, preview] = permission_preview(tool_call);
    co_await note_asked_call(tool_call, label);
    HeldToolCall held{tab_, agent_, std::move(preview), std::move(tool_call), options};
    const HoldOutcome outcome = co_await approvals_->hold_tool_call(std::move(held));
    PermissionChoice choice = choose_permission_option(options, outcome);
    if (choice.only_always) approvals_->record_decision(agent_, tab_, label + std::string(kOnlyAlwaysText));
    co_return choice.option_id;
}

}  // namespace trelvin::app::sessions
