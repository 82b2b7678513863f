#include "sessions/acp_host.hpp"

#include <utility>

#include "json/writer.hpp"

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

std::string tool_input_text(const json::ordered_json& tool_call) {
    if (!tool_call.is_object()) return {};
    for (const char* key : {"rawInput", "input"}) {
        auto it = tool_call.find(key);
        if (it == tool_call.end()) continue;
        auto text = json::write_pretty(*it);
        return text ? std::move(*text) : std::string();
    }
    return {};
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
    if (!outcome || !outcome->approved) return {first(refusing), false};
    if (auto once = first([](std::string_view kind) { return kind == "allow_once"; })) return {once, false};
    // Without an allow-once option an approval from elsewhere than the desk
    // must not become a standing permission.
    if (outcome->once_only) return {};
    auto always = first([](std::string_view kind) { return begins_with_allow(kind); });
    return {always, always.has_value()};
}

asio::awaitable<std::optional<std::string>> TabHost::request_permission(
    json::ordered_json tool_call, std::vector<acp::PermissionOption> options, calls::CallContext) {
    if (co_await is_reviewing_tab()) co_return choose_permission_option(options, std::nullopt).option_id;
    auto [label, preview] = permission_preview(tool_call);
    HeldToolCall held{tab_, agent_, std::move(preview), std::move(tool_call)};
    const HoldOutcome outcome = co_await approvals_->hold_tool_call(std::move(held));
    PermissionChoice choice = choose_permission_option(options, outcome);
    if (choice.only_always) approvals_->record_decision(agent_, tab_, label + std::string(kOnlyAlwaysText));
    co_return choice.option_id;
}

}  // namespace trelvin::app::sessions
