#pragma once
// Self-update from the release channel. `check` reads the release manifest
// at the configured endpoints ({"version", "notes", "pub_date",
// "platforms": {"linux-x86_64": {"signature", "url"}}}) and offers a newer
// release under a resource id; `download` fetches it and keeps it only once
// its minisign signature verifies with the configured public key; `install`
// puts the verified bytes in place of the running AppImage. Nothing
// downloaded is ever run here.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/runtime.hpp"
#include "http/client.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/call.hpp"
#include "json/value.hpp"
#include "util/semver.hpp"

namespace trelvin::desktop {

inline constexpr std::string_view kNotAnAppimage = "updates can be installed only into an AppImage";

struct UpdaterSettings {
    std::vector<std::string> endpoints{};
    std::string pubkey{};  // Base64 of a minisign public-key file
};

// The "updater" entry of the plugin settings.
std::expected<UpdaterSettings, std::string> read_updater_settings(const json::ordered_json& plugins);

// This computer's key among a manifest's platforms, "linux-x86_64".
std::string_view update_platform();

struct ReleaseManifest {
    util::SemVer version{};
    std::string version_text{};  // as the manifest writes it
    std::optional<std::string> notes{};
    std::optional<std::string> pub_date{};
    std::string signature{};  // Base64 of a .minisig file
    std::string url{};
    json::ordered_json raw{};
};

std::expected<ReleaseManifest, std::string> read_release_manifest(std::string_view text,
                                                                  std::string_view platform);

// Replaces the AppImage at `appimage` with `bytes` through a sibling
// temporary file and a rename, mode 0755. Fails with kNotAnAppimage when
// there is none (no path, or no regular file there).
std::expected<void, std::string> install_into_appimage(const std::optional<std::filesystem::path>& appimage,
                                                       std::string_view bytes);

struct UpdaterLimits {
    std::size_t max_manifest_bytes = 1 << 20;
    std::size_t max_update_bytes = std::size_t{1} << 30;
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::milliseconds manifest_timeout{60'000};
    std::chrono::seconds stalled_after{60};  // a download that sends nothing for this long fails
};

// Managed state of the updater plugin.
class Updater {
public:
    Updater(UpdaterSettings settings, util::SemVer current, async::Runtime& runtime,
            std::shared_ptr<http::Client> client, UpdaterLimits limits = {});

    UpdaterSettings settings() const;
    void set_settings(UpdaterSettings settings);

    // null when the newest release is not newer than this program; else
    // {rid, currentVersion, version, date, body, rawJson}.
    boost::asio::awaitable<CommandResult> check();
    // Fetches the update `rid` names and keeps it once its signature verifies.
    boost::asio::awaitable<std::expected<void, std::string>> download(std::uint64_t rid);
    // Writes the downloaded update into the AppImage, then forgets it.
    boost::asio::awaitable<std::expected<void, std::string>> install(
        std::uint64_t rid, std::optional<std::filesystem::path> appimage);

private:
    struct Pending {
        ReleaseManifest release;
        std::shared_ptr<const std::string> verified;  // null until downloaded
    };

    std::expected<ReleaseManifest, std::string> release_of(std::uint64_t rid) const;
    boost::asio::awaitable<std::expected<std::string, std::string>> fetch(std::string url, bool manifest);

    const util::SemVer current_;
    async::Runtime& runtime_;
    const std::shared_ptr<http::Client> client_;
    const UpdaterLimits limits_;
    mutable std::mutex mutex_;  // "updater"; guards the members below, never held across a wait
    UpdaterSettings settings_;
    std::map<std::uint64_t, Pending> pending_;
    std::uint64_t next_rid_ = 1;
};

struct UpdateTarget {
    std::string path{};
    bool writable = false;
};

// What a self-update would replace and whether that place takes it: the
// AppImage the program runs from (its folder must take a new file); else
// the nearest of the executable and the folders above it named "<name>.app"
// (the same probe of the folder holding it); else the executable itself,
// taken as writable.
UpdateTarget find_update_target(const std::filesystem::path& executable,
                                const std::optional<std::filesystem::path>& appimage);

// The update_target command: {"path", "writable"} for the running program.
CommandResult update_target();

// The plugin's commands check, download, install and download_and_install,
// on the managed Updater.
void add_updater_commands(const AppHandle& app);

// Test builds only: TRELVIN_TEST_UPDATER_ENDPOINT and
// TRELVIN_TEST_UPDATER_PUBKEY replace the configured endpoint and key.
void apply_test_updater_env(Updater& updater);

}  // namespace trelvin::desktop
