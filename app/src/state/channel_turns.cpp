/*
 * Connects the turns of tabs to the channels: each override passes its arguments to a function of
 * the channels code. Checks and bookings that need only the store run on the pool for blocking
 * work, except take_answer, which runs in the caller. Calls that need the whole services lock a
 * weak handle first and quietly do nothing once the services are gone. An answer is posted by a
 * separate spawned coroutine, which carries the turn's hold with it.
 */
#include "state/channel_turns.hpp"

#include <utility>

#include "channels/conversation.hpp"
#include "discussions/floor.hpp"

namespace trelvin::app::state {

namespace {

namespace asio = boost::asio;

// Owns what it uses: it outlives the turn that started it, and lets the
// hold go only once the answer is recorded.
asio::awaitable<void> answer_channel_after_turn(channels::ServicesPtr services, sessions::SessionPtr tab,
                                                std::optional<std::string> tag, std::string text,
                                                std::optional<std::string> error,
                                                std::optional<tabs::TurnHold> hold) {
    co_await channels::post_turn_answer_to_channel(std::move(services), std::move(tab), std::move(tag),
                                                   std::move(text), std::move(error));
    // Skipped if posting throws; the hold then goes with the coroutine's frame. An empty hold
    // makes this a no-op.
    hold.reset();
}

class AppChannelTurns final : public tabs::ChannelTurns {
public:
    // The services must not be null, since their store and runtime are read here, in the
    // initializers.
    explicit AppChannelTurns(const channels::ServicesPtr& services)
        : services_(services), store_(services->store), runtime_(services->runtime) {}

    async::Notifier& changed() override { return store_->changed; }

    asio::awaitable<bool> in_play(std::string tag, std::string tab) override {
        // The job owns the store handle and both strings, so nothing on the pool thread touches
        // this object or the caller's frame. The other pool jobs here are built the same way.
        auto job = [store = store_, tag = std::move(tag), tab = std::move(tab)] {
            return channels::channel_in_play(*store, tag, tab);
        };
        co_return co_await runtime().run_blocking(std::move(job));
    }

    asio::awaitable<std::expected<channels::TurnBinding, std::string>> bind_turn(
        std::string tab, std::string prompt) override {
        auto job = [store = store_, tab = std::move(tab), prompt = std::move(prompt)] {
            return channels::bind_turn_to_channel_item(*store, tab, prompt);
        };
        co_return co_await runtime().run_blocking(std::move(job));
    }

    asio::awaitable<void> ask_started(std::string prompt) override {
        if (auto services = services_.lock())
            co_await channels::mark_channel_ask_started(std::move(services), std::move(prompt));
    }

    asio::awaitable<bool> wait_taken(std::string tag, std::string tab) override {
        auto job = [store = store_, tag = std::move(tag), tab = std::move(tab)] {
            return channels::mark_channel_wait_taken(*store, tag, tab);
        };
        co_return co_await runtime().run_blocking(std::move(job));
    }

    asio::awaitable<void> release_ask(std::string tag, std::string tab, std::uint64_t turn) override {
        if (auto services = services_.lock())
            co_await channels::release_channel_ask(std::move(services), std::move(tag), std::move(tab), turn);
    }

    std::optional<std::pair<std::string, std::string>> take_answer(const std::string& tab,
                                                                   std::string_view reply) override {
        // Runs on the calling thread without suspending, so the caller has the result before it
        // goes on.
        return channels::take_channel_answer(*store_, tab, reply);
    }

    void start_answer(sessions::SessionPtr tab, std::optional<std::string> tag, std::string text,
                      std::optional<std::string> error, std::optional<tabs::TurnHold> hold) override {
        auto services = services_.lock();
        // Returning here destroys the hold along with the other parameters, so the turn is let go
        // with no answer posted.
        if (!services) return;
        // Copied out as a plain pointer, which stays usable after services has been moved into the
        // coroutine.
        auto* runtime = services->runtime;
        runtime->spawn(answer_channel_after_turn(std::move(services), std::move(tab), std::move(tag),
                                                 std::move(text), std::move(error), std::move(hold)));
    }

    void spawn_update(std::string tab, std::uint64_t turn) override {
        if (auto services = services_.lock())
            channels::spawn_channel_update(std::move(services), std::move(tab), turn);
    }

private:
    async::Runtime& runtime() { return *runtime_; }

    // Weak, so this object never keeps the services alive; the store below is held strongly and
    // stays usable without them.
    std::weak_ptr<channels::ChannelServices> services_;
    std::shared_ptr<channels::ChannelStore> store_;
    // Not owned: the runtime has to outlive this object.
    async::Runtime* runtime_ = nullptr;
};

class AppChannelHost final : public channels::ChannelHost {
public:
    // The tab is taken by reference across a suspension, so the caller must keep the session alive
    // until the label arrives.
    asio::awaitable<std::string> agent_label(sessions::Session& tab) override {
        co_return co_await discussions::tab_agent_label(tab);
    }
};

}  // namespace

std::shared_ptr<tabs::ChannelTurns> app_channel_turns(const channels::ServicesPtr& services) {
    return std::make_shared<AppChannelTurns>(services);
}

// Holds no state and needs no services, so it can be made before they exist.
std::shared_ptr<channels::ChannelHost> app_channel_host() { return std::make_shared<AppChannelHost>(); }

}  // namespace trelvin::app::state
