/*
 * Checks how model files are fetched from a hub, verified by SHA-256 and recorded in a manifest,
 * using a scripted local HTTP server and a temporary folder. A fetch downloads what is absent and
 * records each digest; a later check or fetch compares the files on disk with those records, or
 * with a digest given in the source, which takes precedence. Most cases spoil one step, such as
 * the transfer, the file on disk or the hub's answer, and then look at the error text and at what
 * is left in the folder. A refused file must leave neither its final name nor a temporary one
 * behind.
 */
#include "notes/model_files.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "testing/http_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_home.hpp"
#include "util/fs.hpp"
#include "util/sha256.hpp"

namespace trelvin::notes {
namespace {

namespace fs = std::filesystem;
using testing::HttpServer;
using testing::ScriptedResponse;

// The two sizes matter: the model body is above the 1000-byte limit in serve_files and so arrives
// in pieces, while the config arrives whole. The slash in the second name also makes the fetch
// create a subfolder.
const std::map<std::string, std::string> kFiles = {
    {"config.json", R"({"hidden_size": 384})"},
    {"onnx/model.onnx", std::string(200000, 'w')},
};

// The names must equal the keys of kFiles, since the hub looks bodies up by them. config.json has
// to stay first: a later test sets its digest through files[0].
ModelSource tiny_source() { return {"org/tiny", "rev1", {{"config.json", ""}, {"onnx/model.onnx", ""}}}; }

// Serves the files at the hub's paths for the pinned revision.
void serve_files(HttpServer& hub, std::map<std::string, std::string> files = kFiles) {
    // The map is captured by value because the handler runs long after this function has returned.
    // Calling serve_files again on the same hub changes what it serves from then on.
    hub.set_handler([files](const testing::RecordedRequest& r) {
        const std::string prefix = "/org/tiny/resolve/rev1/";
        if (r.target.starts_with(prefix)) {
            // What follows the prefix is the file's name, slashes included:
            // /org/tiny/resolve/rev1/onnx/model.onnx looks up onnx/model.onnx.
            auto it = files.find(r.target.substr(prefix.size()));
            if (it != files.end()) {
                ScriptedResponse s = ScriptedResponse::text(200, it->second, "application/octet-stream");
                // The 200000-byte model goes out as 1000 and then 199000 bytes, so a fetch has to
                // join parts.
                s.parts =
                    testing::split_at(it->second, it->second.size() > 1000 ? std::vector<std::size_t>{1000}
                                                                           : std::vector<std::size_t>{});
                return s;
            }
        }
        return ScriptedResponse::text(404, "no such file");
    });
}

// Counts temporary files at any depth, since a download for onnx/model.onnx may leave one in the
// subfolder. An error ends the walk without throwing, so a folder that does not exist counts as 0.
std::size_t leftovers(const fs::path& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().find(".tmp") != std::string::npos) ++n;
    return n;
}

// An unreadable manifest gives a null value, on which the lookups in the tests yield null and fail
// the comparison instead of crashing. Text that is not JSON makes parse throw.
nlohmann::json manifest(const fs::path& folder) {
    auto text = util::read_file(folder / kManifestName);
    return text ? nlohmann::json::parse(*text) : nlohmann::json();
}

TEST(ModelFilesTest, AFetchBringsEachFileOnceAndRecordsItsDigest) {
    testing::TempDir dir;
    HttpServer hub;
    serve_files(hub);
    std::map<std::string, FetchProgress> last;
    auto fetched = fetch_model_files(dir.path(), tiny_source(), hub.base_url(), [&](const FetchProgress& p) {
        // Each report overwrites the one before, so after the fetch the map holds the last for
        // each file, which must show the full size. The name is copied into the key and left out
        // of the stored value.
        last[std::string(p.file)] = {{}, p.received, p.total};
    });
    ASSERT_TRUE(fetched) << fetched.error().message();
    for (const auto& [name, body] : kFiles) {
        EXPECT_EQ(util::read_file(dir.path() / name).value_or(""), body) << name;
        EXPECT_EQ(manifest(dir.path())["files"][name], util::sha256_hex(body)) << name;
        EXPECT_EQ(last[name].received, body.size()) << name;
        EXPECT_EQ(last[name].total, body.size()) << name;
    }
    EXPECT_EQ(manifest(dir.path())["revision"], "rev1");
    EXPECT_EQ(hub.requests().size(), 2u);
    EXPECT_EQ(leftovers(dir.path()), 0u);

    // Present and matching: nothing more is fetched.
    ASSERT_TRUE(fetch_model_files(dir.path(), tiny_source(), hub.base_url(), {}));
    // The count is still the two requests of the first fetch, which shows that the second one was
    // settled from disk alone.
    EXPECT_EQ(hub.requests().size(), 2u);
    EXPECT_TRUE(check_model_files(dir.path(), tiny_source()));
}

TEST(ModelFilesTest, WithoutFilesACheckFailsAndAFetchWithTheHubDownFailsLeavingNothing) {
    testing::TempDir dir;
    auto checked = check_model_files(dir.path(), tiny_source());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), CoreError::Kind::Config);
    EXPECT_NE(checked.error().text().find("is missing"), std::string::npos) << checked.error().text();

    // Nothing listens on this port, so the connection itself fails and no HTTP status is involved.
    auto down = fmt::format("http://127.0.0.1:{}", testing::closed_port());
    auto fetched = fetch_model_files(dir.path(), tiny_source(), down, {});
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), CoreError::Kind::Config);
    EXPECT_NE(fetched.error().text().find("fetching " + down), std::string::npos) << fetched.error().text();
    EXPECT_FALSE(fs::exists(dir.path() / "config.json"));
    EXPECT_EQ(leftovers(dir.path()), 0u);

    // A missing file at the hub is an error too.
    HttpServer hub;
    // The config can be fetched here, so the 404 comes from the model file: one missing file fails
    // the whole fetch.
    serve_files(hub, {{"config.json", "{}"}});
    auto partial = fetch_model_files(dir.path(), tiny_source(), hub.base_url(), {});
    ASSERT_FALSE(partial);
    EXPECT_NE(partial.error().text().find("HTTP 404"), std::string::npos) << partial.error().text();
}

TEST(ModelFilesTest, AFileChangedAfterTheFirstFetchIsRemovedAndFetchedAgain) {
    testing::TempDir dir;
    HttpServer hub;
    serve_files(hub);
    ASSERT_TRUE(fetch_model_files(dir.path(), tiny_source(), hub.base_url(), {}));
    // One byte changed, and one file cut short.
    for (auto [name, body] : kFiles) {
        // The config keeps its length and only its closing brace becomes an x, so comparing sizes
        // would not notice it. The model shrinks from 200000 to 100 bytes.
        body = name == "config.json" ? body.substr(0, body.size() - 1) + "x" : body.substr(0, 100);
        ASSERT_TRUE(util::write_atomic_with_mode(dir.path() / name, body, 0644));
        // The check itself deletes the bad file. That is what lets the fetch below succeed, as it
        // then finds the file absent and downloads it again.
        auto checked = check_model_files(dir.path(), tiny_source());
        ASSERT_FALSE(checked) << name;
        EXPECT_NE(checked.error().text().find("does not match its recorded digest and was removed"),
                  std::string::npos)
            << checked.error().text();
        EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
        ASSERT_TRUE(fetch_model_files(dir.path(), tiny_source(), hub.base_url(), {}));
        EXPECT_EQ(util::read_file(dir.path() / name).value_or(""), kFiles.at(name));
    }
    // The hub now serves another file under the same revision: refused.
    ASSERT_TRUE(fs::remove(dir.path() / "config.json"));
    serve_files(hub, {{"config.json", "{\"changed\": true}"}, *kFiles.find("onnx/model.onnx")});
    auto changed = fetch_model_files(dir.path(), tiny_source(), hub.base_url(), {});
    ASSERT_FALSE(changed);
    EXPECT_NE(changed.error().text().find("does not match its recorded digest"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / "config.json"));
    EXPECT_EQ(leftovers(dir.path()), 0u);
}

TEST(ModelFilesTest, AKnownDigestWinsOverTheManifest) {
    testing::TempDir dir;
    HttpServer hub;
    serve_files(hub);
    ModelSource source = tiny_source();
    // The digest of an unrelated text, so the hub's genuine config.json cannot match it.
    source.files[0].known_sha256 = util::sha256_hex("something else");
    auto fetched = fetch_model_files(dir.path(), source, hub.base_url(), {});
    ASSERT_FALSE(fetched);
    EXPECT_NE(fetched.error().text().find("does not match its known digest"), std::string::npos)
        << fetched.error().text();
    EXPECT_FALSE(fs::exists(dir.path() / "config.json"));
    EXPECT_EQ(leftovers(dir.path()), 0u);

    // Files in place with a manifest that vouches for them: the table still
    // decides.
    ASSERT_TRUE(fetch_model_files(dir.path(), tiny_source(), hub.base_url(), {}));
    auto checked = check_model_files(dir.path(), source);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().text().find("known digest"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / "config.json"));

    // The failed check removed config.json, so this fetch has to download it again, now against a
    // digest that fits.
    source.files[0].known_sha256 = util::sha256_hex(kFiles.at("config.json"));
    EXPECT_TRUE(fetch_model_files(dir.path(), source, hub.base_url(), {}));
}

TEST(ModelFilesTest, ACutTransferNeverBecomesAFile) {
    testing::TempDir dir;
    HttpServer hub;
    hub.set_handler([](const testing::RecordedRequest&) {
        ScriptedResponse s;
        s.parts = {std::string(500, 'a')};
        s.framing = ScriptedResponse::Framing::Close;
        // The header promises 5000 bytes but the connection closes after 500, so the cut can be
        // told from the length alone.
        s.headers = {{"Content-Length", "5000"}};
        return s;
    });
    auto fetched = fetch_model_files(dir.path(), tiny_source(), hub.base_url(), {});
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), CoreError::Kind::Config);
    EXPECT_FALSE(fs::exists(dir.path() / "config.json"));
    EXPECT_EQ(leftovers(dir.path()), 0u);
}

// A body whose end cannot be told from a cut is recorded only when its size
// or its digest is known, and a redirect leads only to https.
TEST(ModelFilesTest, ABodyThatMayBeCutOrComesOverPlainHttpIsNeverRecorded) {
    struct Row {
        std::string name;
        // Takes the server's address because the redirect row needs it, and each row's server
        // starts only inside the loop.
        std::function<ScriptedResponse(const std::string& base)> answer;
        // Part of the refusal; empty when the files are fetched.
        std::string refusal;
        bool digests_known = false;
    };
    const auto cut = [](ScriptedResponse::Framing framing,
                        std::vector<std::pair<std::string, std::string>> headers) {
        // Framing and headers are copied into the returned function, which outlives the call to
        // cut that made it.
        return [framing, headers](const std::string&) {
            ScriptedResponse s;
            s.parts = {std::string(500, 'a')};
            s.framing = framing;
            s.headers = headers;
            return s;
        };
    };
    const std::vector<Row> rows = {
        {"no length, the connection closed", cut(ScriptedResponse::Framing::Close, {}),
         "the hub gave no size"},
        {"chunked without a length", cut(ScriptedResponse::Framing::Chunked, {}), "the hub gave no size"},
        {"the hub's size against a cut body",
         cut(ScriptedResponse::Framing::Close, {{"X-Linked-Size", "5000"}}),
         "cut off after 500 of 5000 bytes"},
        {"a redirect to plain http",
         [](const std::string& base) {
             // The target is this same server over plain http, so a client that followed the
             // redirect would show up in the recorded requests, which the end of the loop looks
             // through.
             ScriptedResponse s = ScriptedResponse::text(302, "");
             s.headers.emplace_back("Location", base + "/elsewhere");
             return s;
         },
         "was not followed: only https is"},
        {"a known digest vouches for a body without a length", cut(ScriptedResponse::Framing::Chunked, {}),
         "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TempDir dir;
        HttpServer hub;
        const std::string base = hub.base_url();
        hub.set_handler([&](const testing::RecordedRequest&) { return row.answer(base); });
        ModelSource source = tiny_source();
        // One digest fits both files because the handler gives every request the same 500-byte
        // body.
        if (row.digests_known)
            for (auto& file : source.files) file.known_sha256 = util::sha256_hex(std::string(500, 'a'));
        auto fetched = fetch_model_files(dir.path(), source, base, {});
        if (row.refusal.empty()) {
            ASSERT_TRUE(fetched) << fetched.error().message();
            EXPECT_EQ(util::read_file(dir.path() / "config.json").value_or(""), std::string(500, 'a'));
            continue;
        }
        ASSERT_FALSE(fetched);
        EXPECT_NE(fetched.error().text().find(row.refusal), std::string::npos) << fetched.error().text();
        EXPECT_FALSE(fs::exists(dir.path() / "config.json"));
        // A manifest entry for a cut body would be worse than the lost file, since later checks
        // would take the short version as the right one.
        EXPECT_FALSE(fs::exists(dir.path() / kManifestName));
        EXPECT_EQ(leftovers(dir.path()), 0u);
        for (const auto& r : hub.requests()) EXPECT_NE(r.target, "/elsewhere");
    }
}

TEST(ModelFilesTest, FilesPlacedByHandAreRecordedAtTheirFirstCheck) {
    testing::TempDir dir;
    for (const auto& [name, body] : kFiles)
        ASSERT_TRUE(util::write_atomic_with_mode(dir.path() / name, body, 0644));
    // A manifest that cannot be parsed must not fail the check. The parse in the last line
    // succeeds only if the check has replaced this text with real JSON.
    ASSERT_TRUE(util::write_atomic_with_mode(dir.path() / kManifestName, "not json", 0644));
    ASSERT_TRUE(check_model_files(dir.path(), tiny_source()));
    EXPECT_EQ(manifest(dir.path())["files"]["config.json"], util::sha256_hex(kFiles.at("config.json")));
}

TEST(ModelFilesTest, TheFolderAndTheHubFollowTheEnvironment) {
    testing::TestHome home;
    // The model's name becomes a single folder name, with two hyphens where a repository path has
    // its slash.
    EXPECT_EQ(model_folder(e5_small_source()),
              home.data() / "trelvin" / "models" / "intfloat--multilingual-e5-small");
    {
        // The trailing slash is dropped because request paths begin with one, and joining the two
        // would otherwise double it.
        testing::ScopedEnv env("TRELVIN_MODEL_HUB", "http://127.0.0.1:9/");
        EXPECT_EQ(model_hub_url(), "http://127.0.0.1:9");
    }
    // Unsets the variable, so the default is tested even on a machine that has it set.
    testing::ScopedEnv env("TRELVIN_MODEL_HUB", nullptr);
    EXPECT_EQ(model_hub_url(), "https://huggingface.co");
}

}  // namespace
}  // namespace trelvin::notes
