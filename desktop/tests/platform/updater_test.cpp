// The updater against a loopback release host: a newer release is offered,
// an update is kept only when its minisign signature (made by the real
// minisign program) verifies with the configured key, and only a verified
// update replaces the AppImage.
#include "platform/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "startup/builtin_config.hpp"
#include "support/app_session.hpp"
#include "testing/async_run.hpp"
#include "testing/http_server.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"
#include "util/base64.hpp"

namespace {

using namespace trelvin::desktop;
using trelvin::testing::finish;
using trelvin::testing::HttpServer;
using trelvin::testing::RecordedRequest;
using trelvin::testing::ScriptedResponse;
using trelvin::testing::slurp;
using trelvin::testing::spit;
using trelvin::util::base64_encode;
using Json = nlohmann::ordered_json;

// Returns the permission bits together with setuid, setgid and sticky. A file that cannot be read
// by stat gives 0, which fails a comparison with a real mode instead of ending the test.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Key pairs made with minisign, and a release host that serves a manifest
// and the update file.
class ReleaseHost {
public:
    // Makes two key pairs: "key", whose public half the updaters are set up with, and "other", for
    // signatures that must not verify. The -W option leaves the secret keys without a password, so
    // minisign does not stop to ask for one.
    ReleaseHost() {
        for (const char* name : {"key", "other"})
            minisign({"-G", "-W", "-p", std::string(name) + ".pub", "-s", std::string(name) + ".sec"});
        // The handler reads the manifest and the file under the same mutex the setters take, so an
        // answer never holds half-replaced text. Any other target gets status 404, which the
        // endpoint tests rely on.
        server_.set_handler([this](const RecordedRequest& request) {
            std::lock_guard lock(mutex_);
            if (request.target == "/latest.json") return ScriptedResponse::json(200, manifest_);
            if (request.target == "/trelvin.AppImage")
                return ScriptedResponse::text(200, served_, "application/octet-stream");
            return ScriptedResponse::text(404, "not found");
        });
    }

    // Base64 of the key file, as the updater setting carries it.
    std::string pubkey(const std::string& name = "key") const {
        // The whole key file is encoded, its comment line included, not just the key in it.
        return base64_encode(slurp(dir() / (name + ".pub")));
    }
    std::string endpoint() const { return server_.base_url() + "/latest.json"; }

    // Publishes `version`: `signed_bytes` signed with `secret`, while the
    // host hands out `served` (the same bytes unless a test tampers).
    void publish(const std::string& version, const std::string& signed_bytes, const std::string& served,
                 const std::string& secret = "key") {
        // minisign runs inside dir(), so the bare file names in its arguments mean the files
        // written here.
        spit(dir() / "update.bin", signed_bytes);
        minisign({"-S", "-W", "-s", secret + ".sec", "-m", "update.bin", "-x", "update.minisig"});
        // The single platform entry carries the name the updater itself uses for this machine, so
        // the manifest fits wherever the test runs. The signature is always that of the signed
        // bytes, even when the host serves others.
        Json manifest = {{"version", version},
                         {"notes", "What is new"},
                         {"pub_date", "2025-01-02T03:04:05Z"},
                         {"platforms",
                          {{std::string(update_platform()),
                            {{"signature", base64_encode(slurp(dir() / "update.minisig"))},
                             {"url", server_.base_url() + "/trelvin.AppImage"}}}}}};
        set_manifest(manifest.dump());
        // Taken only after set_manifest has returned: that call locks the same mutex, which is not
        // recursive, so locking earlier would deadlock.
        std::lock_guard lock(mutex_);
        served_ = served;
    }

    void set_manifest(std::string text) {
        std::lock_guard lock(mutex_);
        manifest_ = std::move(text);
    }
    // Returns a copy, since a reference would be read after the lock is gone.
    std::string manifest() const {
        std::lock_guard lock(mutex_);
        return manifest_;
    }
    const std::filesystem::path& dir() const { return tmp_.path(); }

private:
    // Returns void because the ASSERT macros need that. A failure ends this helper only; the
    // caller goes on, with the test already marked as failed.
    void minisign(const std::vector<std::string>& args) {
        trelvin::testing::ChildOptions options;
        options.cwd = dir();
        auto run = trelvin::testing::run_child("/usr/bin/minisign", args, options);
        ASSERT_TRUE(run) << run.error().message();
        ASSERT_EQ(run->exit_code, 0) << run->err;
    }

    trelvin::testing::TempDir tmp_;
    HttpServer server_;
    mutable std::mutex mutex_;
    std::string manifest_ = "{}";
    std::string served_;
};

class UpdaterTest : public ::testing::Test {
protected:
    // With no endpoints given, the updater asks the fixture's own host. The running version is
    // fixed at 0.14.20, the number that the versions published by the tests are measured against.
    std::unique_ptr<Updater> updater(std::vector<std::string> endpoints = {}) {
        if (endpoints.empty()) endpoints = {host_.endpoint()};
        return std::make_unique<Updater>(
            UpdaterSettings{std::move(endpoints), host_.pubkey()},
            *trelvin::util::parse_semver("0.14.20", trelvin::util::VersionSyntax::Strict), rt_,
            trelvin::http::http_client());
    }

    // Checks and returns the id under which the offered update is downloaded and installed. Since
    // it returns a value it cannot use ASSERT; it reports the failure and gives 0, which is no
    // valid id.
    std::uint64_t offered_rid(Updater& u) {
        auto found = finish(rt_, u.check());
        EXPECT_TRUE(found && found->is_object()) << (found ? found->dump() : found.error());
        return found && found->is_object() ? (*found)["rid"].get<std::uint64_t>() : 0;
    }

    // An AppImage of the old version.
    std::filesystem::path appimage() {
        // The mode 0700 differs on purpose from the 0755 expected after an install, so a mode
        // merely left in place would be noticed.
        const auto path = tmp_.path() / "Trelvin.AppImage";
        spit(path, "old version");
        ::chmod(path.c_str(), 0700);
        return path;
    }

    trelvin::testing::TempDir tmp_;
    ReleaseHost host_;
    // Declared last and so destroyed first, while the host and the folder still exist.
    trelvin::async::Runtime rt_;
};

// An existing AppImage is chosen first, then the enclosing folder whose name ends in ".app", then
// the program itself. Whether a file can be written is tried out only for an image or a bundle; a
// plain program is reported as writable, even in /usr/bin or with an empty path.
TEST(UpdateTargetTest, TheImageOrTheBundleOrTheProgramAndWhetherItsFolderTakesAFile) {
    trelvin::testing::TempDir tmp;
    const auto dir = tmp.path();
    spit(dir / "Trelvin.AppImage", "image");
    std::filesystem::create_directories(dir / "Tool.app" / "bin");
    // A folder called just ".app" has no name before the ending and is not taken for a bundle, so
    // its program is the target.
    std::filesystem::create_directories(dir / ".app" / "bin");
    struct Case {
        std::filesystem::path executable;
        std::optional<std::filesystem::path> appimage;
        std::string path;
        bool writable;
    };
    // The /proc rows give places where no file can be created, whoever runs the test. "Tool.App"
    // shows that the ending is matched by case, and the missing image that the choice falls back
    // to the program.
    const std::vector<Case> cases = {
        {"/usr/bin/app-runner", std::nullopt, "/usr/bin/app-runner", true},
        {"", std::nullopt, "", true},
        {dir / "Tool.app" / "bin" / "tool", std::nullopt, (dir / "Tool.app").string(), true},
        {"/proc/Tool.app/bin/tool", std::nullopt, "/proc/Tool.app", false},  // no new file goes there
        {dir / ".app" / "bin" / "tool", std::nullopt, (dir / ".app" / "bin" / "tool").string(), true},
        {"/opt/Tool.App/tool", std::nullopt, "/opt/Tool.App/tool", true},
        // Running from an AppImage, that image is what an update replaces.
        {dir / "Tool.app" / "bin" / "tool", dir / "Trelvin.AppImage", (dir / "Trelvin.AppImage").string(),
         true},
        {"/usr/bin/trelvin", "/proc/version", "/proc/version", false},
        {"/usr/bin/trelvin", dir / "missing.AppImage", "/usr/bin/trelvin", true},
    };
    for (const auto& c : cases) {
        const UpdateTarget target = find_update_target(c.executable, c.appimage);
        EXPECT_EQ(target.path, c.path) << c.executable;
        EXPECT_EQ(target.writable, c.writable) << c.executable;
    }
    // Trying out a folder must leave nothing behind in it.
    EXPECT_FALSE(std::filesystem::exists(dir / ".trelvin-write-probe"));

    // Without arguments the function describes the running process, here the test program, which
    // is neither an image nor in a bundle.
    auto answer = update_target();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->dump(),
              Json({{"path", std::filesystem::read_symlink("/proc/self/exe").string()}, {"writable", true}})
                  .dump());
}

TEST(UpdaterSettingsTest, TheBuiltInSettingsReadAndTheirKeyParses) {
    auto settings = read_updater_settings(builtin_config().plugins);
    ASSERT_TRUE(settings) << settings.error();
    ASSERT_EQ(settings->endpoints.size(), 1u);
    EXPECT_TRUE(settings->endpoints[0].starts_with("https://"));
    EXPECT_TRUE(settings->endpoints[0].ends_with("/latest.json"));
    EXPECT_FALSE(
        read_updater_settings(Json{{"updater", {{"endpoints", Json::array()}, {"pubkey", "eA=="}}}}));
    // Settings without an updater section are an error; no default stands in for them.
    EXPECT_FALSE(read_updater_settings(Json::object()));
}

TEST_F(UpdaterTest, CheckOffersOnlyANewerRelease) {
    // Numbers are compared as numbers, so 0.14.3 is older than 0.14.20. A pre-release comes before
    // its own release: 0.14.20-rc.1 is older than the running version, while 0.15.0-beta.1 is
    // newer and is offered. A leading "v" is accepted.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"0.14.21", true},  {"0.15.0-beta.1", true}, {"v1.0.0", true},
        {"0.14.20", false}, {"0.14.3", false},       {"0.14.20-rc.1", false},
    };
    // One updater serves all the cases, so each check has to fetch the manifest anew.
    auto u = updater();
    for (auto [version, newer] : cases) {
        host_.publish(version, "bytes", "bytes");
        auto found = finish(rt_, u->check());
        ASSERT_TRUE(found) << found.error();
        // Having nothing newer is a successful answer of null, not an error.
        if (!newer) {
            EXPECT_TRUE(found->is_null()) << version << ": " << found->dump();
            continue;
        }
        ASSERT_TRUE(found->is_object()) << version;
        // Only the id's being above 0 is fixed; it is then removed so that the remaining fields
        // can be compared whole.
        EXPECT_GT((*found)["rid"].get<std::uint64_t>(), 0u);
        (*found).erase("rid");
        // The version is passed on as published, "v1.0.0" with its "v", and rawJson holds the
        // whole manifest.
        EXPECT_EQ(*found, (Json{{"currentVersion", "0.14.20"},
                                {"version", version},
                                {"date", "2025-01-02T03:04:05Z"},
                                {"body", "What is new"},
                                {"rawJson", Json::parse(host_.manifest())}}))
            << version;
    }
}

TEST_F(UpdaterTest, CheckTriesTheNextEndpointAndNamesWhatWentWrong) {
    host_.publish("0.15.0", "bytes", "bytes");
    // The host answers this target with 404, so the check succeeds only if it moves on to the
    // second endpoint.
    const std::string missing = host_.endpoint() + ".missing";
    auto found = finish(rt_, updater({missing, host_.endpoint()})->check());
    ASSERT_TRUE(found && found->is_object()) << (found ? found->dump() : found.error());

    EXPECT_EQ(
        finish(rt_, updater({missing})->check()),
        std::unexpected("could not check for updates: " + missing + ": the server answered with status 404"));

    // This manifest is well formed but lists another platform only; the next one lacks its
    // version. The two get different messages.
    host_.set_manifest(R"({"version":"0.15.0","platforms":{"windows-x86_64":{"signature":"","url":""}}})");
    EXPECT_EQ(finish(rt_, updater()->check()),
              std::unexpected("could not check for updates: " + host_.endpoint() +
                              ": the release manifest has no update for " + std::string(update_platform())));
    host_.set_manifest(R"({"platforms":{}})");
    auto invalid = finish(rt_, updater()->check());
    ASSERT_FALSE(invalid);
    EXPECT_NE(invalid.error().find("the release manifest is not valid: missing field `version`"),
              std::string::npos)
        << invalid.error();
}

TEST_F(UpdaterTest, AVerifiedUpdateReplacesTheAppImage) {
    // The length 11 counts the NUL between the words. Code that handled the update as a C string
    // would install only "new".
    const std::string update = std::string("new\0version", 11);
    host_.publish("0.15.0", update, update);
    auto u = updater();
    const auto rid = offered_rid(*u);
    const auto target = appimage();

    // Installing too early is refused without using up the id: the download below succeeds with
    // the same one.
    EXPECT_EQ(finish(rt_, u->install(rid, target)),
              std::unexpected(std::string("the update has not been downloaded yet")));
    auto downloaded = finish(rt_, u->download(rid));
    ASSERT_TRUE(downloaded) << downloaded.error();
    auto installed = finish(rt_, u->install(rid, target));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(slurp(target), update);
    // The old file had 0700, so the install sets this mode and does not carry the old one over.
    EXPECT_EQ(mode_of(target), 0755u);
    // Installed once: the update is gone.
    EXPECT_FALSE(finish(rt_, u->install(rid, target)));
}

TEST_F(UpdaterTest, AnUpdateWhoseSignatureFailsIsRefusedAndNothingIsInstalled) {
    struct Case {
        const char* what;
        std::string served;
        std::string secret;
        std::string expected;
    };
    // In the first case the signature is genuine but belongs to "good bytes", not to what is
    // served. In the second the file is intact and the signature valid, but made with a key the
    // updater is not set up with.
    const std::vector<Case> cases = {
        {"tampered file", "evil bytes", "key", "the signature does not match the file"},
        {"other key", "good bytes", "other", "the signature was made with key "},
    };
    for (const auto& c : cases) {
        host_.publish("0.15.0", "good bytes", c.served, c.secret);
        auto u = updater();
        const auto rid = offered_rid(*u);
        const auto target = appimage();
        auto downloaded = finish(rt_, u->download(rid));
        ASSERT_FALSE(downloaded) << c.what;
        // Only the beginning is compared, because the key pairs are made afresh for each host and
        // the key named in the message changes with them.
        EXPECT_TRUE(downloaded.error().starts_with("the update's signature does not verify: " + c.expected))
            << c.what << ": " << downloaded.error();
        // A refused download is not kept, so the install fails just as if none had been tried, and
        // the old image stays as it was.
        EXPECT_EQ(finish(rt_, u->install(rid, target)),
                  std::unexpected(std::string("the update has not been downloaded yet")))
            << c.what;
        EXPECT_EQ(slurp(target), "old version") << c.what;
    }
}

TEST_F(UpdaterTest, InstallingOutsideAnAppImageFails) {
    // No place, an empty one, a missing file and a folder all give the same error.
    for (const std::optional<std::filesystem::path>& place :
         {std::optional<std::filesystem::path>(), std::optional<std::filesystem::path>(""),
          std::optional(tmp_.path() / "missing.AppImage"), std::optional(tmp_.path())})
        EXPECT_EQ(install_into_appimage(place, "bytes"), std::unexpected(std::string(kNotAnAppimage)));
}

// Through the running application: the page checks, downloads and installs
// over the plugin's commands, with the test build's release channel.
class UpdaterWindow : public trelvin::testing::AppSession {};

TEST_F(UpdaterWindow, ThePageChecksDownloadsAndInstallsAVerifiedUpdate) {
    ReleaseHost host;
    // Published before the application starts, because the host's address and key reach it through
    // its environment.
    host.publish("9.0.0", "verified update", "verified update");
    const auto target = home_.tmp() / "Trelvin.AppImage";
    spit(target, "old version");
    trelvin::testing::AppOptions options;
    options.env = {{"TRELVIN_TEST_UPDATER_ENDPOINT", host.endpoint()},
                   {"TRELVIN_TEST_UPDATER_PUBKEY", host.pubkey()},
                   {"APPIMAGE", target.string()}};
    ASSERT_NO_FATAL_FAILURE(start_app(options));
    // The id from the check is handed to a single command that both downloads and installs, unlike
    // the two separate calls in the tests above.
    auto value = app_->eval(std::string(trelvin::testing::kPageCallJs) + R"(
const found = await call('plugin:updater|check');
const installed = await call('plugin:updater|download_and_install', {rid: found.value.rid});
return {version: found.value.version, installed};
)");
    ASSERT_TRUE(value) << value.error() << "\n" << app_->stderr_text();
    // Parsed into the sorted JSON type, so the order of the keys in the page's answer does not
    // matter.
    EXPECT_EQ(nlohmann::json::parse(value->dump()),
              (nlohmann::json{{"version", "9.0.0"}, {"installed", {{"ok", true}, {"value", nullptr}}}}));
    // The page's answer alone would not prove the install; the file's new content does.
    EXPECT_EQ(slurp(target), "verified update");
}

}  // namespace
