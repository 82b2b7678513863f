// A note's links and the vault graph as the commands answer them, and the
// model's download that asking for similar notes in a fresh vault begins.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "json/writer.hpp"
#include "notes/notes_db.hpp"
#include "notes/notes_index.hpp"
#include "notes/sql_functions.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/http_server.hpp"
#include "testing/stand_in_model.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_home.hpp"
#include "util/fs.hpp"

namespace trelvin::app::notes {
namespace {

namespace fs = std::filesystem;
namespace core_notes = trelvin::notes;
using testing::RecordingEvents;

// Each test gets a fresh fixture, so its own home, runtime and event recorder. The tests index a
// small vault through vault(), may overwrite embeddings through store(), and compare whole answers
// as text.
class Links : public ::testing::Test {
protected:
    // A vault indexed by a refresh that could fetch no model.
    std::string vault(const std::map<std::string, std::string>& files) {
        // The folder name is fixed, so a second call in one test would add to the same vault.
        const fs::path dir = home_.root() / "vault";
        fs::create_directories(dir);
        for (const auto& [path, text] : files)
            EXPECT_TRUE(util::write_atomic_with_mode(dir / path, text, 0644));
        // The model folder is empty and nothing is expected to listen at the address, so the
        // refresh may reject and its answer is dropped. The notes are indexed all the same, just
        // without embeddings, which lets store() put in vectors of the test's choosing.
        testing::TempDir none("trelvin-links-none");
        core_notes::EmbeddingModel model(core_notes::e5_small_source(), none.path());
        (void)runtime_.block_on(
            refresh_vault(runtime_, dir.string(), nullptr, {&model, "http://127.0.0.1:9", {}, {}}));
        return dir.string();
    }
    // Writes the vector straight into the index, so scores follow from known numbers and not from
    // a model. The path must be one that vault() indexed, relative to the vault: in SQL an UPDATE
    // that matches no row is no error.
    void store(const std::string& vault, const std::string& path, const std::vector<float>& v) {
        auto db = core_notes::open_notes_db(vault);
        ASSERT_TRUE(db);
        auto stmt = db->conn.prepare("UPDATE notes SET embedding = ? WHERE path = ?");
        ASSERT_TRUE(stmt && stmt->bind_blob(1, core_notes::vector_bytes(v)) &&
                    stmt->bind(2, std::string_view(path)) && stmt->run());
    }
    // Turns either outcome into one string, so a single EXPECT_EQ covers key order and values, and
    // an error shows up in the failure text.
    std::string text(const NoteAnswer& a) {
        if (!a) return "error: " + a.error();
        return *json::write_compact(*a);
    }

    // Members are destroyed in reverse order, so the runtime goes before the home its work reads
    // and writes.
    testing::TestHome home_;
    async::Runtime runtime_;
    std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
};

TEST_F(Links, TheRecordsInTheirKeyOrderWithScoresAgreeingToTheBit) {
    // a.md and b.md link to each other. Both b.md and c.md hold the word alpha, a.md's title, but
    // only c.md is expected under mentions, since b.md already links.
    const auto v = vault({{"a.md", "# Alpha\n[[b]]"}, {"b.md", "[[a]] alpha"}, {"c.md", "about alpha"}});
    // Equal vectors give a.md and b.md a cosine of 1. For c.md the dot product is 3 - 2 + 0 = 1
    // and the lengths are the roots of 10 and 14, so its cosine is about 0.085.
    store(v, "a.md", {1, 2, 3});
    store(v, "b.md", {1, 2, 3});
    store(v, "c.md", {3, -1, 0});
    // A model already loaded needs no fetch: the test's own is given files.
    testing::TempDir files("trelvin-links-files");
    ASSERT_TRUE(testing::place_stand_in_model_files(files.path()));
    core_notes::EmbeddingModel present(core_notes::e5_small_source(), files.path());
    const auto links = runtime_.block_on(
        links_of_note(runtime_, v, "a.md", events_, {&present, "http://127.0.0.1:9", {}, {}}));
    // The expected score comes from the same function over the same byte form, and is printed by
    // format_f64, so that the text can match to the last digit.
    const double c_score = *core_notes::vector_cosine(core_notes::vector_bytes(std::vector<float>{3, -1, 0}),
                                                      core_notes::vector_bytes(std::vector<float>{1, 2, 3}));
    EXPECT_EQ(text(links), R"({"out":["b.md"],"back":["b.md"],"similar":[{"path":"b.md","score":1.0},)"
                           R"({"path":"c.md","score":)" +
                               json::format_f64(c_score) + R"(}],"mentions":["c.md"]})");
    // No event means that no download was begun.
    EXPECT_TRUE(events_->sent().empty());

    // With no note and no number given, the answer is the whole vault. Links are directed, so the
    // mutual link makes two edges, while nearness is listed once for the pair. The 0.085 of c.md
    // is too low for a near edge, and the titles of b.md and c.md come from their file names.
    const auto graph = runtime_.block_on(graph_of_vault(runtime_, v, std::nullopt, std::nullopt));
    EXPECT_EQ(text(graph), R"({"nodes":[{"path":"a.md","title":"Alpha"},{"path":"b.md","title":"b"},)"
                           R"({"path":"c.md","title":"c"}],"edges":[)"
                           R"({"a":"a.md","b":"b.md","kind":"link","w":1.0},)"
                           R"({"a":"b.md","b":"a.md","kind":"link","w":1.0},)"
                           R"({"a":"a.md","b":"b.md","kind":"near","w":1.0}]})");
    // Narrowed to c.md with 0, the graph keeps that one node, and the edges key stays although its
    // list is empty.
    const auto around = runtime_.block_on(graph_of_vault(runtime_, v, "c.md", 0));
    EXPECT_EQ(text(around), R"({"nodes":[{"path":"c.md","title":"c"}],"edges":[]})");
}

TEST_F(Links, AFreshVaultAnswersAtOnceAndBeginsTheModelsDownloadOnce) {
    const auto v = vault({{"a.md", "# Alpha\nx"}});
    testing::TempDir files("trelvin-links-files");
    ASSERT_TRUE(testing::place_stand_in_model_files(files.path()));
    testing::HttpServer hub;
    const fs::path served = files.path();
    // The path is captured by value, so the handler doesn't depend on a local of the test.
    hub.set_handler([served](const testing::RecordedRequest& r) {
        const std::string prefix = "/intfloat/multilingual-e5-small/resolve/main/";
        // A target outside the prefix becomes an error whose text is not read, so it shares the
        // 404 branch with a file that can't be read.
        auto body = r.target.starts_with(prefix)
                        ? util::read_file(served / r.target.substr(prefix.size()))
                        : Result<std::string>(std::unexpected(CoreError::config("")));
        if (!body) return testing::ScriptedResponse::text(404, "no such file");
        auto s = testing::ScriptedResponse::text(200, *body, "application/octet-stream");
        // Slow enough that both answers come while it is still on its way.
        s.parts = testing::split_at(*body, {body->size() / 2});
        // The pause falls between the two halves of each file.
        s.gap = std::chrono::milliseconds(300);
        return s;
    });
    testing::TempDir folder("trelvin-links-model");
    core_notes::EmbeddingModel model(core_notes::e5_small_source(), folder.path());
    // The second call arrives while the first one's download is still running, and must not begin
    // another.
    for (int i = 0; i < 2; ++i) {
        const auto links =
            runtime_.block_on(links_of_note(runtime_, v, "a.md", events_, {&model, hub.base_url(), {}, {}}));
        EXPECT_EQ(text(links), R"({"out":[],"back":[],"similar":[],"mentions":[]})");
        // Still not ready after the answer, so the call did not wait for the download.
        EXPECT_FALSE(model.ready());
    }
    // Waits at most 600 times 50 ms, which is 30 seconds.
    for (int i = 0; i < 600 && !model.ready(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(model.ready());
    // Counts requests per file: two calls that shared one download leave each count at 1.
    std::map<std::string, int> asked;
    for (const auto& r : hub.requests()) ++asked[r.target];
    EXPECT_EQ(asked.size(), core_notes::e5_small_source().files.size());
    for (const auto& [target, n] : asked) EXPECT_EQ(n, 1) << target;
    // The last event says the download ended well; a third call fetches nothing.
    for (int i = 0; i < 100 && (events_->sent().empty() || !events_->sent().back().payload["done"]); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The model can be ready before the final event is recorded, hence the separate wait of up to
    // two seconds before this snapshot.
    const auto sent = events_->sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().event, "notes-model");
    EXPECT_EQ(sent.back().payload["done"], true);
    EXPECT_EQ(sent.back().payload["error"], nullptr);
    (void)runtime_.block_on(links_of_note(runtime_, v, "a.md", events_, {&model, hub.base_url(), {}, {}}));
    // Each file was asked for once, so the number of distinct targets is also the number of
    // requests before the third call.
    EXPECT_EQ(hub.requests().size(), asked.size());
}

TEST_F(Links, AnIndexThatCannotOpenIsTheOpeningsText) {
    // The data folder's `notes` made a file: no index can be made there.
    auto db_file = core_notes::notes_db_file(home_.root() / "v");
    // Whatever stands at that path has to go first, because a file can't replace a folder.
    // Removing a path that doesn't exist is no error.
    fs::remove_all(db_file.parent_path());
    ASSERT_TRUE(util::write_atomic_with_mode(db_file.parent_path(), "x", 0644));
    const auto links = runtime_.block_on(links_of_note(runtime_, (home_.root() / "v").string(), "a.md",
                                                       nullptr, {nullptr, "http://127.0.0.1:9", {}, {}}));
    ASSERT_FALSE(links);
    const auto graph = runtime_.block_on(graph_of_vault(runtime_, (home_.root() / "v").string(), {}, {}));
    ASSERT_FALSE(graph);
    // Both commands must pass on the same text, whatever its exact wording.
    EXPECT_EQ(links.error(), graph.error());
}

}  // namespace
}  // namespace trelvin::app::notes
