// The agent registry against a loopback server: the listing, npx and uvx
// entries, binary installs (download, checksum, unpack, current.json and
// previous.json), refusals of malformed entries and escaping archives, and
// the background job an install reports.
#include "acp/agent_process.hpp"
#include "acp/session.hpp"
#include "agents/adapter_command.hpp"
#include "agents/registry_install.hpp"
#include "agents/versions.hpp"
#include "async/runtime.hpp"
#include "testing/acp_peer.hpp"
#include "testing/http_server.hpp"
#include "testing/run_child.hpp"
#include "testing/test_home.hpp"
#include "util/fs.hpp"
#include "util/hex.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace trelvin::agents {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;

// Describes one entry to write. A link comes before dir, and mode is used just for regular files;
// links and folders get fixed permissions.
struct ZipEntry {
    std::string name{};
    std::string content{};
    unsigned mode = 0644;
    // A symbolic link to this target instead of a file.
    std::optional<std::string> link{};
    bool dir = false;
};

// A zip archive written by libarchive, entry names exactly as given.
std::string make_zip(const std::vector<ZipEntry>& entries) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // libarchive hands over the archive in pieces. Returning the full count tells it that the
    // whole piece was taken.
    auto write_cb = [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
    };
    archive_write_open(a, &out, nullptr, write_cb, nullptr);
    for (const ZipEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        if (e.link) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.link->c_str());
            archive_entry_set_perm(entry, 0777);
        } else if (e.dir) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, e.mode);
            // The size has to be known before the header is written, and the data that follows
            // must match it.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        }
        archive_write_header(a, entry);
        // Links and folders have no content of their own to write; the link's target was already
        // set on the entry.
        if (!e.link && !e.dir) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory through the callback, so out is a complete
    // archive only after this call and must still be alive during it.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    // The digest is raw bytes that may contain zeros, so its length is passed along. The result
    // has 64 hex digits.
    return util::hex_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string read_bytes(const fs::path& path) { return util::read_file(path).value(); }

// A registry with one document and archives by path.
class Registry {
public:
    // The handler keeps a pointer to this object, so a Registry must stay where it was built.
    // Tests change the document and files while the server may be answering, hence the lock on
    // both sides.
    Registry() {
        server_.set_handler([this](const testing::RecordedRequest& r) {
            std::lock_guard lock(mutex_);
            // The status is set apart from the document, so a test can make the registry fail
            // without losing what it has published.
            if (r.target == "/registry/v1/latest/registry.json")
                return document_status_ == 200 ? testing::ScriptedResponse::json(200, document_.dump())
                                               : testing::ScriptedResponse::text(document_status_, "gone");
            if (auto it = files_.find(r.target); it != files_.end())
                return testing::ScriptedResponse::text(200, it->second, "application/zip");
            return testing::ScriptedResponse::text(404, "no such file");
        });
    }

    RegistryOptions options() const {
        RegistryOptions o;
        // The trailing slash is there on purpose: the handler compares the exact path, so the
        // address must be joined without a double slash.
        o.base_url = server_.base_url() + "/";
        return o;
    }
    std::string url(const std::string& path) const { return server_.base_url() + path; }

    void set_document(ordered_json doc) {
        std::lock_guard lock(mutex_);
        document_ = std::move(doc);
    }
    void set_document_status(unsigned status) {
        std::lock_guard lock(mutex_);
        document_status_ = status;
    }
    void put(const std::string& path, std::string bytes) {
        std::lock_guard lock(mutex_);
        files_[path] = std::move(bytes);
    }
    // Requests for anything but the document.
    std::size_t downloads() const {
        std::size_t n = 0;
        // The comparison adds 1 for each request that was not for the document. Failed downloads
        // count too, since requests and not replies are counted.
        for (const auto& r : server_.requests()) n += r.target != "/registry/v1/latest/registry.json";
        return n;
    }
    testing::HttpServer& server() { return server_; }

private:
    testing::HttpServer server_;
    mutable std::mutex mutex_;
    ordered_json document_ = ordered_json::object();
    unsigned document_status_ = 200;
    std::map<std::string, std::string> files_;
};

ordered_json binary_entry(const std::string& id, const std::string& version, const std::string& archive_url,
                          const std::string& sha, const std::string& cmd = "./bin/agent") {
    // The 7 among the arguments and the 3 for N are not strings. Tests that install this entry
    // expect both to be dropped, which leaves --acp, A and B. The same build is listed for two
    // platforms.
    ordered_json build = {{"archive", archive_url},
                          {"cmd", cmd},
                          {"sha256", sha},
                          {"args", {"--acp", 7}},
                          {"env", {{"B", "2"}, {"A", "1"}, {"N", 3}}}};
    return {{"id", id},
            {"name", "Agent " + id},
            {"version", version},
            {"distribution", {{"binary", {{"linux-x86_64", build}, {"darwin-aarch64", build}}}}}};
}

class AgentsRegistry : public testing::HomeTest {
protected:
    // Writing to a socket or pipe whose other end has closed raises SIGPIPE, which would end the
    // whole test program. Ignored, it becomes an ordinary write error.
    void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }

    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        // Blocks the test until the task is done, so the checks after it see the finished state on
        // disk.
        return rt_.block_on(std::move(task));
    }
    Result<AdapterCommand> install(const std::string& id) {
        return run(install_from_registry(rt_, id, registry_.options()));
    }
    // Serves `zip` at /<name>.zip under an entry with its checksum.
    void publish(const std::string& id, const std::string& version, const std::string& zip,
                 const std::string& cmd = "./bin/agent") {
        registry_.put("/" + id + "-" + version + ".zip", zip);
        // Replaces the whole document, so just the entry published last can be installed. Archives
        // served earlier stay available under their own paths.
        registry_.set_document({{"agents",
                                 {binary_entry(id, version, registry_.url("/" + id + "-" + version + ".zip"),
                                               sha256_hex(zip), cmd)}}});
    }
    std::vector<std::string> leftovers(const std::string& id) {
        std::vector<std::string> names;
        // With the error code, a folder that doesn't exist gives an empty list and no exception.
        // An empty result therefore covers both a missing and an empty install folder.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(agent_install_dir(id), ec))
            names.push_back(e.path().filename());
        // The order in which a folder is read is unspecified, so the names are sorted before they
        // are compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    async::Runtime rt_;
    Registry registry_;
};

TEST_F(AgentsRegistry, ListingAndVersions) {
    registry_.set_document(
        {{"version", "1"},
         {"agents",
          {{{"id", "both"},
            {"name", "Both"},
            {"version", "1.0.0"},
            {"repository", "https://example.org/r"},
            {"distribution",
             {{"npx", {{"package", "both-acp"}}}, {"binary", {{"linux-x86_64", ordered_json::object()}}}}}},
           {{"id", "py"},
            {"website", "https://w"},
            {"repository", "https://r"},
            {"distribution", {{"uvx", {{"package", "py-acp"}}}}}},
           {{"id", ""}, {"distribution", {{"npx", {{"package", "x"}}}}}},
           {{"name", "no id"}, {"distribution", {{"npx", {{"package", "x"}}}}}},
           {{"id", "mac-only"},
            {"version", "2.0.0"},
            {"distribution", {{"binary", {{"darwin-aarch64", ordered_json::object()}}}}}},
           {{"id", "bin"},
            {"version", 3},
            {"distribution", {{"binary", {{"linux-x86_64", ordered_json::object()}}}}}},
           {{"id", "both"}, {"version", "1.1.0"}}}}});
    auto document = run(fetch_registry(registry_.options()));
    ASSERT_TRUE(document) << document.error().message();
    // An agent that offers both npx and a binary is listed as npx, and the website is preferred to
    // the repository as the link. Entries with a blank or missing id are left out, and so is
    // mac-only, which has no Linux build. The version 3 is not a string and reads as empty. The
    // second entry called both has no distribution and doesn't disturb the first.
    EXPECT_EQ(registry_agents_by_id(*document),
              (std::vector<RegistryAgent>{
                  {"both", "Both", "1.0.0", "", "https://example.org/r", "npx"},
                  {"py", "", "", "", "https://w", "uvx"},
                  {"bin", "", "", "", std::nullopt, "binary"},
              }));

    // Registry requests carry no user agent.
    EXPECT_EQ(registry_.server().requests().at(0).header("User-Agent"), std::nullopt);

    auto versions = run(registry_version(registry_.options()));
    ASSERT_TRUE(versions);
    // This map looks at ids and versions alone. The later entry for both therefore wins with
    // 1.1.0, mac-only appears although it can't be installed here, and py and bin are absent for
    // want of a version string.
    EXPECT_EQ(*versions, (std::map<std::string, std::string>{{"both", "1.1.0"}, {"mac-only", "2.0.0"}}));

    // The id contains quotes to show that it is escaped when it goes into the message.
    auto missing = registry_entry(*document, "nobody \"x\"");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), R"(provider error: the ACP registry has no agent "nobody \"x\"")");
}

TEST_F(AgentsRegistry, UnreachableAndUnreadableRegistry) {
    registry_.set_document_status(404);
    auto gone = run(fetch_registry(registry_.options()));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(),
              "provider error: could not reach the ACP registry: HTTP status 404 Not Found");

    RegistryOptions closed;
    // Nothing listens on this port, so the connection itself fails and no HTTP status exists. The
    // rest of the message comes from the network layer, which is why just its start is checked.
    closed.base_url = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    auto refused = run(fetch_registry(closed));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("could not reach the ACP registry: "))
        << refused.error().text();

    registry_.set_document_status(200);
    // A successful status with JSON that breaks off: the failure has to come from reading the
    // document, with a message other than the one for an unreachable registry.
    registry_.server().set_handler([](const testing::RecordedRequest&) {
        return testing::ScriptedResponse::json(200, "{\"agents\": [");
    });
    auto broken = run(fetch_registry(registry_.options()));
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().text().starts_with("the ACP registry sent something unreadable: "))
        << broken.error().text();
}

// The archive holds the real fake agent: the installed command starts it and
// it answers initialize.
TEST_F(AgentsRegistry, InstallUnpacksVerifiesAndStartsTheProgram) {
    const std::string zip =
        make_zip({{.name = "bin/", .dir = true},
                  {.name = "bin/agent", .content = read_bytes(testing::bin_path("fake_agent")), .mode = 0755},
                  {.name = "share/readme.txt", .content = "hello"},
                  {.name = "share/current", .link = "../bin/agent"}});
    // The entry's command is ./bin/agent, while the program below is expected as an absolute path
    // without the "./" part.
    publish("fake", "1.0.0", zip);

    auto command = install("fake");
    ASSERT_TRUE(command) << command.error().message();
    const fs::path version_dir = agent_install_dir("fake") / "1.0.0";
    EXPECT_EQ(command->program, (version_dir / "bin/agent").string());
    EXPECT_EQ(command->args, (std::vector<std::string>{"--acp"}));
    EXPECT_EQ(command->env, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "2"}}));
    EXPECT_TRUE(command->installed);
    // What the install returns and what it stores in current.json must be the same command, since
    // later launches read the file.
    EXPECT_EQ(read_current_command("fake"), *command);
    EXPECT_EQ(read_bytes(version_dir / "share/readme.txt"), "hello");
    EXPECT_EQ(fs::read_symlink(version_dir / "share/current"), "../bin/agent");
    // Besides the version folder and current.json nothing may remain, so the folder used for
    // unpacking has to be gone.
    EXPECT_EQ(leftovers("fake"), (std::vector<std::string>{"1.0.0", "current.json"}));
    EXPECT_FALSE(has_previous_install("fake"));
    EXPECT_EQ(adapter_version("fake", *command), "1.0.0");

    process::JobTable jobs;
    auto host = std::make_shared<testing::RecordingHost>(rt_.executor(), jobs, home_.root());
    // The fake agent takes no --acp; its default answers are all it needs.
    acp::SpawnOptions quiet;
    quiet.echo_stderr = false;
    // Starts the unpacked file itself, which works only if the install kept its execute
    // permission.
    auto conn = spawn_agent(rt_.executor(), command->program, {}, command->env, std::nullopt, host, quiet);
    ASSERT_TRUE(conn) << conn.error().message();
    auto hello = run(acp::initialize_agent(**conn));
    EXPECT_TRUE(hello) << hello.error().message();
    // The connection is a parameter and not a capture, so the coroutine's own frame keeps it alive
    // across each co_await.
    auto closing = [](std::shared_ptr<acp::AcpConnection> c) -> boost::asio::awaitable<void> {
        co_await c->close_agent("done");
        // Closing only starts the end of the connection; waiting here lets the agent finish before
        // the host and the job table are destroyed.
        co_await c->finished();
    };
    run(closing(*conn));
}

TEST_F(AgentsRegistry, ChecksumMismatchLeavesNothingBehind) {
    const std::string zip = make_zip({{.name = "bin/agent", .content = "#!/bin/sh\n", .mode = 0755}});
    registry_.put("/a.zip", zip);
    // A checksum of the right form for other bytes, the right one with a prefix, and the right one
    // short of its first digit. All are reported as a mismatch, and the loop shows that a failed
    // try doesn't affect the next.
    for (const std::string& sha :
         {std::string(64, '0'), "sha256:" + sha256_hex(zip), sha256_hex(zip).substr(1)}) {
        registry_.set_document({{"agents", {binary_entry("tool", "1.0.0", registry_.url("/a.zip"), sha)}}});
        auto failed = install("tool");
        ASSERT_FALSE(failed) << sha;
        EXPECT_EQ(failed.error().message(),
                  "provider error: " + registry_.url("/a.zip") + " does not match the registry's checksum");
        EXPECT_EQ(leftovers("tool"), std::vector<std::string>{}) << sha;
    }
    // Upper-case digits are the same checksum.
    std::string upper = sha256_hex(zip);
    // toupper needs a value in the range of unsigned char, so the character is converted first; a
    // negative char would be undefined behaviour.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    registry_.set_document({{"agents", {binary_entry("tool", "1.0.0", registry_.url("/a.zip"), upper)}}});
    auto ok = install("tool");
    ASSERT_TRUE(ok) << ok.error().message();
}

TEST_F(AgentsRegistry, ReinstallRotatesPreviousAndExistingVersionsAreNotFetchedAgain) {
    const std::string one = make_zip({{.name = "bin/agent", .content = "one", .mode = 0755}});
    const std::string two = make_zip({{.name = "bin/agent", .content = "two", .mode = 0755}});
    publish("tool", "1.0.0", one);
    auto first = install("tool");
    ASSERT_TRUE(first) << first.error().message();
    publish("tool", "2.0.0", two);
    auto second = install("tool");
    ASSERT_TRUE(second) << second.error().message();

    const fs::path dir = agent_install_dir("tool");
    // The second install moves the first command to previous.json, and the first version's folder
    // stays, so going back needs no download.
    EXPECT_EQ(parse_adapter_command(read_bytes(dir / "previous.json")), *first);
    EXPECT_EQ(read_current_command("tool"), *second);
    EXPECT_EQ(read_bytes(dir / "2.0.0/bin/agent"), "two");
    EXPECT_TRUE(has_previous_install("tool"));
    EXPECT_EQ(leftovers("tool"),
              (std::vector<std::string>{"1.0.0", "2.0.0", "current.json", "previous.json"}));

    // The same version again: nothing is downloaded and previous.json stays.
    const std::size_t downloads = registry_.downloads();
    // The document still lists the checksum of the real archive, so fetching these bytes would
    // make the install fail. That it succeeds, with the download count unchanged, shows that the
    // version folder on disk was used.
    registry_.put("/tool-2.0.0.zip", "would not unpack");
    auto again = install("tool");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(registry_.downloads(), downloads);
    EXPECT_EQ(parse_adapter_command(read_bytes(dir / "previous.json")), *first);

    ASSERT_TRUE(rollback_install("tool"));
    EXPECT_EQ(read_current_command("tool"), *first);
}

TEST_F(AgentsRegistry, EscapingArchivesAreRefused) {
    struct Case {
        std::string what;
        std::vector<ZipEntry> entries;
    };
    // A valid program goes with most of the bad entries, so the refusal has to come from the bad
    // entry and not from a missing program.
    const ZipEntry agent{.name = "bin/agent", .content = "#!/bin/sh\n", .mode = 0755};
    // The paths count from the top of the unpack folder. "bin/../../evil" goes down one level and
    // up two, so it ends beside that folder. The link share/out starts inside share, so its
    // "../../evil" also ends one level above the top.
    const std::vector<Case> cases = {
        {"parent", {agent, {.name = "../evil", .content = "x"}}},
        {"nested parent", {agent, {.name = "bin/../../evil", .content = "x"}}},
        {"absolute", {agent, {.name = home_.root().string() + "/evil", .content = "x"}}},
        {"link out", {agent, {.name = "share/out", .link = "../../evil"}}},
        {"absolute link", {agent, {.name = "share/out", .link = home_.root().string() + "/evil"}}},
        // Each link alone stays inside; read one through the other, it climbs out.
        {"link through link", {agent, {.name = "a", .link = "."}, {.name = "b", .link = "a/.."}}},
        {"dangling link", {agent, {.name = "c", .link = "nowhere"}}},
        {"program is a link out", {{.name = "bin/agent", .link = "../../../evil"}}},
    };
    for (const Case& c : cases) {
        publish("tool", "1.0.0", make_zip(c.entries));
        auto refused = install("tool");
        ASSERT_FALSE(refused) << c.what;
        EXPECT_TRUE(
            refused.error().text().starts_with("could not unpack " + registry_.url("/tool-1.0.0.zip") + ": "))
            << c.what << ": " << refused.error().text();
        // The valid bin/agent in the same archive must be gone too: one bad entry undoes the whole
        // unpacking.
        EXPECT_EQ(leftovers("tool"), std::vector<std::string>{}) << c.what;
    }
    // The places where an escaping entry could have landed: the root for absolute names, and the
    // folder that holds the install folders for those that climb.
    EXPECT_FALSE(fs::exists(home_.root() / "evil"));
    EXPECT_FALSE(fs::exists(agent_install_dir("evil")));
    EXPECT_FALSE(fs::exists(agent_install_dir("tool").parent_path() / "evil"));
}

TEST_F(AgentsRegistry, MalformedEntriesAreRefusedBeforeDownloading) {
    const std::string zip = make_zip({{.name = "bin/agent", .content = "#!/bin/sh\n", .mode = 0755}});
    registry_.put("/a.zip", zip);
    struct Case {
        std::string id, version, cmd, message;
    };
    const std::string malformed = "provider error: the ACP registry's entry for tool is malformed";
    // The id and version become folder names and the command a path below them, so each must be of
    // a form that can't leave the install folder. Separators in the version, a backslash or a
    // leading slash in the command, and dots leading up in the id are refused. So is latest, which
    // is no version number.
    const Case cases[] = {
        {"tool", "1.0/../x", "./bin/agent", malformed},
        {"tool", "1.0.0", "..\\tool", malformed},
        {"tool", "latest", "./bin/agent", malformed},
        {"tool", "1.0.0", "/bin/sh", malformed},
        {"../tool", "1.0.0", "./bin/agent",
         "provider error: the ACP registry's entry for ../tool is malformed"},
    };
    for (const Case& c : cases) {
        registry_.set_document(
            {{"agents", {binary_entry(c.id, c.version, registry_.url("/a.zip"), sha256_hex(zip), c.cmd)}}});
        auto refused = install(c.id);
        ASSERT_FALSE(refused) << c.version << " " << c.cmd;
        EXPECT_EQ(refused.error().message(), c.message);
    }
    // The archive was there to be fetched, so zero downloads and no install folder show that the
    // entry alone was enough to refuse it.
    EXPECT_EQ(registry_.downloads(), 0u);
    EXPECT_FALSE(fs::exists(agent_install_dir("tool")));

    // A program the archive does not hold is not recorded.
    registry_.set_document(
        {{"agents", {binary_entry("tool", "1.0.0", registry_.url("/a.zip"), sha256_hex(zip), "bin/other")}}});
    // Here the entry is well formed and the checksum is right. The missing program can be noticed
    // only after unpacking, and current.json must not be written by then.
    auto absent = install("tool");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message(), malformed);
    EXPECT_FALSE(fs::exists(agent_install_dir("tool") / "current.json"));

    // The build for this platform has an archive and a command but no sha256, and it is reported
    // as if there were no build.
    ordered_json no_build = {
        {"id", "tool"},
        {"version", "1.0.0"},
        {"distribution", {{"binary", {{"linux-x86_64", {{"archive", "x"}, {"cmd", "y"}}}}}}}};
    registry_.set_document({{"agents", {no_build}}});
    auto none = install("tool");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "provider error: tool has no build for linux-x86_64");
}

TEST_F(AgentsRegistry, FailedDownloadsLeaveNoStagingFolder) {
    // The checksum has the right length, so the entry is accepted and the failure comes from the
    // download.
    registry_.set_document(
        {{"agents", {binary_entry("tool", "1.0.0", registry_.url("/missing.zip"), std::string(64, 'a'))}}});
    auto missing = install("tool");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "provider error: could not download " +
                                             registry_.url("/missing.zip") + ": HTTP status 404 Not Found");
    EXPECT_EQ(leftovers("tool"), std::vector<std::string>{});

    // A server that sends headers and then nothing: the low-speed limit ends it.
    testing::HttpServer stalling;
    testing::ScriptedResponse stall = testing::ScriptedResponse::text(200, "");
    // Promises 1 << 20 bytes (1 MiB) and sends none, while the connection stays open. Without a
    // limit on slow transfers the client would wait here.
    stall.parts = {};
    stall.declared_length = 1 << 20;
    stall.stall = true;
    stalling.push(stall);
    registry_.set_document(
        {{"agents", {binary_entry("tool", "1.0.0", stalling.base_url() + "/a.zip", std::string(64, 'a'))}}});
    // The document still comes from the usual registry; only the archive lies on the stalling
    // server. The limit gives up when less than 1 byte per second arrives for one second, which
    // keeps the test short.
    RegistryOptions quick = registry_.options();
    quick.low_speed = http::LowSpeed{.bytes_per_second = 1, .time = std::chrono::seconds(1)};
    auto stalled = run(install_from_registry(rt_, "tool", quick));
    ASSERT_FALSE(stalled);
    EXPECT_TRUE(stalled.error().text().starts_with("downloading " + stalling.base_url() + "/a.zip: "))
        << stalled.error().text();
    EXPECT_EQ(leftovers("tool"), std::vector<std::string>{});

    // An archive past the size limit is given up while it streams in.
    registry_.put("/big.zip", std::string(4096, 'x'));
    registry_.set_document(
        {{"agents", {binary_entry("tool", "1.0.0", registry_.url("/big.zip"), std::string(64, 'a'))}}});
    RegistryOptions small = registry_.options();
    // The file has 4096 bytes, well past this limit. The error names the size and not the
    // checksum, which wouldn't match either, so the limit takes effect first.
    small.max_archive_bytes = 1000;
    auto big = run(install_from_registry(rt_, "tool", small));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(), "provider error: " + registry_.url("/big.zip") +
                                         " is larger than the 1000 bytes an agent build may have");
    EXPECT_EQ(leftovers("tool"), std::vector<std::string>{});
}

TEST_F(AgentsRegistry, InstallAgentReportsItsJob) {
    const std::string zip = make_zip({{.name = "bin/agent", .content = "#!/bin/sh\n", .mode = 0755}});
    registry_.put("/b.zip", zip);
    ordered_json binary = binary_entry("bin", "1.0.0", registry_.url("/b.zip"), sha256_hex(zip));
    registry_.set_document(
        {{"agents",
          {{{"id", "np"},
            {"name", "Node agent"},
            {"distribution",
             {{"npx", {{"package", "@x/np"}, {"args", {"--acp", false}}, {"env", {{"Z", "1"}, {"A", "2"}}}}},
              {"binary", binary["distribution"]["binary"]}}}},
           {{"id", "py"}, {"distribution", {{"uvx", {{"package", ""}}}}}},
           {{"id", "bad"}, {"distribution", {{"npx", {{"package", "-e"}}}}}},
           {{"id", "none"}, {"distribution", {{"binary", {{"darwin-aarch64", ordered_json::object()}}}}}},
           binary}}});

    // Reports may arrive on another thread while an install runs, so the list is locked. The
    // reporter holds references to both the lock and the list, which must outlive every install
    // below.
    std::mutex mutex;
    std::vector<calls::BackgroundJob> jobs;
    calls::BackgroundReporter report = [&](const calls::BackgroundJob& job) {
        std::lock_guard lock(mutex);
        jobs.push_back(job);
    };
    auto np = run(install_agent(rt_, "Installing np", "np", report, registry_.options()));
    ASSERT_TRUE(np) << np.error().message();
    // npx is chosen although a binary is offered as well. The result is -y, the package and then
    // the entry's string arguments, without the false, and with the environment sorted by name.
    EXPECT_EQ(*np, (RegistryInstall{.name = "Node agent",
                                    .program = "npx",
                                    .args = {"-y", "@x/np", "--acp"},
                                    .env = {{"A", "2"}, {"Z", "1"}}}));
    auto py = run(install_agent(rt_, "py", "py", report, registry_.options()));
    ASSERT_TRUE(py);
    // An entry without a name gives nullopt here, whereas the listing shows an empty string.
    EXPECT_EQ(*py, (RegistryInstall{.name = std::nullopt, .program = "uvx", .args = {""}, .env = {}}));
    auto bin = run(install_agent(rt_, "bin", "bin", report, registry_.options()));
    ASSERT_TRUE(bin) << bin.error().message();
    EXPECT_EQ(bin->program, (agent_install_dir("bin") / "1.0.0/bin/agent").string());
    EXPECT_EQ(bin->env, (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
    // An npx agent is just described to the caller; nothing is downloaded, so it gets no install
    // folder.
    EXPECT_FALSE(fs::exists(agent_install_dir("np")));

    // The package is "-e", which npx would read as an option and not as a package name, so the
    // entry is refused as malformed.
    auto bad = run(install_agent(rt_, "bad", "bad", report, registry_.options()));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "provider error: the ACP registry's entry for bad is malformed");
    auto none = run(install_agent(rt_, "none", "none", report, registry_.options()));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "provider error: none has no build for linux-x86_64");

    // Five installs with two reports each, one at the start and one at the end. The installs ran
    // one after another, so even positions hold the starts and the next position the matching end.
    ASSERT_EQ(jobs.size(), 10u);
    for (std::size_t i = 0; i < jobs.size(); i += 2) {
        EXPECT_EQ(jobs[i].state, "running");
        EXPECT_EQ(jobs[i].ms, std::nullopt);
        EXPECT_EQ(jobs[i + 1].id, jobs[i].id);
        EXPECT_TRUE(jobs[i + 1].ms.has_value());
        if (i > 0) {
            // Two positions back is the start of the install before, so ids grow from one job to
            // the next.
            EXPECT_GT(jobs[i].id, jobs[i - 2].id);
        }
    }
    EXPECT_EQ(jobs[0].label, "Installing np");
    EXPECT_EQ(jobs[1].state, "done");
    EXPECT_EQ(jobs[1].error, std::nullopt);
    // The install of bad was the fourth, so its reports are at positions 6 and 7.
    EXPECT_EQ(jobs[7].state, "failed");
    EXPECT_EQ(jobs[7].error, "provider error: the ACP registry's entry for bad is malformed");
    // The id and the time differ from run to run, so they are taken from the job itself while the
    // rest of the text is fixed.
    EXPECT_EQ(calls::background_job_json(jobs[7]).dump(),
              R"({"id":)" + std::to_string(jobs[7].id) + R"(,"label":"bad","state":"failed","ms":)" +
                  std::to_string(*jobs[7].ms) +
                  R"(,"error":"provider error: the ACP registry's entry for bad is malformed"})");
    // A running job keeps the ms and error keys with null, so a reader finds the same set of keys
    // in both states.
    EXPECT_EQ(calls::background_job_json(jobs[6]).dump(),
              R"({"id":)" + std::to_string(jobs[6].id) +
                  R"(,"label":"bad","state":"running","ms":null,"error":null})");
}

}  // namespace
}  // namespace trelvin::agents
