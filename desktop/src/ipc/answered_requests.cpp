#include "ipc/answered_requests.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app_control/invoke.hpp"
#include "json/written.hpp"
#include "state/app_state.hpp"
#include "util/ascii.hpp"

namespace trelvin::desktop {
namespace {

bool names_a_request(const Headers& headers) {
    for (const auto& entry : headers)
        if (util::ascii_iequal(entry.first, kAnswersRequestHeader)) return true;
    return false;
}

std::optional<std::uint64_t> request_id(const Headers& headers) {
    for (const auto& [name, value] : headers) {
        if (!util::ascii_iequal(name, kAnswersRequestHeader)) continue;
        std::uint64_t id = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id);
        if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
        return id;
    }
    return std::nullopt;
}

// Who the request is for, as app control registered it.
calls::CallContext requester_of(const AppHandle& app, std::optional<std::uint64_t> id) {
    if (!id) return {};
    auto state = app.state().get<app::state::AppState>();
    if (!state || !state->services) return {};
    auto control =
        std::dynamic_pointer_cast<app::app_control::AppControlService>(state->services->app_control);
    if (!control) return {};
    auto found = control->requests()->requester(*id);
    return found ? std::move(*found) : calls::CallContext{};
}

}  // namespace

void answer_request_with_outcome(const AppHandle& app, Invocation& call) {
    if (!names_a_request(call.body.headers)) return;
    // Whatever the page or frame, a call made for a request is never the
    // person's own.
    const auto id = request_id(call.body.headers);
    call.agent = requester_of(app, id);
    call.agent->origin = calls::Origin::Agent;
    // Only the application's own pages answer; a frame they admit could
    // otherwise fail a request it never saw.
    if (!call.origin.is_local()) return;
    if (!id) return;
    auto answer = [app, id = *id, window = call.window,
                   page = std::move(call.responder)](CommandResult outcome) mutable {
        json::ordered_json payload{{"id", id}, {"ok", outcome.has_value()}};
        if (outcome)
            payload["result"] = json::expand_written(std::move(*outcome));
        else
            payload["error"] = std::move(outcome.error());
        // From the window the call came from, never from anything it sent.
        app.events().emit_to("", std::string(app::app_control::kAppInvokeResultEvent), std::move(payload),
                             window.empty() ? std::nullopt : std::optional<std::string>(window));
        page.respond(json::ordered_json(nullptr));
    };
    call.responder = Responder(std::move(answer));
}

}  // namespace trelvin::desktop
