#include "state/host_neighbours.hpp"

#include <utility>

#include "channels/conversation.hpp"
#include "sessions/manager.hpp"
#include "state/app_state.hpp"
#include "tabs/late_reply.hpp"

namespace trelvin::app::state {

namespace {

class AppHostNeighbours final : public sessions::HostNeighbours {
public:
    AppHostNeighbours(std::shared_ptr<const ConfigInForce> config, std::weak_ptr<AppState> state)
        : config_(std::move(config)), state_(std::move(state)) {}

    // The Task tool's share of a channel answer: where the channel's text
    // begins in the reply, and the answer taken when the agent reports it
    // finished.
    void mark_channel_answer_start(const std::string& tab, std::size_t position) override {
        if (auto state = state_.lock()) channels::mark_channel_answer_start(*state->channels, tab, position);
    }
    std::optional<sessions::ChannelAnswer> take_channel_answer(const std::string& tab,
                                                               const std::string& reply) override {
        auto state = state_.lock();
        if (!state) return std::nullopt;
        auto taken = channels::take_channel_answer(*state->channels, tab, reply);
        if (!taken) return std::nullopt;
        return sessions::ChannelAnswer{json::ordered_json(std::move(taken->first)), std::move(taken->second)};
    }
    boost::asio::awaitable<void> post_turn_answer_to_channel(std::string tab,
                                                             sessions::ChannelAnswer answer) override {
        auto state = state_.lock();
        if (!state || !answer.item.is_string()) co_return;
        auto session = co_await sessions::find_session(*state->sessions, tab);
        co_await channels::post_turn_answer_to_channel(state->channel_services, std::move(session),
                                                       answer.item.get<std::string>(), std::move(answer.text),
                                                       std::nullopt);
    }

    boost::asio::awaitable<void> finish_unprompted_answer(std::string tab) override {
        auto state = state_.lock();
        if (!state || !state->tabs) co_return;
        auto session = co_await sessions::find_session(*state->sessions, tab);
        if (!session) co_return;
        co_await tabs::deliver_late_reply(*state->tabs, std::move(session));
    }

    // Read without waiting: the terminal request asks on its own task.
    config::ShellConfig shell_settings() override { return config_->latest()->shell; }

private:
    std::shared_ptr<const ConfigInForce> config_;
    std::weak_ptr<AppState> state_;
};

}  // namespace

std::shared_ptr<sessions::HostNeighbours> app_host_neighbours(std::shared_ptr<const ConfigInForce> config,
                                                              std::weak_ptr<AppState> state) {
    return std::make_shared<AppHostNeighbours>(std::move(config), std::move(state));
}

}  // namespace trelvin::app::state
