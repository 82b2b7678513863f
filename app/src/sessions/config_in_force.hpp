#pragma once
// The configuration in force, read by every part of the application and
// replaced whole when config.toml changes.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "async/mutex.hpp"
#include "async/runtime.hpp"
#include "config/config.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/guarded.hpp"
#include "util/file_watch.hpp"

namespace trelvin::app::sessions {

// The configuration in force. A reader clones the shared handle under the
// read lock and lets go at once; a change replaces the handle under the
// write lock, so nobody ever sees half a configuration.
class ConfigInForce {
public:
    explicit ConfigInForce(std::shared_ptr<const config::Config> config) : value_(config), latest_(config) {}
    boost::asio::awaitable<std::shared_ptr<const config::Config>> current();
    boost::asio::awaitable<void> replace(std::shared_ptr<const config::Config> config);
    // Reads config.toml again (on the blocking pool) and puts it in force; a
    // broken file leaves the configuration in force as it was.
    boost::asio::awaitable<std::expected<void, std::string>> reload(
        async::Runtime& runtime, std::shared_ptr<secrets::SecretStore> secrets);
    // The same handle for callers that cannot wait (the MCP settings).
    std::shared_ptr<const config::Config> latest() const;
    // From now on a read first looks at `file`'s modification time (on the
    // blocking pool) and puts a changed file in force, so a hand edit of
    // config.toml needs no restart. Called once, before any read.
    boost::asio::awaitable<void> follow_file(async::Runtime& runtime,
                                             std::shared_ptr<secrets::SecretStore> secrets,
                                             std::filesystem::path file);

    // When and how big a file was last written; all -1 for no file.
    struct FileStamp {
        std::int64_t modified_ns = -1;
        std::int64_t size = -1;
        bool operator==(const FileStamp&) const = default;
    };

private:
    struct Followed {
        async::Runtime* runtime = nullptr;
        std::shared_ptr<secrets::SecretStore> secrets;
        std::filesystem::path file;
    };
    boost::asio::awaitable<void> reload_if_changed();

    // Whether a read must look at the file's stamp: something may have
    // touched it since the last look began.
    bool must_look();

    AsyncShared<std::shared_ptr<const config::Config>> value_;
    // Set by follow_file before the state is shared; read-only afterwards.
    std::optional<Followed> followed_;
    // Spares a read the look on the blocking pool while the file's folder
    // reports no change to it; none when it cannot be watched.
    std::unique_ptr<util::FileChangeWatch> watch_;
    // Changes the watch reported, and how many of them a finished look had
    // seen: a reader that comes while a look is still going waits for it.
    std::atomic<std::uint64_t> reported_{1};
    std::atomic<std::uint64_t> looked_{0};
    async::Mutex stamp_lock_;
    FileStamp stamp_;                  // under stamp_lock_ once followed
    mutable std::mutex latest_mutex_;  // "config latest"; taken alone, never across a wait
    std::shared_ptr<const config::Config> latest_;
};

}  // namespace trelvin::app::sessions
