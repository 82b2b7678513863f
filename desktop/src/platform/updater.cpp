/*
 * Finds a newer release at the configured endpoints, fetches it, verifies its signature and writes
 * it over the AppImage. The steps share a table of pending releases keyed by resource id: check()
 * adds an entry, download() fills in the verified bytes, and install() writes those bytes and
 * erases the entry. They therefore have to be called in that order with the same id. One mutex
 * guards the table and the settings, while verification and the file write go through run_blocking
 * outside it. The rest exposes these steps as plugin commands and works out which path an update
 * would replace.
 */
#include "platform/updater.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "error/error.hpp"
#include "error/try.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/plugin_commands.hpp"
#include "json/member.hpp"
#include "json/record.hpp"
#include "platform/minisign.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"

namespace trelvin::desktop {
namespace {

struct SettingsRecord {
    std::vector<std::string> endpoints;
    std::string pubkey;
};

json::ReadResult<void> read_value(const json::Node& node, SettingsRecord& out) {
    return json::read_record(
        node, "struct UpdaterSettings",
        {json::required("endpoints", out.endpoints), json::required("pubkey", out.pubkey)});
}

struct PlatformRecord {
    std::string signature;
    std::string url;
};

json::ReadResult<void> read_value(const json::Node& node, PlatformRecord& out) {
    return json::read_record(node, "struct PlatformUpdate",
                             {json::required("signature", out.signature), json::required("url", out.url)});
}

// `platforms` is keyed by the names update_platform() returns. `notes` and `pub_date` may be
// absent, and check() then answers null for them.
struct ManifestRecord {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::map<std::string, PlatformRecord> platforms;
};

json::ReadResult<void> read_value(const json::Node& node, ManifestRecord& out) {
    return json::read_record(
        node, "struct ReleaseManifest",
        {json::required("version", out.version), json::optional("notes", out.notes),
         json::optional("pub_date", out.pub_date), json::required("platforms", out.platforms)});
}

// Installing, the early refusal in download_and_install() and find_update_target() all go through
// this one test, so they agree on what counts as an AppImage. No path, an empty path, a path that
// does not resolve and anything but a regular file give the same error.
std::expected<std::filesystem::path, std::string> appimage_file(
    const std::optional<std::filesystem::path>& path) {
    if (!path || path->empty()) return std::unexpected(std::string(kNotAnAppimage));
    std::error_code ec;
    // The image itself is replaced, not a link that points at it.
    auto target = std::filesystem::canonical(*path, ec);
    // `ec` is tested first because is_regular_file() overwrites it; a missing file or a dangling
    // link has already been reported there by canonical().
    if (ec || !std::filesystem::is_regular_file(target, ec))
        return std::unexpected(std::string(kNotAnAppimage));
    return target;
}

// The AppImage runtime sets APPIMAGE to the path of the image file. A variable that is set but
// empty gives an empty path, which appimage_file() refuses like a missing one.
std::optional<std::filesystem::path> appimage_of_environment() {
    const char* value = std::getenv("APPIMAGE");
    if (value == nullptr) return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

// The key is decoded and parsed here so that a bad one is reported when the settings are read, not
// at the first download. The parsed key is then dropped: the settings keep the Base64 text, which
// is the form the verification takes. An empty endpoint list is accepted here and makes check()
// fail later.
std::expected<UpdaterSettings, std::string> read_updater_settings(const json::ordered_json& plugins) {
    const json::ordered_json* settings = json::find_member(plugins, "updater");
    if (!settings) return std::unexpected(std::string("the updater has no settings"));
    auto record = json::from_value<SettingsRecord>(*settings);
    if (!record) return std::unexpected("the updater settings are not valid: " + record.error().message());
    auto key_text = util::base64_decode(record->pubkey);
    if (!key_text)
        return std::unexpected("the updater's public key is not valid Base64: " + key_text.error());
    if (auto key = parse_minisign_key(*key_text); !key)
        return std::unexpected("the updater's public key is not valid: " + key.error());
    return UpdaterSettings{std::move(record->endpoints), std::move(record->pubkey)};
}

std::string_view update_platform() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
    return "linux-unknown";
#endif
}

std::expected<ReleaseManifest, std::string> read_release_manifest(std::string_view text,
                                                                  std::string_view platform) {
    auto document = json::read_document(text);
    if (!document) return std::unexpected("the release manifest is not valid: " + document.error().message());
    auto record = json::get<ManifestRecord>(document->root());
    if (!record) return std::unexpected("the release manifest is not valid: " + record.error().message());
    // "v1.4.0" is parsed as "1.4.0", because the strict syntax has no prefix; `version_text` below
    // still keeps the "v".
    std::string_view version_text = record->version;
    if (version_text.starts_with('v')) version_text.remove_prefix(1);
    auto version = util::parse_semver(version_text, util::VersionSyntax::Strict);
    if (!version)
        return std::unexpected(fmt::format("the release manifest's version \"{}\" is not valid: {}",
                                           record->version, version.error()));
    // A manifest without this platform is an error even when its version is not newer, so check()
    // goes on to the next endpoint instead of answering that there is no update.
    auto entry = record->platforms.find(std::string(platform));
    if (entry == record->platforms.end())
        return std::unexpected(fmt::format("the release manifest has no update for {}", platform));
    ReleaseManifest out;
    out.version = std::move(*version);
    out.version_text = std::move(record->version);
    out.notes = std::move(record->notes);
    out.pub_date = std::move(record->pub_date);
    out.signature = std::move(entry->second.signature);
    out.url = std::move(entry->second.url);
    // The whole document, not just the fields read above: check() sends it as rawJson and also
    // uses it to recognise a release it has already offered.
    out.raw = document->root().value();
    return out;
}

// Blocks on file work, so Updater::install() calls it through run_blocking. It checks no signature
// itself; the caller must pass bytes that download() has verified. If the chmod fails, the file
// has already been replaced but an error is returned, so the pending entry stays and the install
// can be tried again.
std::expected<void, std::string> install_into_appimage(const std::optional<std::filesystem::path>& appimage,
                                                       std::string_view bytes) {
    auto target = TRY(appimage_file(appimage));
    if (auto written = util::write_atomic_with_mode(target, bytes, 0755); !written)
        return std::unexpected("could not install the update: " + written.error().message());
    // The umask may have taken bits away; the image must stay executable.
    if (::chmod(target.c_str(), 0755) != 0)
        return std::unexpected("could not make the installed update executable: " + os_error_text(errno));
    return {};
}

Updater::Updater(UpdaterSettings settings, util::SemVer current, async::Runtime& runtime,
                 std::shared_ptr<http::Client> client, UpdaterLimits limits)
    : current_(std::move(current)),
      runtime_(runtime),
      client_(std::move(client)),
      limits_(limits),
      settings_(std::move(settings)) {}

// Returns a copy, so a coroutine can go on using it across its waits while set_settings() stores
// something else.
UpdaterSettings Updater::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

// A check() under way keeps the endpoints it copied at its start. A download() reads the key after
// its fetch, so a key stored during the fetch is the one it verifies with.
void Updater::set_settings(UpdaterSettings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
}

// `manifest` selects the Accept header, the kind of time limit and the size limit. The error text
// does not say what was being fetched; the callers put that in front.
boost::asio::awaitable<std::expected<std::string, std::string>> Updater::fetch(std::string url,
                                                                               bool manifest) {
    http::Request request;
    request.url = std::move(url);
    if (manifest) request.headers.add("Accept", "application/json");
    request.connect_timeout = limits_.connect_timeout;
    // A manifest has to arrive within a fixed total time. An update may be large and the line
    // slow, so it gets no total limit and is given up when the transfer stalls.
    if (manifest)
        request.timeout = limits_.manifest_timeout;
    else
        request.low_speed = http::LowSpeed{1, limits_.stalled_after};
    auto response = co_await client_->send(std::move(request));
    if (!response) co_return std::unexpected(response.error().text());
    // Other success codes are refused as well: a 204, for instance, carries no body to read.
    if (response->status() != 200)
        co_return std::unexpected(fmt::format("the server answered with status {}", response->status()));
    // The body is held in memory as one string, so the limit also bounds memory: by default
    // 1,048,576 bytes for a manifest and 1,073,741,824 for an update.
    auto body = co_await response->read_all(manifest ? limits_.max_manifest_bytes : limits_.max_update_bytes);
    if (!body) co_return std::unexpected(body.error().text());
    co_return std::move(*body);
}

// Endpoints are alternatives, tried in order. The first one with a usable manifest decides, even
// if its release is not newer, and the ones after it are not asked. If all fail, the error names
// the last failure.
boost::asio::awaitable<CommandResult> Updater::check() {
    const UpdaterSettings settings = this->settings();
    // This text survives to the end when the endpoint list is empty, since the loop then never
    // replaces it.
    std::string failure = "no update endpoint is configured";
    for (const auto& endpoint : settings.endpoints) {
        auto text = co_await fetch(endpoint, true);
        if (!text) {
            failure = fmt::format("{}: {}", endpoint, text.error());
            continue;
        }
        auto release = read_release_manifest(*text, update_platform());
        if (!release) {
            failure = fmt::format("{}: {}", endpoint, release.error());
            continue;
        }
        // Equal versions count as no update: with 1.4.0 running, a manifest saying 1.4.0 compares
        // as 0 and one saying 1.3.9 as negative, and both answer null, while 1.4.1 is offered.
        if (util::compare_semver(release->version, current_) <= 0) co_return nullptr;
        // Built before `release` is moved into the table below. The 0 holds the place of "rid" at
        // the front of the ordered object until the real id is known.
        json::ordered_json answer = {
            {"rid", 0},
            {"currentVersion", current_.to_string()},
            {"version", release->version_text},
            {"date", release->pub_date ? json::ordered_json(*release->pub_date) : nullptr},
            {"body", release->notes ? json::ordered_json(*release->notes) : nullptr},
            {"rawJson", release->raw}};
        // Taken after the last wait of this pass and held until the answer is returned. Search and
        // insertion happen under the same lock, so two checks running at once cannot both add the
        // same release.
        std::lock_guard lock(mutex_);
        // Checking again offers the same release under the same id.
        std::uint64_t rid = 0;
        // The whole manifest is compared, so one with the same version but changed notes gets an
        // id of its own. 0 can stand for "not found" because ids start at 1.
        for (const auto& [id, pending] : pending_)
            if (pending.release.raw == release->raw) rid = id;
        if (rid == 0) {
            rid = next_rid_++;
            pending_.emplace(rid, Pending{std::move(*release), nullptr});
        }
        answer["rid"] = rid;
        co_return answer;
    }
    co_return std::unexpected("could not check for updates: " + failure);
}

// Gives a copy, which download() goes on using while it waits, even if the entry is erased in the
// meantime.
std::expected<ReleaseManifest, std::string> Updater::release_of(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) return std::unexpected(fmt::format("there is no update with the id {}", rid));
    return it->second.release;
}

// A failure at any step leaves the entry as it was, including bytes verified by an earlier
// download of the same id; a success replaces them.
boost::asio::awaitable<std::expected<void, std::string>> Updater::download(std::uint64_t rid) {
    auto release = CO_TRY(release_of(rid));
    auto bytes = co_await fetch(release.url, false);
    if (!bytes) co_return std::unexpected("could not download the update: " + bytes.error());
    // Nothing is kept, let alone written, before the signature verifies.
    auto verify = [key = settings().pubkey, signature = std::move(release.signature),
                   data = std::make_shared<std::string>(std::move(
                       *bytes))]() -> std::expected<std::shared_ptr<const std::string>, std::string> {
        TRY_VOID(verify_minisign_base64(key, signature, *data));
        // Passes on the very buffer that was checked, so install() writes exactly those bytes and
        // a large image is not copied.
        return data;
    };
    // Verifying has to read through the whole image, which can take a while, so it is done through
    // run_blocking and not in the coroutine itself.
    auto verified = co_await runtime_.run_blocking(std::move(verify));
    if (!verified) co_return std::unexpected("the update's signature does not verify: " + verified.error());
    std::lock_guard lock(mutex_);
    // Looked up again because the lock was not held during the waits: an install() of the same id,
    // using bytes from an earlier download, may have erased the entry.
    auto it = pending_.find(rid);
    if (it == pending_.end())
        co_return std::unexpected(fmt::format("there is no update with the id {}", rid));
    it->second.verified = std::move(*verified);
    co_return std::expected<void, std::string>{};
}

// The shared pointer is copied under the lock and captured by the write job, so the bytes stay
// alive even if another call replaces or erases the entry during the write.
boost::asio::awaitable<std::expected<void, std::string>> Updater::install(
    std::uint64_t rid, std::optional<std::filesystem::path> appimage) {
    std::shared_ptr<const std::string> bytes;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(rid);
        if (it == pending_.end())
            co_return std::unexpected(fmt::format("there is no update with the id {}", rid));
        bytes = it->second.verified;
    }
    if (!bytes) co_return std::unexpected(std::string("the update has not been downloaded yet"));
    auto write = [appimage = std::move(appimage), bytes] { return install_into_appimage(appimage, *bytes); };
    auto installed = co_await runtime_.run_blocking(std::move(write));
    // The entry goes only after a successful write, so a failed install can be repeated without a
    // new download. The running version does not change, so a later check() offers the same
    // release again under a new id: the first offer has id 1, the next one 2.
    if (installed) {
        std::lock_guard lock(mutex_);
        pending_.erase(rid);
    }
    co_return installed;
}

namespace {

using namespace marks;
// Lets the table rows below say `async`. A name before `::` is looked up among namespaces and
// types alone, so this constant does not get in the way of async::Runtime.
constexpr CommandKind async = CommandKind::Async;

boost::asio::awaitable<CommandResult> check(Managed<Updater> updater) { co_return co_await updater->check(); }

boost::asio::awaitable<CommandResult> download(Managed<Updater> updater, std::uint64_t rid) {
    // Progress is not reported: the shell has no channel to carry it.
    co_return null_or_error(co_await updater->download(rid));
}

boost::asio::awaitable<CommandResult> install(Managed<Updater> updater, std::uint64_t rid) {
    co_return null_or_error(co_await updater->install(rid, appimage_of_environment()));
}

boost::asio::awaitable<CommandResult> download_and_install(Managed<Updater> updater, std::uint64_t rid) {
    // Read once, so the early test and the install work with the same path. install() resolves it
    // again after the download, which catches an image that has gone missing meanwhile.
    const auto appimage = appimage_of_environment();
    // Refused before a download that could not be installed anyway.
    CO_TRY_VOID(appimage_file(appimage));
    auto downloaded = co_await updater->download(rid);
    CO_TRY_VOID(std::move(downloaded));
    co_return null_or_error(co_await updater->install(rid, appimage));
}

constexpr StaticCommandTable kUpdaterPluginCommands{std::array{
    command<body<&check>>("check", async, none),
    command<body<&download>>("download", async, none, "rid"),
    command<body<&install>>("install", async, none, "rid"),
    command<body<&download_and_install>>("download_and_install", async, none, "rid"),
}};

}  // namespace

namespace {

// Whether a new file can be made in `folder`: the probe is made and removed.
bool folder_takes_a_file(const std::filesystem::path& folder) {
    // The answer comes from really creating a file, not from permission bits, so a read-only mount
    // is noticed too.
    const std::filesystem::path probe = folder / ".trelvin-write-probe";
    ::unlink(probe.c_str());  // a stale probe (or someone's link) must not decide
    // O_EXCL lets the open succeed only if this call creates the file. In a folder where the
    // unlink above was not permitted, a leftover probe therefore makes the open fail, and the
    // folder counts as not writable.
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

// "Tool.app": the extension "app" exactly, after a dot that does not begin the name.
bool is_app_bundle(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // "Tool.app" has its last dot at 4 and matches. ".app" has it at 0 and does not;
    // "Tool.app.bak" ends in "bak", and "Tool.App" differs in case.
    return dot != std::string::npos && dot > 0 && name.substr(dot + 1) == "app";
}

}  // namespace

UpdateTarget find_update_target(const std::filesystem::path& executable,
                                const std::optional<std::filesystem::path>& appimage) {
    // The image is what an update replaces, through a sibling in its folder.
    if (auto image = appimage_file(appimage))
        return {image->string(), folder_takes_a_file(image->parent_path())};
    // For /opt/Tool.app/bin/tool the walk goes through /opt/Tool.app/bin to /opt/Tool.app, which
    // matches, and the probe is made in /opt. An empty path skips the loop.
    for (std::filesystem::path at = executable; !at.empty(); at = at.parent_path()) {
        if (is_app_bundle(at)) return {at.string(), folder_takes_a_file(at.parent_path())};
        // The parent of "/" is "/" itself, so without this the walk would not end for an absolute
        // path.
        if (at == at.parent_path()) break;
    }
    return {executable.string(), true};
}

CommandResult update_target() {
    std::error_code ec;
    // The kernel keeps this link pointing at the running program. Inside an AppImage that is a
    // file in the mounted image, not the image itself, which is why find_update_target() tries
    // APPIMAGE first.
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) executable.clear();
    const UpdateTarget target = find_update_target(executable, appimage_of_environment());
    json::ordered_json out = json::ordered_json::object();
    out["path"] = target.path;
    out["writable"] = target.writable;
    return out;
}

void add_updater_commands(const AppHandle& app) {
    // Static, so the table lives until the program ends, however long the registration refers to
    // it.
    static constexpr CommandTable table = kUpdaterPluginCommands.table();
    add_plugin_commands(app, "updater", table);
}

// The two variables work independently, and the endpoint replaces the whole list with a single
// entry. The key is not parsed here, unlike in read_updater_settings(), so a malformed one shows
// up when a download is verified.
void apply_test_updater_env(Updater& updater) {
    UpdaterSettings settings = updater.settings();
    if (const char* endpoint = std::getenv("TRELVIN_TEST_UPDATER_ENDPOINT")) settings.endpoints = {endpoint};
    if (const char* pubkey = std::getenv("TRELVIN_TEST_UPDATER_PUBKEY")) settings.pubkey = pubkey;
    updater.set_settings(std::move(settings));
}

}  // namespace trelvin::desktop
