#include "notes/embed.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>

#include "notes/tokenizer.hpp"
#include "testing/http_server.hpp"
#include "testing/run_child.hpp"
#include "testing/scoped_env.hpp"
#include "testing/stand_in_model.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_home.hpp"
#include "util/fs.hpp"

namespace trelvin::notes {
namespace {

namespace fs = std::filesystem;
using testing::HttpServer;
using testing::ScriptedResponse;

// These get a bare "{}" as content. Together with the model and the tokenizer they make up the set
// that a fetch asks for.
const char* const kSideFiles[] = {"config.json", "special_tokens_map.json", "tokenizer_config.json"};

// The model's five files in `folder`: a stand-in model and a small trained
// tokenizer in the real one's layout.
void place_model(const fs::path& folder, const std::string& kind = "mixing") {
    fs::create_directories(folder / "onnx");
    auto model = testing::make_stand_in_model(folder / "onnx" / "model.onnx", kind);
    ASSERT_TRUE(model) << model.error().message();
    // The files with the cases and expected vectors are not part of the model, so the folder is
    // left with just what a real one would hold.
    fs::remove(folder / "onnx" / "model.onnx.cases.json");
    fs::remove(folder / "onnx" / "model.onnx.expect.json");
    auto made = testing::run_child("/usr/bin/python3",
                                   {testing::source_path("testing/notes/make_tokenizer.py").string(),
                                    (folder / "tokenizer.json").string()});
    // The message is the script's error output if it ran, or the reason why it could not be
    // started.
    ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error().message());
    for (const char* name : kSideFiles)
        ASSERT_TRUE(util::write_atomic_with_mode(folder / name, "{}\n", 0644));
}

// Keys are names relative to the folder, such as "onnx/model.onnx", the same form that follows the
// prefix in a request. A file that cannot be read becomes an empty body instead of failing here.
std::map<std::string, std::string> read_files(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& file : e5_small_source().files)
        out[file.name] = util::read_file(folder / file.name).value_or("");
    return out;
}

// Serves the files at the hub's paths for the pinned revision, slowly enough
// that callers meet while it runs.
void serve(HttpServer& hub, std::map<std::string, std::string> files) {
    // The handler owns the map, so it can go on answering after the caller's copy is gone.
    hub.set_handler([files = std::move(files)](const testing::RecordedRequest& r) {
        const std::string prefix = "/intfloat/multilingual-e5-small/resolve/main/";
        // A target outside the prefix and a name not in the map both end in a 404, so an empty map
        // makes a hub that has nothing.
        auto it = r.target.starts_with(prefix) ? files.find(r.target.substr(prefix.size())) : files.end();
        if (it == files.end()) return ScriptedResponse::text(404, "no such file");
        ScriptedResponse s = ScriptedResponse::text(200, it->second, "application/octet-stream");
        // The body goes out in two halves with a pause between them, which keeps a download open
        // long enough for a second caller to arrive.
        s.parts = testing::split_at(it->second, {it->second.size() / 2});
        s.gap = std::chrono::milliseconds(20);
        return s;
    });
}

// The Euclidean length, which is 1 for a normalized vector.
float norm(const Embedding& v) {
    float s = 0;
    for (float x : v) s += x * x;
    return std::sqrt(s);
}

// Sizes are asserted before b is indexed by a's positions. The first dimension that differs ends
// the comparison, so a wrong vector gives one failure and not one per dimension.
void expect_same(const Embedding& a, const Embedding& b) {
    ASSERT_EQ(a.size(), kEmbeddingDimensions);
    ASSERT_EQ(b.size(), kEmbeddingDimensions);
    for (std::size_t d = 0; d < a.size(); ++d) ASSERT_NEAR(a[d], b[d], 1e-6) << "dimension " << d;
}

// The process-wide model first: once one of these loads it, it stays loaded
// for the rest of the process.

TEST(EmbedTest, AnEmptyBatchIsEmptyAndLoadsNothing) {
    testing::TestHome home;
    auto none = embed_batch({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto passages = embed_passages({});
    ASSERT_TRUE(passages);
    EXPECT_TRUE(passages->empty());
    // Holds only as long as no earlier test in this process has loaded the model.
    EXPECT_FALSE(embedding_model_ready());
}

TEST(EmbedTest, WithoutFilesLoadingFailsWithoutTheNetworkAndTriesAgainNextTime) {
    testing::TestHome home;
    HttpServer hub;
    serve(hub, {});
    testing::ScopedEnv env("TRELVIN_MODEL_HUB", hub.base_url());
    // The second round shows that a failed load is not final: it is tried afresh and gives the
    // same error, both directly and through embed_query.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto loaded = load_embedding_model();
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(loaded.error().message().starts_with("config error: loading the embedding model: "))
            << loaded.error().message();
        auto query = embed_query("a note");
        ASSERT_FALSE(query);
        EXPECT_TRUE(query.error().message().starts_with("config error: loading the embedding model: "));
    }
    // The hub was reachable through the environment variable all along, so an empty request list
    // proves that loading and embedding do not download; only a fetch does.
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(embedding_model_ready());
}

TEST(EmbedTest, AFetchFailsWhileTheHubIsDownAndSucceedsOnceItIsUp) {
    // Kept apart from the test home, so the home starts without the files and must get them over
    // HTTP.
    testing::TempDir source;
    place_model(source.path());
    testing::TestHome home;
    {
        // Nothing listens on this port, so the connection is refused. The inner scope restores the
        // variable before the working hub is set.
        testing::ScopedEnv env("TRELVIN_MODEL_HUB",
                               fmt::format("http://127.0.0.1:{}", testing::closed_port()));
        auto fetched = fetch_embedding_model();
        ASSERT_FALSE(fetched);
        EXPECT_TRUE(
            fetched.error().message().starts_with("config error: loading the embedding model: fetching "))
            << fetched.error().message();
        EXPECT_FALSE(embedding_model_ready());
    }
    HttpServer hub;
    auto files = read_files(source.path());
    serve(hub, files);
    testing::ScopedEnv env("TRELVIN_MODEL_HUB", hub.base_url());
    std::map<std::string, FetchProgress> last;
    auto fetched = fetch_embedding_model([&](const FetchProgress& p) {
        // Each report replaces the one before, so the map ends with the final counts per file. The
        // name is copied into the key and left empty in the stored value.
        last[std::string(p.file)] = {{}, p.received, p.total};
    });
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_TRUE(embedding_model_ready());
    for (const auto& [name, body] : files) {
        EXPECT_EQ(last[name].received, body.size()) << name;
        EXPECT_EQ(last[name].total, body.size()) << name;
    }
    auto query = embed_query("");
    ASSERT_TRUE(query) << query.error().message();
    EXPECT_NEAR(norm(*query), 1.0f, 1e-6);
    // embed_query adds the prefix itself and embed_batch takes texts as they are. An empty query
    // is therefore still the text "query: ", which has a vector of length 1.
    auto same = embed_batch({"query: "});
    ASSERT_TRUE(same);
    expect_same(*query, same->front());
}

// Instances of their own from here on.

TEST(EmbedTest, VectorsEqualNumpysForTheTokenizersIds) {
    testing::TempDir dir;
    place_model(dir.path(), "plain");
    auto tokenizer = load_tokenizer(dir.path() / "tokenizer.json");
    ASSERT_TRUE(tokenizer) << tokenizer.error().message();
    const std::vector<std::string> texts = {"passage: The cat sleeps.", "query: Кошка спит",
                                            "passage: 猫は眠っています"};
    testing::IdBatch ids;
    for (const auto& t : texts) ids.push_back((*tokenizer)->encode(t));
    // The model is written a second time because its expected vectors depend on the token ids, and
    // those need the tokenizer that place_model has just made. The ids go in as one batch, hence
    // expected[0] below.
    auto model = testing::make_stand_in_model(dir.path() / "onnx" / "model.onnx", "plain", {ids});
    ASSERT_TRUE(model) << model.error().message();
    // Created only after the final model file is in place. No load() is needed first: embedding
    // loads the model from the folder on demand.
    EmbeddingModel embedder(e5_small_source(), dir.path());
    auto got = embedder.embed_batch(texts);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) expect_same((*got)[i], model->expected[0][i]);
}

TEST(EmbedTest, SeventeenPassagesRunAsSixteenAndOneAndComeBackInOrder) {
    testing::TempDir dir;
    place_model(dir.path());
    auto tokenizer = load_tokenizer(dir.path() / "tokenizer.json");
    ASSERT_TRUE(tokenizer) << tokenizer.error().message();
    std::vector<std::string> texts;
    testing::IdBatch ids;
    for (int i = 0; i < 17; ++i) {
        // Text i ends in i letters x, so the texts differ in length as well as content and a
        // swapped pair cannot go unnoticed.
        texts.push_back(
            prepare_text(fmt::format("note {} about {}", i, std::string(i, 'x')), kPassagePrefix));
        ids.push_back((*tokenizer)->encode(texts.back()));
    }
    // This model mixes every text of one call into each vector, so the
    // vectors show which texts ran together.
    auto model = testing::make_stand_in_model(dir.path() / "onnx" / "model.onnx", "batch_mixing",
                                              {testing::IdBatch(ids.begin(), ids.begin() + 16), {ids[16]}});
    ASSERT_TRUE(model) << model.error().message();
    EmbeddingModel embedder(e5_small_source(), dir.path());
    auto all = embedder.embed_batch(texts);
    ASSERT_TRUE(all) << all.error().message();
    ASSERT_EQ(all->size(), 17u);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        // The first sixteen must match a run of sixteen, and the last one a run on its own.
        // Another split, such as all seventeen at once, would change the vectors.
        expect_same((*all)[i], i < 16 ? model->expected[0][i] : model->expected[1][0]);
        EXPECT_NEAR(norm((*all)[i]), 1.0f, 1e-6);
    }
}

TEST(EmbedTest, TextsAreCutOnACharacterBoundaryAndPrefixed) {
    // Byte 4000 falls inside a three-byte character.
    std::string text = std::string(3998, 'a') + "\xe2\x82\xac" + std::string(999, 'b');
    // 3998 + 3 + 999 bytes. The three-byte character fills bytes 3998 to 4000, so a cut after 4000
    // bytes would keep two thirds of it; the cut goes back to 3998.
    ASSERT_EQ(text.size(), 5000u);
    // The limit applies to the text before the prefix is added, so the result is 9 + 3998 bytes
    // long.
    EXPECT_EQ(prepare_text(text, kPassagePrefix), "passage: " + std::string(3998, 'a'));
    EXPECT_EQ(prepare_text("", kQueryPrefix), "query: ");
    EXPECT_EQ(prepare_text(std::string(4000, 'c'), ""), std::string(4000, 'c'));

    testing::TempDir dir;
    place_model(dir.path());
    EmbeddingModel embedder(e5_small_source(), dir.path());
    auto cut = embedder.embed_batch({prepare_text(text, kQueryPrefix), "query: " + std::string(3998, 'a')});
    ASSERT_TRUE(cut) << cut.error().message();
    // Equal vectors show that nothing of the split character or the text behind it reached the
    // model.
    expect_same((*cut)[0], (*cut)[1]);
    auto both =
        embedder.embed_batch({prepare_text("a cat", kQueryPrefix), prepare_text("a cat", kPassagePrefix)});
    ASSERT_TRUE(both);
    // The same words get different vectors as a query and as a passage, so mixing up the prefixes
    // changes results.
    EXPECT_NE((*both)[0], (*both)[1]);
}

TEST(EmbedTest, TwoFirstFetchesBringEachFileOnce) {
    testing::TempDir source;
    place_model(source.path());
    HttpServer hub;
    serve(hub, read_files(source.path()));
    testing::TempDir dir;
    EmbeddingModel embedder(e5_small_source(), dir.path());
    Result<void> a, b;
    // Each thread writes only its own result, and both are read after the joins.
    std::thread first([&] { a = embedder.fetch({}, hub.base_url()); });
    std::thread second([&] { b = embedder.fetch({}, hub.base_url()); });
    first.join();
    second.join();
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_TRUE(b) << b.error().message();
    // One request per file in total: the caller that comes second uses the files the other brought
    // and still reports success.
    EXPECT_EQ(hub.requests().size(), e5_small_source().files.size());
    EXPECT_TRUE(embedder.ready());
}

TEST(EmbedTest, AFileChangedAfterTheFirstFetchNeverLoads) {
    testing::TempDir source;
    place_model(source.path());
    HttpServer hub;
    serve(hub, read_files(source.path()));
    testing::TempDir dir;
    {
        // This instance ends with the scope, so what follows has to work from the files on disk
        // and not from a model already in memory.
        EmbeddingModel embedder(e5_small_source(), dir.path());
        ASSERT_TRUE(embedder.fetch({}, hub.base_url()));
    }
    auto model = util::read_file(dir.path() / "onnx" / "model.onnx");
    ASSERT_TRUE(model);
    // Half of the model is a change in content that the digest recorded by the fetch must catch
    // before the file is used.
    ASSERT_TRUE(util::write_atomic_with_mode(dir.path() / "onnx" / "model.onnx",
                                             model->substr(0, model->size() / 2), 0644));
    EmbeddingModel embedder(e5_small_source(), dir.path());
    auto loaded = embedder.load();
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().text().find("does not match its recorded digest and was removed"),
              std::string::npos)
        << loaded.error().text();
    // The bad file is deleted on load, which is what makes the next fetch download it again.
    EXPECT_FALSE(fs::exists(dir.path() / "onnx" / "model.onnx"));
    EXPECT_FALSE(embedder.ready());
    // The next fetch brings it again.
    ASSERT_TRUE(embedder.fetch({}, hub.base_url()));
    EXPECT_TRUE(embedder.ready());
}

// The real model, where its files are at hand (TRELVIN_E5_DIR).
TEST(EmbedTest, TheRealModelPutsACatNearerASleepingCat) {
    const char* real = std::getenv("TRELVIN_E5_DIR");
    if (!real || !*real) GTEST_SKIP() << "TRELVIN_E5_DIR names no folder with the real model's files";
    // Linked into a folder of the test's own, so its manifest goes there.
    testing::TempDir dir;
    for (const auto& file : e5_small_source().files) {
        // "onnx/model.onnx" needs its folder first, since creating a link does not create parent
        // folders.
        fs::create_directories((dir.path() / file.name).parent_path());
        fs::create_symlink(fs::path(real) / file.name, dir.path() / file.name);
    }
    EmbeddingModel embedder(e5_small_source(), dir.path());
    auto v =
        embedder.embed_batch({prepare_text("cat", kQueryPrefix), prepare_text("a cat sleeps", kPassagePrefix),
                              prepare_text("quarterly tax filing deadlines", kPassagePrefix)});
    ASSERT_TRUE(v) << v.error().message();
    // For vectors of length 1, which is checked below, the dot product is the cosine of the angle
    // between them: the larger it is, the closer the texts.
    auto dot = [](const Embedding& a, const Embedding& b) {
        float s = 0;
        for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
        return s;
    };
    for (const auto& e : *v) EXPECT_NEAR(norm(e), 1.0f, 1e-5);
    EXPECT_GT(dot((*v)[0], (*v)[1]), dot((*v)[0], (*v)[2]));
}

}  // namespace
}  // namespace trelvin::notes
