#include "tabs/hosted_commands.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "sessions/agent_sign_in.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/hosted_agent.hpp"
#include "sessions/rail.hpp"
#include "tabs/hosted_options.hpp"
#include "tabs/start_agent.hpp"

namespace trelvin::app::tabs {

namespace {

using json::ordered_json;
using Answer = std::expected<ordered_json, std::string>;

ordered_json unknown_sign_in() { return ordered_json{{"kind", "unknown"}}; }

}  // namespace

boost::asio::awaitable<Answer> hosted_config(TabServices& services, std::optional<std::string> session,
                                             bool start) {
    auto found = co_await sessions::session_or_active(services.manager(), session);
    if (!found) co_return Answer(std::unexpect, std::move(found.error()));
    const sessions::SessionPtr tab = std::move(*found);
    // Waits out whoever is changing the tab before looking at it.
    { auto state = co_await tab->state.write(); }

    if (start) {
        auto started = co_await start_hosted_agent(services, tab);
        if (!started) co_return Answer(std::unexpect, std::move(started.error()));
        co_return std::move(started->config_options);
    }
    // An agent being started or changed answers null rather than keeping the
    // window waiting.
    auto hosted = tab->hosted.try_read();
    if (!hosted) co_return ordered_json(nullptr);
    if (**hosted) co_return (**hosted)->config_options;
    auto state = co_await tab->state.read();
    co_return hosted_config_list(state->hosted_prefs);
}

boost::asio::awaitable<Answer> set_hosted_config(TabServices& services, std::optional<std::string> session,
                                                 std::string config_id, std::string value) {
    auto found = co_await sessions::session_or_active(services.manager(), session);
    if (!found) co_return Answer(std::unexpect, std::move(found.error()));
    const sessions::SessionPtr tab = std::move(*found);
    auto started = co_await start_hosted_agent(services, tab);
    if (!started) co_return Answer(std::unexpect, std::move(started.error()));
    auto options = co_await set_hosted_option(*tab, *started->connection, started->session_id,
                                              std::move(config_id), std::move(value));
    if (!options) co_return Answer(std::unexpect, std::move(options.error()));
    co_await sessions::save_rail(services.manager());
    co_return std::move(*options);
}

ordered_json sign_in_json(const agents::SignInAction& action) {
    if (const auto* method = std::get_if<agents::MethodSignIn>(&action)) {
        ordered_json j = ordered_json::object();
        j["kind"] = "authenticate";
        j["method"] = method->method_id;
        j["label"] = method->label;
        return j;
    }
    if (const auto* terminal = std::get_if<agents::TerminalSignIn>(&action)) {
        ordered_json j = ordered_json::object();
        j["kind"] = "terminal";
        j["line"] = terminal->line;
        j["then"] = terminal->then ? ordered_json(*terminal->then) : ordered_json(nullptr);
        j["label"] = terminal->label;
        j["argv"] = terminal->argv;
        return j;
    }
    return unknown_sign_in();
}

boost::asio::awaitable<Answer> agent_sign_in(TabServices& services, std::optional<std::string> session) {
    auto found = co_await sessions::session_or_active(services.manager(), session);
    if (!found) co_return Answer(std::unexpect, std::move(found.error()));
    std::shared_ptr<sessions::AgentSignIn> route;
    {
        std::lock_guard lock((*found)->sign_in_mutex);
        route = (*found)->sign_in;
    }
    if (!route) co_return unknown_sign_in();
    if (const auto* method = std::get_if<agents::MethodSignIn>(&route->action)) {
        if (!route->connection) co_return unknown_sign_in();
        // Signing in may wait on the person in a browser: no time limit.
        ordered_json params = ordered_json::object();
        params["methodId"] = method->method_id;
        auto answered = co_await route->connection->send_request("authenticate", std::move(params));
        if (!answered) co_return Answer(std::unexpect, answered.error().message());
    }
    co_return sign_in_json(route->action);
}

}  // namespace trelvin::app::tabs
