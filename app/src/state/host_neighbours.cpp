#include "state/host_neighbours.hpp"

#include <utility>

#include "sessions/manager.hpp"
#include "state/app_state.hpp"
#include "tabs/late_reply.hpp"

namespace trelvin::app::state {

namespace {

class AppHostNeighbours final : public sessions::HostNeighbours {
public:
    AppHostNeighbours(std::shared_ptr<const ConfigInForce> config, std::weak_ptr<AppState> state,
                      std::shared_ptr<sessions::ChannelAnswers> channels)
        : config_(std::move(config)), state_(std::move(state)), channels_(std::move(channels)) {}

    void mark_channel_answer_start(const std::string& tab, std::size_t position) override {
        channels_->mark_channel_answer_start(tab, position);
    }
    std::optional<sessions::ChannelAnswer> take_channel_answer(const std::string& tab,
                                                               const std::string& reply) override {
        return channels_->take_channel_answer(tab, reply);
    }
    boost::asio::awaitable<void> post_turn_answer_to_channel(std::string tab,
                                                             sessions::ChannelAnswer answer) override {
        co_await channels_->post_turn_answer_to_channel(std::move(tab), std::move(answer));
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
    std::shared_ptr<sessions::ChannelAnswers> channels_;
};

}  // namespace

std::shared_ptr<sessions::HostNeighbours> app_host_neighbours(
    std::shared_ptr<const ConfigInForce> config, std::weak_ptr<AppState> state,
    std::shared_ptr<sessions::ChannelAnswers> channels) {
    return std::make_shared<AppHostNeighbours>(std::move(config), std::move(state), std::move(channels));
}

}  // namespace trelvin::app::state
