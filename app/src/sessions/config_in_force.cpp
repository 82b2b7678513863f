/*
 * Hands out the configuration as a shared handle and swaps that handle whole when the followed
 * file changes. A read through current passes must_look, then reload_if_changed, then reload and
 * replace, each stage running only if the one before found cause. The counters reported_ and
 * looked_ decide whether the file's stamp is checked, and the stamp decides whether the file is
 * parsed.
 */
#include "sessions/config_in_force.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <utility>

#include "config/load.hpp"

namespace trelvin::app::sessions {

namespace {

// A file that cannot be examined gets the all -1 stamp, so deleting or restoring it counts as a
// change. A time of 2 s and 5 ns becomes 2000000005, and the size helps to tell apart two writes
// with the same time.
ConfigInForce::FileStamp stamp_of(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    return {static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            static_cast<std::int64_t>(st.st_size)};
}

}  // namespace

boost::asio::awaitable<std::shared_ptr<const config::Config>> ConfigInForce::current() {
    if (followed_ && must_look()) co_await reload_if_changed();
    auto held = co_await value_.read();
    co_return *held;
}

boost::asio::awaitable<void> ConfigInForce::follow_file(async::Runtime& runtime,
                                                        std::shared_ptr<secrets::SecretStore> secrets,
                                                        std::filesystem::path file) {
    struct Looked {
        std::unique_ptr<util::FileChangeWatch> watch;
        FileStamp stamp;
    };
    // Named first: g++ 12 mishandles a lambda made inside a co_await.
    auto look = [file] {
        // Watched before the look: a change after it is reported.
        auto watch = std::make_unique<util::FileChangeWatch>(file);
        // Without a watch, must_look answers true every time, so each read falls back to checking
        // the stamp.
        if (!watch->trusted()) watch.reset();
        return Looked{std::move(watch), stamp_of(file)};
    };
    Looked looked = co_await runtime.run_blocking(std::move(look));
    // This stamp is only the baseline: the file is not loaded here, and the configuration already
    // held stays until the stamp differs. Levelling the counters marks this first look as done.
    stamp_ = looked.stamp;
    watch_ = std::move(looked.watch);
    looked_ = reported_.load();
    followed_ = Followed{&runtime, std::move(secrets), std::move(file)};
}

// With both counters at 1 no look is needed. A reported change makes reported_ 2, and reads keep
// looking until a finished look stores 2 in looked_.
bool ConfigInForce::must_look() {
    if (!watch_) return true;
    if (watch_->maybe_changed()) reported_.fetch_add(1);
    return looked_.load() != reported_.load();
}

boost::asio::awaitable<void> ConfigInForce::reload_if_changed() {
    // Held across the look and the reload: a reader arriving while another
    // reloads waits for the new configuration instead of reading the old one.
    auto guard = co_await stamp_lock_.lock();
    // Read before the stamp is taken: a change reported during the look pushes reported_ beyond
    // `seen`, so the next read looks again.
    const std::uint64_t seen = reported_.load();
    auto look = [file = followed_->file] { return stamp_of(file); };
    const FileStamp stamp = co_await followed_->runtime->run_blocking(std::move(look));
    if (stamp == stamp_) {
        looked_ = seen;
        co_return;
    }
    // Stored before the reload and kept if it fails, so a broken file is parsed and warned about
    // once per change. looked_ follows only after the reload, which makes readers arriving
    // meanwhile wait at the lock.
    stamp_ = stamp;
    auto reloaded = co_await reload(*followed_->runtime, followed_->secrets);
    looked_ = seen;
    if (!reloaded) {
        // One line: the parser's message spans several.
        const std::string why = reloaded.error().substr(0, reloaded.error().find('\n'));
        std::fputs(
            ("warning: config.toml changed but could not be read, so the configuration stays as it was: " +
             why + "\n")
                .c_str(),
            stderr);
    }
}

boost::asio::awaitable<void> ConfigInForce::replace(std::shared_ptr<const config::Config> config) {
    std::shared_ptr<const config::Config> old;
    {
        // latest_ is changed inside this write lock, so concurrent replacements cannot leave it
        // and value_ on different handles.
        auto held = co_await value_.write();
        {
            std::lock_guard lock(latest_mutex_);
            latest_ = config;
        }
        old = std::exchange(*held, std::move(config));
    }
    // The old configuration goes once the lock is released.
}

// Does not touch stamp_, so after a direct call the next followed read may load the same file once
// more.
boost::asio::awaitable<std::expected<void, std::string>> ConfigInForce::reload(
    async::Runtime& runtime, std::shared_ptr<secrets::SecretStore> secrets) {
    auto load = [secrets = std::move(secrets)] { return config::load_config(*secrets); };
    auto loaded = co_await runtime.run_blocking(std::move(load));
    if (!loaded) co_return std::unexpected(loaded.error().message());
    co_await replace(std::make_shared<const config::Config>(std::move(*loaded)));
    co_return std::expected<void, std::string>{};
}

// Does not look at the file, so a hand edit shows here only after a reload has put it in force.
std::shared_ptr<const config::Config> ConfigInForce::latest() const {
    std::lock_guard lock(latest_mutex_);
    return latest_;
}

}  // namespace trelvin::app::sessions
