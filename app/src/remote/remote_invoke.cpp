/*
 * Carries one command of a remote browser from the guard to its answer. run_remote_invoke awaits
 * remote_invoke_outcome, which asks the guard first, answers chat_image and resolve_approval
 * itself, and passes the rest to the window with rewritten arguments and a time limit. Refusals
 * and window errors travel back as the unexpected side of the outcome. The reply is queued only if
 * the client is still listed in the shared relay record.
 */
#include "remote/remote_invoke.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "approvals/remote.hpp"
#include "paths/paths.hpp"
#include "remote/remote_guard.hpp"
#include "sync/ui_settings.hpp"
#include "tabs/agent_settings.hpp"
#include "util/text.hpp"

namespace trelvin::app::remote {

namespace asio = boost::asio;
using json::ordered_json;

namespace {

// Commands that run an agent's whole turn or more.
constexpr std::array<std::string_view, 5> kLongCommands = {"draft_pr", "send_prompt", "inline_edit",
                                                           "summarize_chat", "resume_saved_chat"};

bool client_present(RelayShared& relay, const std::string& client) {
    // The lock ends with this function, as it must: relay_send takes the same mutex, so holding it
    // until the reply would deadlock.
    std::lock_guard lock(relay.mutex);
    return std::any_of(relay.clients.begin(), relay.clients.end(),
                       [&](const RelayClient& entry) { return entry.id == client; });
}

}  // namespace

std::chrono::seconds remote_invoke_time_limit(std::string_view cmd) {
    // Names are matched exactly. The long limit is 21600 seconds, six hours; all other commands
    // get two minutes.
    return std::find(kLongCommands.begin(), kLongCommands.end(), cmd) != kLongCommands.end()
               ? kLongRemoteLimit
               : kRemoteLimit;
}

std::string ollama_base_url() {
    const auto settings = sync::read_ui_settings(paths::config_dir());
    // Missing settings, or settings that are not an object, end at the default below.
    if (settings && settings->is_object()) {
        auto url = settings->find("tibbetOllama");
        if (url != settings->end() && url->is_string() &&
            !util::trim(url->get_ref<const std::string&>()).empty())
            return url->get<std::string>();
    }
    return std::string(kDefaultOllamaUrl);
}

ordered_json add_remote_origin(std::string_view cmd, ordered_json args, std::string_view base_url) {
    // Arguments of another type are replaced by an empty object, since a member cannot be set on
    // an array or a string.
    if (!args.is_object()) args = ordered_json::object();
    // Overwrites what the client sent: {"origin":"app","id":1} becomes {"origin":"web","id":1}.
    args["origin"] = "web";
    // The address comes from this computer's settings, so the client cannot choose which server is
    // contacted.
    if (cmd == "ollama_models") args["baseUrl"] = std::string(base_url);
    return args;
}

asio::awaitable<RelayOutcome> answer_relay_approval(approvals::Approvals& registry,
                                                    phone::RelayPhones& phones, const ordered_json& args,
                                                    std::string label) {
    auto id = args.is_object() ? args.find("id") : args.end();
    if (!args.is_object() || id == args.end() || !id->is_string())
        co_return std::unexpected(std::string(kIdRequired));
    const std::string wanted = id->get<std::string>();
    auto approved_member = args.find("approved");
    // Only a boolean true approves. A missing member or the string "true" counts as a denial.
    const bool approved =
        approved_member != args.end() && approved_member->is_boolean() && approved_member->get<bool>();

    // Answering from afar, either way, is for requests that cannot reach
    // beyond the tab's own work; the others wait for the person.
    const auto held = approvals::pending_approvals(registry);
    auto request = std::find_if(held.begin(), held.end(),
                                [&](const approvals::ApprovalRequest& r) { return r.id == wanted; });
    // An id that is no longer held, perhaps because it was answered meanwhile, is not an error.
    if (request == held.end()) co_return ordered_json(nullptr);
    // `request` points into `held`, which lives in this coroutine across the wait. The registry
    // may change in that time, so the answer below goes by id.
    auto refusal = co_await phones.approval_refusal(*request);
    if (refusal) co_return ordered_json(nullptr);
    // The label "Tablet" is recorded as "Tablet (web)".
    approvals::answer_approval_remotely(registry, wanted, approved, fmt::format("{} (web)", label));
    co_return ordered_json(nullptr);
}

asio::awaitable<RelayOutcome> remote_invoke_outcome(const RemoteInvokeServices& services,
                                                    const RemoteInvoke& request) {
    // Runs before any branch, so the commands answered here pass the guard too.
    if (auto refusal = check_remote_invoke(request.cmd, request.args))
        co_return std::unexpected(std::move(*refusal));
    // Without a phone side nothing is answered from afar.
    phone::NullRelayPhones no_phones;
    phone::RelayPhones& phones = services.phones ? *services.phones : no_phones;
    if (request.cmd == "chat_image") co_return co_await phones.read_tab_file(request.args);
    if (request.cmd == "resolve_approval") {
        if (!services.approvals) co_return ordered_json(nullptr);
        co_return co_await answer_relay_approval(*services.approvals, phones, request.args, request.label);
    }

    // Tested only now because the two commands above do not need the window.
    if (!services.window) co_return std::unexpected(std::string(app_control::kWindowWentAway));
    // Works on a copy; the request stays as the client sent it.
    ordered_json args = add_remote_origin(request.cmd, request.args, ollama_base_url());
    const std::chrono::milliseconds limit =
        services.limit_override.value_or(remote_invoke_time_limit(request.cmd));
    auto answer = co_await services.window->app_invoke(request.cmd, std::move(args), limit);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // A window answer goes through mask_agent_env before it leaves this computer.
    co_return tabs::mask_agent_env(request.cmd, std::move(*answer));
}

asio::awaitable<void> run_remote_invoke(RemoteInvokeServices services, RemoteInvoke request) {
    // Both parameters are taken by value, so they outlive the wait although the callee holds only
    // references. services.remote must be set: it is used without a test and keeps the relay
    // record alive.
    RelayOutcome outcome = co_await remote_invoke_outcome(services, request);
    RelayShared& relay = services.remote->relay;
    // The client may have left while the command ran: its effects stay, the
    // answer has nobody to go to.
    if (!client_present(relay, request.client)) co_return;
    relay_send(relay, relay_reply(request.client, std::move(request.id), std::move(outcome)));
}

}  // namespace trelvin::app::remote
