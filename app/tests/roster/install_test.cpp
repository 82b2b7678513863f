// Installing a chosen adapter version: the real npm against a loopback
// registry (version folders, the pin, the job and the event), npm's
// failures by a stand-in program, the refusals that come before any job,
// and the ACP registry's kinds.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "agents/pins.hpp"
#include "agents/registry.hpp"
#include "async/runtime.hpp"
#include "roster/install.hpp"
#include "roster/install_fixture.hpp"
#include "roster/roster_fixture.hpp"
#include "testing/async_run.hpp"
#include "util/sha256.hpp"

namespace {

namespace app = trelvin::app;
namespace agents = trelvin::agents;
namespace async = trelvin::async;
namespace fs = std::filesystem;
namespace th = trelvin::testing;
using trelvin::json::ordered_json;

// The scope's slash matters: the loopback registry answers for this name both with a plain slash
// and with %2f.
constexpr const char* kClaude = "@agentclientprotocol/claude-agent-acp";
constexpr const char* kClaudeBin = "claude-agent-acp";

// A zip holding one executable file.
std::string one_file_zip(const std::string& name, const std::string& content) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // libarchive takes a plain function pointer, so the lambda captures nothing and reaches the
    // output string through the data pointer. It must return the number of bytes taken, or the
    // write counts as short.
    auto write_cb = [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
    };
    archive_write_open(a, &out, nullptr, write_cb, nullptr);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0755);
    // The size goes into the entry before its header is written, since the data that follows is
    // measured against it.
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    archive_write_header(a, entry);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(entry);
    // Closing writes the zip's central directory through the callback, so the string is a complete
    // archive only after this.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// Runs update_agent_adapter as a whole against loopback registries and a home of its own. What it
// did is then read from the disk, the pins, and the jobs and events in reports_.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override { th::wire_installs(home_, registries_, npm_, runtime_, reports_); }

    fs::path bin() const { return home_.home().root() / "bin"; }
    // Only tests that call this have the machine's npm; the others put a script in its place or
    // have none.
    void use_real_npm() {
        th::link_program(bin(), "npm", "/usr/bin/npm");
        th::link_program(bin(), "node", "/usr/bin/node");
    }

    // Runs the update on the runtime's threads and blocks the test until it ends. The wait is
    // bounded, so a stuck install throws instead of hanging the whole run.
    std::expected<app::roster::AgentUpdateStatus, std::string> install(const std::string& key,
                                                                       const std::string& version) {
        auto done = boost::asio::co_spawn(runtime_.make_strand(),
                                          app::roster::update_agent_adapter(*home_.services, key, version),
                                          boost::asio::use_future);
        if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) throw th::DidNotFinish();
        return done.get();
    }

    // The dot folders npm installs are staged in.
    std::vector<std::string> staging(const std::string& key) const {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code, a folder that does not exist gives an empty list instead of an
        // exception.
        for (const auto& e : fs::directory_iterator(home_.agents_dir() / key, ec))
            if (e.path().filename().string().starts_with(".")) names.push_back(e.path().filename());
        return names;
    }

    // The states of the jobs reported, "label:state[:error]", in order, all
    // of one id.
    std::vector<std::string> job_steps() const {
        std::vector<std::string> out;
        const auto jobs = reports_->jobs();
        for (const auto& job : jobs) {
            // front() is reached only when there is a job. Tests that install more than once clear
            // the reports in between, or the ids of separate installs would differ here.
            EXPECT_EQ(job.id, jobs.front().id);
            out.push_back(job.label + ":" + job.state + (job.error ? ":" + *job.error : ""));
        }
        return out;
    }

    // Members are built in this order: npm_ takes its folder from home_, so home_ must stay above
    // it. The services keep a pointer to runtime_, which as the first member is destroyed last.
    async::Runtime runtime_{2, 2};
    th::RosterHome home_;
    th::RosterRegistries registries_;
    th::NpmPackages npm_{home_.home().root() / "packages"};
    std::shared_ptr<th::InstallReports> reports_ = std::make_shared<th::InstallReports>();
};

TEST_F(InstallTest, NpmInstallsTheVersionIntoItsFolderAndPinsIt) {
    use_real_npm();
    home_.pin_npm("claude", "1.2.0");
    npm_.publish(kClaude, "1.3.0", kClaudeBin);

    auto status = install("claude", "1.3.0");
    ASSERT_TRUE(status) << status.error();
    const fs::path folder = home_.agents_dir() / "claude";
    EXPECT_TRUE(fs::exists(agents::npm_bin_path(folder / "1.3.0", kClaudeBin)));
    // The pair is the version in use, then the one before it. Moving from 1.2.0 to 1.3.0 gives
    // 1.3.0 and 1.2.0, and that second value is what makes roll_back true below.
    EXPECT_EQ(agents::load_pins(folder), (agents::Pins{"1.3.0", "1.2.0"}));
    EXPECT_TRUE(staging("claude").empty());
    EXPECT_EQ(job_steps(), (std::vector<std::string>{"Updating claude to 1.3.0:running",
                                                     "Updating claude to 1.3.0:done"}));
    EXPECT_TRUE(reports_->jobs().back().ms.has_value());
    EXPECT_EQ(reports_->events("agent-updates"), (std::vector<ordered_json>{"claude"}));
    const ordered_json answer = app::roster::write_agent_update_status(*status);
    ASSERT_EQ(answer["agents"][0]["key"], "claude");
    EXPECT_EQ(answer["agents"][0]["installed"], "1.3.0");
    EXPECT_EQ(answer["agents"][0]["roll_back"], true);

    // Versions still on disk: no npm, only the pin moves.
    const std::size_t asked = npm_.requests();
    // Goes back and then forward: each step swaps the pair, from {1.3.0, 1.2.0} to {1.2.0, 1.3.0}
    // and back again.
    for (const auto& [version, pins] : {std::pair{"1.2.0", agents::Pins{"1.2.0", "1.3.0"}},
                                        std::pair{"1.3.0", agents::Pins{"1.3.0", "1.2.0"}}}) {
        reports_->clear();
        auto again = install("claude", version);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(agents::load_pins(folder), pins) << version;
        EXPECT_EQ(job_steps().back(), std::string("Updating claude to ") + version + ":done");
    }
    // An unchanged request count shows that neither step went to the registry, though each still
    // reported a finished job.
    EXPECT_EQ(npm_.requests(), asked);
}

// Each case swaps in another npm and expects the same aftermath: the old pin, no staging folder, a
// failed job with the full error and no event.
TEST_F(InstallTest, NpmFailuresLeaveThePinAndNoStagingFolder) {
    home_.pin_npm("claude", "1.2.0");
    const std::string prefix = "provider error: ";
    const std::string modules = "\"$3/node_modules/" + std::string(kClaude) + "\"";
    // Of npm's error output only the last four lines are kept, joined by spaces and without
    // carriage returns: l1 to l6 become "l3 l4 l5 l6", and standard output is left out. A killed
    // npm wrote nothing, so its message ends after the colon. An exit code of 0 is not enough: the
    // installed package.json must name the version asked for, and the program must exist.
    struct Case {
        const char* name;
        std::string npm;  // empty: no npm anywhere
        std::string want;
        // True only where the right version arrived without its program: that folder stays in
        // place, but is not pinned.
        bool leaves_version_folder = false;
    } cases[] = {
        {"no npm", "", prefix + "Could not find npm. Install Node.js first."},
        {"six lines", "printf 'l1\\nl2\\nl3\\nl4\\r\\nl5\\nl6\\n' >&2; echo out; exit 1",
         prefix + "npm could not install " + kClaude + "@1.3.0: l3 l4 l5 l6"},
        {"one line", "echo 'ERR! 404 Not Found' >&2; exit 7",
         prefix + "npm could not install " + kClaude + "@1.3.0: ERR! 404 Not Found"},
        {"killed", "kill -9 $$", prefix + "npm could not install " + kClaude + "@1.3.0: "},
        {"another version",
         "/bin/mkdir -p " + modules + " && echo '{\"name\":\"" + kClaude + "\",\"version\":\"9.9.9\"}' > " +
             modules + "/package.json",
         prefix + "npm installed 9.9.9, not " + kClaude + "@1.3.0"},
        {"no package", "exit 0", prefix + "npm installed None, not " + kClaude + "@1.3.0"},
        {"no program",
         "/bin/mkdir -p " + modules + " && echo '{\"name\":\"" + kClaude + "\",\"version\":\"1.3.0\"}' > " +
             modules + "/package.json",
         prefix + kClaude + "@1.3.0 installed, but has no " + kClaudeBin, true},
    };
    for (const Case& c : cases) {
        reports_->clear();
        // Removes the last case's script; on the first round there is none, which is no error.
        fs::remove(bin() / "npm");
        if (!c.npm.empty()) th::put_script(bin(), "npm", c.npm + "\n");
        auto status = install("claude", "1.3.0");
        ASSERT_FALSE(status) << c.name;
        EXPECT_EQ(status.error(), c.want) << c.name;
        EXPECT_EQ(agents::load_pins(home_.agents_dir() / "claude"), (agents::Pins{"1.2.0", std::nullopt}))
            << c.name;
        EXPECT_TRUE(staging("claude").empty()) << c.name;
        EXPECT_EQ(fs::exists(home_.agents_dir() / "claude/1.3.0"), c.leaves_version_folder) << c.name;
        // Clears the folder a case may leave, since a version already on disk would be taken
        // without running npm.
        fs::remove_all(home_.agents_dir() / "claude/1.3.0");
        EXPECT_EQ(job_steps(), (std::vector<std::string>{"Updating claude to 1.3.0:running",
                                                         "Updating claude to 1.3.0:failed:" + c.want}))
            << c.name;
        EXPECT_TRUE(reports_->events("agent-updates").empty()) << c.name;
    }
}

// The first two cases have a managed key and a bad version, the others a good version and a key
// that is not managed, so each refusal has one cause. codex is refused because this configuration
// gives it a command of its own.
TEST_F(InstallTest, RefusalsComeBeforeAnyJob) {
    home_.configure(R"(
[acp.x]
command = "x"
[acp.codex]
command = "npx"
args = ["@agentclientprotocol/codex-acp@0.4.0"]
[acp.zeta]
command = "npx"
args = ["zeta-acp==2.0.0"]
)");
    struct Case {
        const char* key;
        const char* version;
        std::string want;
    } cases[] = {
        {"claude", "1.2", "1.2 is not a version"},
        {"claude", "1.2.0;rm", "1.2.0;rm is not a version"},
        {"../x", "1.0.0", "Trelvin does not manage ../x's version."},
        {"x", "1.0.0", "Trelvin does not manage x's version."},
        {"codex", "0.5.0", "Trelvin does not manage codex's version."},
        {"nobody", "1.0.0", "Trelvin does not manage nobody's version."},
    };
    for (const Case& c : cases) {
        auto status = install(c.key, c.version);
        ASSERT_FALSE(status) << c.key;
        EXPECT_EQ(status.error(), c.want) << c.key;
    }
    EXPECT_TRUE(reports_->jobs().empty());
    // A refusal leaves no trace: no job, no agents folder and no question to the registry.
    EXPECT_FALSE(fs::exists(home_.agents_dir()));
    EXPECT_EQ(registries_.acp_server().requests().size(), 0u);
}

// The version is checked after the job has started, so the refusal shows as a failed job, unlike
// the refusals above.
TEST_F(InstallTest, TheRegistryMustListTheVersionAsked) {
    struct Case {
        std::optional<std::string> listed;
        std::string want;
    } cases[] = {
        {std::nullopt,
         "provider error: the ACP registry now lists antigravity-acp None, not 1.9.0; check again"},
        {"2.0.0", "provider error: the ACP registry now lists antigravity-acp 2.0.0, not 1.9.0; check again"},
    };
    for (const Case& c : cases) {
        reports_->clear();
        if (c.listed) registries_.list("antigravity-acp", *c.listed);
        auto status = install("antigravity", "1.9.0");
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), c.want);
        EXPECT_EQ(job_steps(), (std::vector<std::string>{"Updating antigravity to 1.9.0:running",
                                                         "Updating antigravity to 1.9.0:failed:" + c.want}));
        // The folder goes by the registry's id, antigravity-acp, while jobs and events use the key
        // antigravity.
        EXPECT_FALSE(fs::exists(agents::agent_install_dir("antigravity-acp")));
    }
}

// Uses a server of its own, because the same address has to serve both the registry document and
// the zip it points to. npm is not linked here, as this kind of install does without it.
TEST_F(InstallTest, TheRegistryAgentIsDownloadedWhenItsVersionIsListed) {
    th::HttpServer registry;
    const std::string zip = one_file_zip("agy_acp_server", "#!/bin/sh\n");
    const std::string archive = registry.base_url() + "/agy-1.9.0.zip";
    registry.set_handler([&](const th::RecordedRequest& r) {
        if (r.target == "/agy-1.9.0.zip") return th::ScriptedResponse::text(200, zip, "application/zip");
        // The digest is taken from the very bytes served, so the entry and the download agree.
        const ordered_json build = {
            {"archive", archive}, {"cmd", "./agy_acp_server"}, {"sha256", trelvin::util::sha256_hex(zip)}};
        // The build is listed under the platform the test runs on, so the entry fits any machine.
        const ordered_json entry = {{"id", "antigravity-acp"},
                                    {"name", "Antigravity"},
                                    {"version", "1.9.0"},
                                    {"distribution", {{"binary", {{agents::platform_key(), build}}}}}};
        return th::ScriptedResponse::json(200, ordered_json{{"agents", {entry}}}.dump());
    });
    // SetUp has already pointed the services at the shared registries; this replaces that address
    // and so must come before the install.
    home_.services->requests.base_url = registry.base_url();

    auto status = install("antigravity", "1.9.0");
    ASSERT_TRUE(status) << status.error();
    // The archive is unpacked into a folder named after the version, with current.json beside that
    // folder, not in it.
    EXPECT_TRUE(fs::exists(agents::agent_install_dir("antigravity-acp") / "1.9.0" / "agy_acp_server"));
    EXPECT_TRUE(fs::exists(agents::agent_install_dir("antigravity-acp") / "current.json"));
    EXPECT_EQ(job_steps().back(), "Updating antigravity to 1.9.0:done");
    EXPECT_EQ(reports_->events("agent-updates"), (std::vector<ordered_json>{"antigravity"}));
}

}  // namespace
