// The CAD add-on's installation from a loopback HTTPS release server serving
// the real release files, its status and removal, and the cadaddon scheme's
// answers.
#include "cad/addon.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "support/cad_release.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"
#include "util/sha256.hpp"

namespace trelvin::app::cad {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::ScriptedResponse;
using testing::slurp;
using testing::spit;

// The refusal, or "" for a success.
std::string refusal(const std::expected<void, std::string>& answer) { return answer ? "" : answer.error(); }

// Runs the installer against a local server that hands out the real release files, then looks at
// three things: the requests the server saw, the progress events sent, and the files left on disk.
// Tests that need a bad download replace the server's answer for one file; tests of a damaged
// installation change the file on disk afterwards.
class CadAddon : public testing::SessionsTest {
protected:
    void SetUp() override {
        files_ = testing::cad_release_files();
        // A skip in SetUp also keeps the test body from running, so the tests can use files_ and
        // server_ without checking them.
        if (!files_)
            GTEST_SKIP() << "the CAD add-on's release files are not in " << testing::cad_release_folder()
                         << "; run scripts/setup";
        server_.emplace(*files_);
        // Has to follow the server's start, since the address comes from the running server.
        address_.emplace(std::string(kCadAddonUrlVariable).c_str(), server_->address());
    }

    std::expected<void, std::string> install() { return run(cad_addon_install(services_)); }

    // Collects the "done" values of all progress events since the test began, not just those of
    // the last install; a caller interested in one install must cut off the earlier ones.
    // Comparing the dumped text also pins the payload to these two keys in this order.
    std::vector<std::uint64_t> progress() {
        std::vector<std::uint64_t> done;
        for (const auto& sent : events_->sent()) {
            if (sent.event != "cad-addon-progress") continue;
            EXPECT_EQ(
                sent.payload.dump(),
                json::ordered_json({{"done", sent.payload["done"]}, {"total", CAD_ADDON_TOTAL}}).dump());
            done.push_back(sent.payload["done"].get<std::uint64_t>());
        }
        return done;
    }

    static fs::path installed(std::string_view name) { return cad_addon_version_dir() / std::string(name); }

    std::optional<std::map<std::string, std::string>> files_;
    std::optional<testing::CadReleaseServer> server_;
    std::optional<ScopedEnv> address_;
    // The last service stays null: installing needs no more than the runtime and the event sink.
    CadServices services_{&runtime_, events_, nullptr};
};

TEST_F(CadAddon, WithoutAnAddressNothingIsRequested) {
    // Overrides the address set in SetUp. An unset variable and an empty one get the same refusal,
    // and it comes before any request is sent or any folder is made.
    ScopedEnv unset(std::string(kCadAddonUrlVariable).c_str(), nullptr);
    EXPECT_EQ(refusal(install()), "The CAD add-on's download address is not set.");
    ScopedEnv empty(std::string(kCadAddonUrlVariable).c_str(), "");
    EXPECT_EQ(refusal(install()), "The CAD add-on's download address is not set.");
    EXPECT_TRUE(server_->requests().empty());
    EXPECT_FALSE(fs::exists(cad_addon_dir()));
}

TEST_F(CadAddon, AFreshInstallReportsEachChunkAndASecondOneDownloadsNothing) {
    server_->pieces(5);
    // The install() in the message runs only if the assertion fails, so on success there is a
    // single install and the request count below holds.
    ASSERT_TRUE(install()) << install().error();
    std::vector<std::string> targets;
    for (const auto& r : server_->requests()) targets.push_back(r.target);
    EXPECT_EQ(targets, (std::vector<std::string>{
                           "/addons/cad/1/occt-import-js.js", "/addons/cad/1/occt-import-js.wasm",
                           "/addons/cad/1/web-ifc-api.js", "/addons/cad/1/web-ifc.wasm"}));
    auto done = progress();
    ASSERT_GE(done.size(), 4u);
    // The numbers strictly rise across file borders, so "done" counts bytes of the whole add-on
    // and does not start again at each file.
    for (std::size_t i = 1; i < done.size(); ++i) EXPECT_LT(done[i - 1], done[i]);
    EXPECT_EQ(done.back(), CAD_ADDON_TOTAL);
    // Compared inside EXPECT_TRUE so that a mismatch prints the name and not megabytes of content.
    for (const auto& [name, bytes] : *files_) EXPECT_TRUE(slurp(installed(name)) == bytes) << name;
    EXPECT_FALSE(fs::exists(installed("web-ifc.wasm.part")));

    // Used below as an offset into progress(). That works because the events sent so far are all
    // progress events; an event of another kind would shift the cut.
    const std::size_t before = events_->count();
    ASSERT_TRUE(install());
    EXPECT_EQ(server_->requests().size(), 4u);
    done = progress();
    // A file already in place is reported once, with its full size added. The last step is
    // 15569706 - 13847870 = 1721836, the length of web-ifc.wasm.
    EXPECT_EQ(std::vector<std::uint64_t>(done.begin() + static_cast<long>(before), done.end()),
              (std::vector<std::uint64_t>{96871, 7700902, 13847870, 15569706}));

    auto status = cad_addon_status();
    EXPECT_EQ(status["installed"], true);
    // Exactly the total, so no partial download or other extra file is left in the folder.
    EXPECT_EQ(status["used"], CAD_ADDON_TOTAL);
}

// Each breaks the download of one file; files stored before it stay, and
// nothing of it is left under its own name.
TEST_F(CadAddon, AFailedDownloadKeepsTheFilesBeforeIt) {
    struct Case {
        const char* name;
        const char* broken;
        // Gets the file's real content, so each case can damage it in its own way.
        std::function<ScriptedResponse(const std::string&)> answer;
        std::string expected;  // the start of the answer
    };
    const std::vector<Case> cases{
        {"not found", "occt-import-js.wasm",
         [](const std::string&) { return ScriptedResponse::text(404, "gone"); },
         "Could not download occt-import-js.wasm: HTTP status 404"},
        {"server error", "web-ifc-api.js",
         [](const std::string&) { return ScriptedResponse::text(503, "busy"); },
         "Could not download web-ifc-api.js: HTTP status 503"},
        {"one byte too many", "occt-import-js.wasm",
         [](const std::string& body) {
             ScriptedResponse r;
             // The extra byte is the last one of the second part, so the excess shows only at the
             // very end of the download.
             r.parts = testing::split_at(body + "x", {body.size() / 2});
             return r;
         },
         "occt-import-js.wasm is bigger than expected. It was refused."},
        {"one byte short", "web-ifc.wasm",
         [](const std::string& body) {
             ScriptedResponse r;
             // A short but complete answer is not reported as a size problem; the hash is what
             // refuses it.
             r.parts = {body.substr(0, body.size() - 1)};
             return r;
         },
         "web-ifc.wasm failed its integrity check (SHA-256 "},
        {"a changed byte", "occt-import-js.wasm",
         [](const std::string& body) {
             std::string changed = body;
             // Flips one bit and leaves the length alone, so nothing but the hash can notice it.
             changed[1000] ^= 1;
             ScriptedResponse r;
             r.parts = {changed};
             return r;
         },
         "occt-import-js.wasm failed its integrity check (SHA-256 "},
        {"a body that breaks off", "web-ifc-api.js",
         [](const std::string& body) {
             ScriptedResponse r;
             r.parts = {body.substr(0, 1000)};
             // Announces the full length but closes after 1000 bytes. This is a transport failure
             // whose wording can vary, so the expected text ends at the colon.
             r.declared_length = body.size();
             r.hang_up = true;
             return r;
         },
         "Could not download web-ifc-api.js: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has to start from an empty folder: files kept from the case before would not
        // be requested again, and the scripted answer might never be used.
        ASSERT_TRUE(cad_addon_remove());
        server_->answer_with(c.broken, c.answer(files_->at(c.broken)));
        auto answer = install();
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with(c.expected)) << answer.error();
        for (const auto& entry : CAD_ADDON_FILES) {
            // Relies on CAD_ADDON_FILES being in download order. When web-ifc.wasm is the broken
            // one, the three files ahead of it are checked; when it is occt-import-js.wasm, just
            // one is.
            if (entry.name == c.broken) break;
            EXPECT_TRUE(slurp(installed(entry.name)) == files_->at(std::string(entry.name))) << entry.name;
        }
        EXPECT_FALSE(fs::exists(installed(c.broken)));
        // Puts the proper content back, so that this file downloads normally in later cases and in
        // the final install.
        server_->answer_with(c.broken, [&] {
            ScriptedResponse r;
            r.parts = {files_->at(c.broken)};
            return r;
        }());
    }
    // The next install fetches only what is missing.
    const std::size_t before = server_->requests().size();
    ASSERT_TRUE(install());
    std::size_t fetched = server_->requests().size() - before;
    // The last case broke the third file, so the first two are in place and two remain to be
    // fetched. The bounds ask only that something, but not everything, was downloaded, so the
    // cases can be reordered.
    EXPECT_GE(fetched, 1u);
    EXPECT_LE(fetched, 3u);
}

TEST_F(CadAddon, ARightLengthWrongContentFileCountsAsInstalledButIsRefusedAndFetchedAgain) {
    ASSERT_TRUE(install());
    std::string changed = files_->at("web-ifc.wasm");
    // One flipped bit with the length unchanged. The status looks at lengths and still says
    // installed, while serving and installing check the content.
    changed[10] ^= 0x20;
    spit(installed("web-ifc.wasm"), changed);
    EXPECT_EQ(cad_addon_status()["installed"], true);

    auto served = serve_cad_addon_file("/web-ifc.wasm");
    EXPECT_EQ(served.status, 403u);
    EXPECT_EQ(served.content_type, "text/plain");
    // The message gives the hash that was found first and the expected one second.
    EXPECT_EQ(served.body,
              "web-ifc.wasm failed its integrity check (SHA-256 " + util::sha256_hex(changed) +
                  ", expected 401f95450d584a8ccacfa7f59572c520e92c87cac3c5842479a7af2a9ecb7569). It "
                  "was refused.");

    const std::size_t before = server_->requests().size();
    ASSERT_TRUE(install());
    // One further request means the three intact files were kept. This is an assertion because the
    // next line is about the request just made.
    ASSERT_EQ(server_->requests().size(), before + 1);
    EXPECT_EQ(server_->requests().back().target, "/addons/cad/1/web-ifc.wasm");
    EXPECT_EQ(serve_cad_addon_file("/web-ifc.wasm").status, 200u);
}

TEST_F(CadAddon, TheSchemeServesOnlyManifestNamesExactly) {
    auto before = serve_cad_addon_file("/web-ifc.wasm");
    // A manifest name whose file is missing gives 403 with the system's error text; 404 is kept
    // for names outside the manifest.
    EXPECT_EQ(before.status, 403u);
    EXPECT_EQ(before.body, "web-ifc.wasm: No such file or directory (os error 2)");
    ASSERT_TRUE(install());
    struct Case {
        const char* path;
        unsigned status;
        const char* type;
        std::string body;
    };
    const std::vector<Case> cases{
        {"/web-ifc.wasm", 200, "application/wasm", files_->at("web-ifc.wasm")},
        {"//web-ifc.wasm", 200, "application/wasm", files_->at("web-ifc.wasm")},
        {"/occt-import-js.js", 200, "text/javascript", files_->at("occt-import-js.js")},
        {"/Web-ifc.wasm", 404, "text/plain", "Web-ifc.wasm is not a CAD add-on file."},
        {"/addons/web-ifc.wasm", 404, "text/plain", "addons/web-ifc.wasm is not a CAD add-on file."},
        {"/web-ifc%2Ewasm", 404, "text/plain", "web-ifc%2Ewasm is not a CAD add-on file."},
        {"/", 404, "text/plain", " is not a CAD add-on file."},
        {"", 404, "text/plain", " is not a CAD add-on file."},
    };
    // Leading slashes are dropped, so "//web-ifc.wasm" is found. After that the name must match
    // exactly: case counts, a folder in front is not removed and "%2E" is not decoded. Both "/"
    // and "" leave an empty name, which is why their answers begin with a blank.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = serve_cad_addon_file(c.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.content_type, c.type);
        EXPECT_TRUE(r.body == c.body);
        // The refusals in the table carry the same two headers as the files.
        EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                                 {"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}}));
    }
}

TEST_F(CadAddon, TwoInstallsAtOnceFetchEachFileOnce) {
    server_->pieces(3);
    auto both = [this]() -> boost::asio::awaitable<std::pair<bool, bool>> {
        auto ex = co_await boost::asio::this_coro::executor;
        auto first = boost::asio::co_spawn(ex, cad_addon_install(services_), boost::asio::use_awaitable);
        auto second = co_await cad_addon_install(services_);
        auto one = co_await std::move(first);
        co_return std::pair{one.has_value(), second.has_value()};
    };
    auto [one, two] = run(both());
    EXPECT_TRUE(one);
    EXPECT_TRUE(two);
    // There are four files, so two installs together asked for each of them once.
    EXPECT_EQ(server_->requests().size(), 4u);
}

// Needs neither the server nor the release files, so these tests run even where those of CadAddon
// are skipped.
class CadAddonFolder : public testing::SessionsTest {};

TEST_F(CadAddonFolder, StatusOfAnAbsentAddonAndWhatCountsAsUsed) {
    // Points PATH at a folder without a converter, so that one on the developer's own PATH does
    // not end up in the status.
    ScopedEnv path("PATH", home_.root().string());
    // Comparing the text fixes the order of the keys as well. The full size is reported even while
    // nothing is installed.
    EXPECT_EQ(cad_addon_status().dump(),
              R"({"version":"1","installed":false,"used":0,"size":15569706,"dwg2dxf":null})");
    fs::create_directories(cad_addon_dir() / "0" / "deep");
    fs::create_directories(cad_addon_version_dir());
    spit(cad_addon_dir() / "0" / "deep" / "old.js", std::string(100, 'a'));
    spit(cad_addon_version_dir() / "web-ifc.wasm.part", std::string(10, 'b'));
    spit(home_.root() / "big", std::string(5000, 'c'));
    const std::string target = (home_.root() / "big").string();
    fs::create_symlink(target, cad_addon_version_dir() / "link");
    // The 110 is 100 bytes of another version's file plus 10 of a partial download; both count as
    // used. The link adds the length of the path stored in it and not the 5000 bytes it leads to.
    EXPECT_EQ(folder_bytes(cad_addon_dir()), 110 + target.size());
    EXPECT_EQ(cad_addon_status()["installed"], false);

    ASSERT_TRUE(cad_addon_remove());
    EXPECT_FALSE(fs::exists(cad_addon_dir()));
    // Removal deletes the link itself and leaves its target alone.
    EXPECT_TRUE(fs::exists(home_.root() / "big"));
    EXPECT_TRUE(cad_addon_remove()) << "a missing folder counts as removed";
    EXPECT_EQ(folder_bytes(cad_addon_dir()), 0u);
}

TEST_F(CadAddonFolder, PresenceComparesLengthsOnly) {
    const fs::path dir = cad_addon_version_dir();
    fs::create_directories(dir);
    for (const auto& entry : CAD_ADDON_FILES)
        spit(dir / std::string(entry.name), std::string(entry.size, 'z'));
    EXPECT_TRUE(addon_files_present(dir));
    // One byte less than the manifest's 1721836 is enough to count as absent.
    spit(dir / "web-ifc.wasm", std::string(1721835, 'z'));
    EXPECT_FALSE(addon_files_present(dir));
    fs::remove(dir / "occt-import-js.js");
    EXPECT_FALSE(addon_files_present(dir));
}

TEST_F(CadAddonFolder, VerifyKnowsOnlyManifestNames) {
    // The name is looked up first, so an unknown one is refused without any word about its
    // content.
    EXPECT_EQ(refusal(verify_addon_file("web-ifc.js", "x")), "web-ifc.js is not a CAD add-on file.");
    // Empty content gets no message of its own; it is hashed and refused like any other mismatch.
    EXPECT_EQ(refusal(verify_addon_file("occt-import-js.js", "")),
              "occt-import-js.js failed its integrity check (SHA-256 "
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855, expected "
              "3fb44ce11d00611f9b3f3c5775d520ebab48930c1f08279b7b1316f05f0d3379). It was refused.");
}

// The converter is looked up on PATH and then in fixed folders; empty and
// relative PATH entries would name the working folder, where anyone could
// have put a program of that name.
TEST_F(CadAddonFolder, Dwg2dxfIsFoundOnAbsolutePathEntriesOnly) {
    const fs::path here = home_.root() / "here";
    const fs::path tools = home_.root() / "tools";
    fs::create_directories(here);
    // A name that merely begins with the converter's must not be taken for it.
    fs::create_directories(tools / "dwg2dxf.d");
    spit(here / "dwg2dxf", "#!/bin/sh\n");
    // The working folder belongs to the whole process. The guard notes the old one before the
    // change below and restores it however the test ends, so later tests do not start in a folder
    // that may be gone.
    struct CwdGuard {
        fs::path old = fs::current_path();
        ~CwdGuard() { fs::current_path(old); }
    } guard;
    fs::current_path(here);
    {
        // The entries are an empty one, ".", "here" and an absolute folder. The first two would
        // reach the dwg2dxf in the working folder; the absolute one holds just the folder
        // dwg2dxf.d. Nothing may be found.
        ScopedEnv path("PATH", ":.:here:" + tools.string());
        EXPECT_EQ(find_dwg2dxf(), std::nullopt);
    }
    // A regular file wins even when it cannot be run; a folder of that name does not count.
    fs::create_directories(home_.root() / "dir" / "dwg2dxf");
    spit(tools / "dwg2dxf", "not a program");
    // The first entry holds a folder called dwg2dxf, so the search has to pass over it and go on
    // to the second.
    ScopedEnv path("PATH", (home_.root() / "dir").string() + ":" + tools.string());
    EXPECT_EQ(find_dwg2dxf(), tools / "dwg2dxf");
    EXPECT_EQ(cad_addon_status()["dwg2dxf"], (tools / "dwg2dxf").string());
}

}  // namespace
}  // namespace trelvin::app::cad
