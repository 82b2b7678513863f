/*
 * Carries out the actions that need the app's window: a palette command, a setting change and a
 * toolbar change. Each checks its required fields first, applies whatever refusals can be decided
 * here, and only then sends a request through WindowRequests and waits for the reply. When there
 * is no window to ask, the action fails with kWindowWentAway. Settings and toolbar changes share
 * ask_window, while run_ui reads the reply itself because `false` has a meaning of its own there.
 */
#include "app_control/window_actions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "app_control/call.hpp"
#include "app_control/catalogue.hpp"
#include "app_control/invoke.hpp"
#include "util/text.hpp"

namespace trelvin::app::app_control {

namespace {

using json::ordered_json;

// Names are compared exactly with the trimmed key. The length 6 is also part of refused_settings'
// return type, here and in the header, so adding a name means changing all three.
constexpr std::array<std::string_view, 6> kRefusedSettings = {"closeChoice",        "tibbetOllama",
                                                              "parentApprovals",    "freeBuildOnClose",
                                                              "managerPermissions", "parentApprovalScope"};

// Built outside the coroutines: g++ 12 mishandles braced temporaries in one.
ordered_json ui_payload(const std::string& command, const std::optional<std::string>& row) {
    // Both keys are present in every payload: panel.stats gives
    // {"command":"panel.stats","row":null}, and settings.open with key "caps" gives "row":"caps".
    ordered_json payload = ordered_json::object();
    payload["command"] = command;
    payload["row"] = row ? ordered_json(*row) : ordered_json(nullptr);
    return payload;
}

// Builds a two-field object that keeps its insertion order: pair("op", "pin", "key", "jobs") gives
// {"op":"pin","key":"jobs"}.
ordered_json pair(std::string_view first, std::string a, std::string_view second, std::string b) {
    ordered_json args = ordered_json::object();
    args[std::string(first)] = std::move(a);
    args[std::string(second)] = std::move(b);
    return args;
}

// The window's text is the answer; any other result means it was done.
boost::asio::awaitable<Answer> ask_window(Call& call, std::string command, ordered_json args) {
    WindowRequests* requests = window_requests(*call.services);
    if (!requests) co_return fail(std::string(kWindowWentAway));
    auto result = co_await requests->invoke_app_action(std::move(command), std::move(args), call.context);
    if (!result) co_return fail(std::move(result.error()));
    if (result->is_string()) co_return succeed(result->get<std::string>());
    co_return succeed("done");
}

}  // namespace

const std::array<std::string_view, 6>& refused_settings() { return kRefusedSettings; }

boost::asio::awaitable<Answer> run_ui(const Input& input, Call& call) {
    auto command = required_field(input.command, "command", call.action);
    if (!command) co_return fail(std::move(command.error()));
    // Checked before the window is looked for, so an unknown command gets the list of valid ones
    // even when no window is there.
    if (!is_ui_command(*command)) {
        std::string all;
        for (const auto name : ui_commands()) {
            if (!all.empty()) all += ", ";
            all += name;
        }
        co_return fail(fmt::format("`{}` is not a command I can run. One of: {}.", *command, all));
    }
    // Only settings.open takes a row. A key sent with another command is ignored, and a blank one
    // counts as absent instead of failing as a required field would.
    std::optional<std::string> row;
    if (*command == "settings.open" && input.key) {
        const auto key = util::trim(*input.key);
        if (!key.empty()) row = std::string(key);
    }
    // The window tells whether it carried the command out: it does not
    // have every palette command yet.
    WindowRequests* requests = window_requests(*call.services);
    if (!requests) co_return fail(std::string(kWindowWentAway));
    auto ran = co_await requests->invoke_app_action(std::string(kAppCommandRequest),
                                                    ui_payload(*command, row), call.context);
    if (!ran) co_return fail(std::move(ran.error()));
    // Only a literal false means the command was not carried out; null, true or a text all count
    // as done.
    if (*ran == ordered_json(false)) co_return fail(fmt::format("The window cannot do `{}` yet.", *command));
    co_return succeed(fmt::format("Ran `{}`.", *command));
}

boost::asio::awaitable<Answer> change_setting(const Input& input, Call& call) {
    auto key = required_field(input.key, "key", call.action);
    if (!key) co_return fail(std::move(key.error()));
    // The key is already trimmed, so " closeChoice " is refused just like "closeChoice", and the
    // window is never asked.
    if (std::find(kRefusedSettings.begin(), kRefusedSettings.end(), *key) != kRefusedSettings.end())
        co_return fail(
            fmt::format("`{}` is not an agent's to change. Open Settings at its row (ui settings.open) and "
                        "ask the person.",
                        *key));
    // A missing value is sent as empty text, and a given one goes untrimmed; the window's reply
    // decides the answer.
    co_return co_await ask_window(call, "app_setting", pair("key", *key, "value", input.value.value_or("")));
}

boost::asio::awaitable<Answer> change_toolbar(const Input& input, Call& call) {
    auto op = required_field(input.command, "command", call.action);
    if (!op) co_return fail(std::move(op.error()));
    auto key = required_field(input.key, "key", call.action);
    if (!key) co_return fail(std::move(key.error()));
    // Neither the op nor the item is checked against a list here; the window judges them, and its
    // text or error is what the agent reads.
    co_return co_await ask_window(call, "app_toolbar", pair("op", *op, "key", *key));
}

}  // namespace trelvin::app::app_control
