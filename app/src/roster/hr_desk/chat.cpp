/*
 * Runs one chat turn from the person's lines to the final event. hr_chat first swaps in a new
 * token through supersede, which cancels the turn before, then hands the ask to the agent session
 * or to run_direct. The direct path streams the model server's reply piece by piece into events
 * while it races a time limit and the shutdown token. The shared token is how an older turn learns
 * that it must stop and stay silent.
 */
#include "roster/hr_desk/chat.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <utility>

#include "async/timeout.hpp"
#include "provider/model_client.hpp"

namespace trelvin::app::roster {
namespace {

namespace asio = boost::asio;
using Turn = std::expected<void, std::string>;

// An Ollama server never looks at the key; the client needs one.
constexpr std::string_view kPlaceholderKey = "ollama";
const provider::Sampling kSampling{0.8, 600};

// A sink that throws costs this one event only; the turn goes on.
void emit(events::EventSink& events, const json::ordered_json& payload) {
    try {
        events.emit(std::string(kHrChatEvent), payload);
    } catch (...) {
    }
}

asio::awaitable<Turn> run_direct(tabs::TabServices& services, const HrDeskLimits& limits, HrAsk ask,
                                 std::shared_ptr<CancelToken> token, std::shared_ptr<CancelToken> shutdown) {
    const std::vector<provider::Message> messages = hr_messages(ask.lines);
    // By now supersede has already cancelled the previous turn, so even a turn refused here
    // silences the one before.
    if (messages.empty()) co_return Turn(std::unexpect, std::string(kNothingToSay));

    auto client =
        provider::ModelClient::new_with_api_key(ask.base_url, std::string(kPlaceholderKey), ask.model);
    client.set_sampling(kSampling);
    const std::string system = hr_system_text(ask);
    const std::vector<provider::ToolSpec> tools;
    events::EventSink& events = services.events();
    const std::uint64_t id = ask.id;
    const provider::OnText on_text = [&events, id](std::string_view piece) {
        emit(events, hr_piece_json(id, piece));
    };

    using namespace asio::experimental::awaitable_operators;
    auto bounded =
        async::with_timeout(client.stream_reply(system, messages, tools, on_text, *token), limits.direct);
    // The race below needs two sides; without a caller's token it gets one that nobody cancels.
    if (!shutdown) shutdown = std::make_shared<CancelToken>();
    auto raced = co_await (std::move(bounded) || shutdown->cancelled());
    // Index 1 means the shutdown won. The second test catches a shutdown that came just as the
    // reply ended, so no final event follows it.
    if (raced.index() == 1 || shutdown->is_cancelled()) {
        token->cancel();
        co_return Turn();
    }
    // Two layers: the outer one is empty when the time ran out, the inner one holds the request's
    // own failure.
    auto& outcome = std::get<0>(raced);
    std::optional<std::string> error;
    if (!outcome)
        error = std::string(kTookTooLong);
    else if (!*outcome)
        error = outcome->error().message();
    if (!token->is_cancelled()) emit(events, hr_final_json(id, error ? &*error : nullptr));
    co_return Turn();
}

}  // namespace

std::shared_ptr<CancelToken> HrDesk::supersede() {
    auto token = std::make_shared<CancelToken>();
    std::lock_guard lock(mutex_);
    // current_ is not cleared when a turn ends, so this may cancel a finished turn's token, which
    // changes nothing for it.
    if (current_) current_->cancel();
    current_ = token;
    return token;
}

asio::awaitable<Turn> hr_chat(tabs::TabServices& services, HrDesk& desk, HrAsk ask,
                              std::shared_ptr<CancelToken> shutdown) {
    // Done before the source is looked at, so a direct turn supersedes an agent turn and the
    // reverse.
    auto token = desk.supersede();
    if (ask.source == HrSource::Acp) {
        std::string agent = ask.agent;
        co_return co_await run_hr_agent(services, desk.agent_slot, desk.limits, ask, std::move(agent),
                                        std::move(token));
    }
    co_return co_await run_direct(services, desk.limits, std::move(ask), std::move(token),
                                  std::move(shutdown));
}

}  // namespace trelvin::app::roster
