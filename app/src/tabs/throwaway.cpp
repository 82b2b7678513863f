#include "tabs/throwaway.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "sessions/incognito.hpp"
#include "util/clock.hpp"

namespace trelvin::app::tabs {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

std::atomic<std::uint64_t> next_throwaway{0};

// On the blocking pool: removing a folder the agent filled may take a while.
asio::awaitable<void> forget(async::Runtime& runtime, fs::path chats, fs::path folder) {
    // The agent configuration folder read afresh each time.
    auto job = [chats = std::move(chats), folder = std::move(folder)] {
        return sessions::agent_chat_folder(chats, sessions::agent_config_dir(), folder);
    };
    (void)co_await runtime.run_blocking(std::move(job));
}

asio::awaitable<void> forget_later(async::Runtime& runtime, fs::path chats, fs::path folder,
                                   std::chrono::steady_clock::duration delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    co_await forget(runtime, std::move(chats), std::move(folder));
}

}  // namespace

fs::path throwaway_folder(const fs::path& chats_dir) {
    const std::int64_t ms = util::now_ms();
    const std::uint64_t seq = next_throwaway.fetch_add(1);
    return chats_dir / ("btw-" + std::to_string(ms < 0 ? 0 : ms) + "-" + std::to_string(seq));
}

asio::awaitable<std::expected<std::string, std::string>> run_throwaway_oneshot(
    TabServices& services, OneshotRequest request, std::chrono::steady_clock::duration second_pass) {
    const fs::path chats = sessions::incognito_chats_dir();
    const fs::path folder = throwaway_folder(chats);
    request.folder = folder;
    auto result = co_await run_oneshot(services, std::move(request));
    auto& runtime = services.manager().runtime();
    co_await forget(runtime, chats, folder);
    runtime.spawn(forget_later(runtime, chats, folder, second_pass));
    co_return result;
}

}  // namespace trelvin::app::tabs
