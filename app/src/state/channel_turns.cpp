#include "state/channel_turns.hpp"

#include <utility>

#include "channels/conversation.hpp"
#include "state/app_state.hpp"

namespace trelvin::app::channels {

namespace {

namespace asio = boost::asio;

// Owns what it uses: it outlives the turn that started it, and lets the
// hold go only once the answer is recorded.
asio::awaitable<void> answer_channel_after_turn(StatePtr state, sessions::SessionPtr tab,
                                                std::optional<std::string> tag, std::string text,
                                                std::optional<std::string> error,
                                                std::optional<tabs::TurnHold> hold) {
    co_await post_turn_answer_to_channel(std::move(state), std::move(tab), std::move(tag), std::move(text),
                                         std::move(error));
    hold.reset();
}

class AppChannelTurns final : public tabs::ChannelTurns {
public:
    explicit AppChannelTurns(const StatePtr& state)
        : state_(state), store_(state->channels), runtime_(state->runtime) {}

    async::Notifier& changed() override { return store_->changed; }

    asio::awaitable<bool> in_play(std::string tag, std::string tab) override {
        auto job = [store = store_, tag = std::move(tag), tab = std::move(tab)] {
            return channel_in_play(*store, tag, tab);
        };
        co_return co_await runtime().run_blocking(std::move(job));
    }

    asio::awaitable<std::expected<TurnBinding, std::string>> bind_turn(std::string tab,
                                                                       std::string prompt) override {
        auto job = [store = store_, tab = std::move(tab), prompt = std::move(prompt)] {
            return bind_turn_to_channel_item(*store, tab, prompt);
        };
        co_return co_await runtime().run_blocking(std::move(job));
    }

    asio::awaitable<void> ask_started(std::string prompt) override {
        if (auto state = state_.lock())
            co_await mark_channel_ask_started(std::move(state), std::move(prompt));
    }

    asio::awaitable<bool> wait_taken(std::string tag, std::string tab) override {
        auto job = [store = store_, tag = std::move(tag), tab = std::move(tab)] {
            return mark_channel_wait_taken(*store, tag, tab);
        };
        co_return co_await runtime().run_blocking(std::move(job));
    }

    asio::awaitable<void> release_ask(std::string tag, std::string tab, std::uint64_t turn) override {
        if (auto state = state_.lock())
            co_await release_channel_ask(std::move(state), std::move(tag), std::move(tab), turn);
    }

    std::optional<std::pair<std::string, std::string>> take_answer(const std::string& tab,
                                                                   std::string_view reply) override {
        return take_channel_answer(*store_, tab, reply);
    }

    void start_answer(sessions::SessionPtr tab, std::optional<std::string> tag, std::string text,
                      std::optional<std::string> error, std::optional<tabs::TurnHold> hold) override {
        auto state = state_.lock();
        if (!state) return;
        auto* runtime = state->runtime;
        runtime->spawn(answer_channel_after_turn(std::move(state), std::move(tab), std::move(tag),
                                                 std::move(text), std::move(error), std::move(hold)));
    }

    void spawn_update(std::string tab, std::uint64_t turn) override {
        if (auto state = state_.lock()) spawn_channel_update(std::move(state), std::move(tab), turn);
    }

private:
    async::Runtime& runtime() { return *runtime_; }

    std::weak_ptr<state::AppState> state_;
    std::shared_ptr<ChannelStore> store_;
    async::Runtime* runtime_ = nullptr;
};

}  // namespace

std::shared_ptr<tabs::ChannelTurns> app_channel_turns(const StatePtr& state) {
    return std::make_shared<AppChannelTurns>(state);
}

}  // namespace trelvin::app::channels
