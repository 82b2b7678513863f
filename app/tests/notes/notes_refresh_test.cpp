// The refresh and search of a vault as the commands run them: one refresh
// at a time in the process, the report's keys in order, the model fetched
// with its progress sent to the windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "notes/notes_db.hpp"
#include "notes/notes_index.hpp"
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

// A failed ASSERT here ends only this helper, not the test that called it.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(util::write_atomic_with_mode(file, text, 0644));
}

// Serves the files of `folder` at the hub's paths, in pieces.
void serve(testing::HttpServer& hub, const fs::path& folder) {
    // The handler keeps its own copy of the path, since it runs long after serve() has returned.
    hub.set_handler([folder](const testing::RecordedRequest& r) {
        const std::string prefix = "/intfloat/multilingual-e5-small/resolve/main/";
        auto body = r.target.starts_with(prefix)
                        ? util::read_file(folder / r.target.substr(prefix.size()))
                        : Result<std::string>(std::unexpected(CoreError::config("")));
        if (!body) return testing::ScriptedResponse::text(404, "no such file");
        auto s = testing::ScriptedResponse::text(200, *body, "application/octet-stream");
        // Cuts each body at its thirds, so 9000 bytes go out as three pieces of 3000 with a short
        // pause between them.
        s.parts = testing::split_at(*body, {body->size() / 3, 2 * body->size() / 3});
        s.gap = std::chrono::milliseconds(5);
        return s;
    });
}

// The model's files are made once for the suite and served by each test's own hub. Home, runtime
// and events are new for each test, and a test that downloads does so into a folder of its own.
class Refresh : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        files_ = new testing::TempDir("trelvin-refresh-files");
        auto placed = testing::place_stand_in_model_files(files_->path());
        // The message is streamed only when the check fails, so error() is not called on a
        // success.
        ASSERT_TRUE(placed) << placed.error().message();
    }
    static void TearDownTestSuite() { delete files_; }

    // Runs the refresh to its end on the calling thread, with the recorder standing in for the
    // windows.
    NoteAnswer refresh(const fs::path& vault, core_notes::SyncModel model) {
        return runtime_.block_on(refresh_vault(runtime_, vault.string(), events_, std::move(model)));
    }

    // A pointer, so that the folder is made in SetUpTestSuite and not during static
    // initialisation.
    static inline testing::TempDir* files_ = nullptr;
    // Declared before the runtime and so destroyed after it, which keeps the home in place while
    // the runtime shuts down.
    testing::TestHome home_;
    async::Runtime runtime_;
    std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
};

TEST_F(Refresh, AFirstRefreshFetchesTheModelWithProgressThenEmbedsAndSearches) {
    testing::HttpServer hub;
    serve(hub, files_->path());
    testing::TempDir folder("trelvin-refresh-model");
    core_notes::EmbeddingModel model(core_notes::e5_small_source(), folder.path());
    const fs::path vault = home_.root() / "vault";
    write(vault / "a.md", "# Kiwi\nfruit salad");
    write(vault / "b.md", "a kiwi in the body");

    auto report = refresh(vault, {&model, hub.base_url(), {}, {}});
    ASSERT_TRUE(report) << report.error();
    // Compared as text because the order of the keys is part of what is checked. Both notes are
    // embedded in this same refresh, so none is left pending.
    EXPECT_EQ(report->dump(), R"({"notes":2,"embedded":2,"pending":0,"model_ready":true})");
    const auto sent = events_->sent();
    ASSERT_FALSE(sent.empty());
    for (const auto& s : sent) EXPECT_EQ(s.event, "notes-model");
    // The first twelve characters are the opening brace, the quoted key and its colon, which
    // proves that received comes first.
    EXPECT_EQ(sent.back().payload.dump().substr(0, 12), R"({"received":)");
    EXPECT_TRUE(sent.back().payload["done"].get<bool>());
    EXPECT_TRUE(sent.back().payload["error"].is_null());
    EXPECT_GT(sent.back().payload["received"].get<std::uint64_t>(), 0u);
    // At the end the bytes received equal the total announced.
    EXPECT_EQ(sent.back().payload["received"], sent.back().payload["total"]);

    // The order counts here: the note with the word in its heading comes before the one that has
    // it only in the body. Notes this short come back whole as their snippets.
    auto hits = runtime_.block_on(search_vault(runtime_, vault.string(), "kiwi"));
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_EQ(
        hits->dump(),
        R"([{"path":"a.md","snippet":"# Kiwi\nfruit salad"},{"path":"b.md","snippet":"a kiwi in the body"}])");
    // The query is two spaces around U+3000, the ideographic space. It counts as blank, and a
    // blank query gives an empty list and not an error.
    auto none = runtime_.block_on(search_vault(runtime_, vault.string(), " \u3000 "));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->dump(), "[]");
}

// The search keeps its index open between calls: what a refresh wrote
// since, an index file put in its place and one deleted must all show.
TEST_F(Refresh, ASearchReadsTheIndexAsItIsNowRefreshedReplacedOrGone) {
    testing::HttpServer hub;
    serve(hub, files_->path());
    testing::TempDir folder("trelvin-refresh-model");
    core_notes::EmbeddingModel model(core_notes::e5_small_source(), folder.path());
    const fs::path vault = home_.root() / "vault", other = home_.root() / "other";
    // Sorts the paths, so the checks below are about which notes are found and not about their
    // rank. A failed search is reported and then yields an empty list.
    auto search = [&] {
        auto hits = runtime_.block_on(search_vault(runtime_, vault.string(), "kiwi"));
        EXPECT_TRUE(hits) << hits.error();
        std::vector<std::string> paths;
        if (hits)
            for (const auto& h : *hits) paths.push_back(h["path"].get<std::string>());
        std::ranges::sort(paths);
        return paths;
    };
    write(vault / "a.md", "a kiwi");
    ASSERT_TRUE(refresh(vault, {&model, hub.base_url(), {}, {}}));
    EXPECT_EQ(search(), (std::vector<std::string>{"a.md"}));
    // The same search again, now that the first one has had a chance to leave the index open.
    EXPECT_EQ(search(), (std::vector<std::string>{"a.md"}));

    write(vault / "b.md", "another kiwi");
    ASSERT_TRUE(refresh(vault, {&model, hub.base_url(), {}, {}}));
    EXPECT_EQ(search(), (std::vector<std::string>{"a.md", "b.md"}));

    // A second vault is indexed only to obtain a valid index file with other contents.
    write(other / "c.md", "a kiwi elsewhere");
    ASSERT_TRUE(refresh(other, {&model, hub.base_url(), {}, {}}));
    // The rename puts another file at the same path. A connection opened earlier would go on
    // reading the old file, so the search has to notice the change. It then finds c.md, which this
    // vault's folder doesn't hold, since the answer comes from the index alone.
    fs::rename(core_notes::notes_db_file(other.string()), core_notes::notes_db_file(vault.string()));
    EXPECT_EQ(search(), (std::vector<std::string>{"c.md"}));

    // On POSIX systems a deleted file stays readable through a handle that is still open, so an
    // empty result shows that the old handle was given up.
    fs::remove(core_notes::notes_db_file(vault.string()));
    EXPECT_EQ(search(), std::vector<std::string>{});
    // The search made a new, empty index at the path.
    EXPECT_TRUE(fs::exists(core_notes::notes_db_file(vault.string())));
}

TEST_F(Refresh, AHubThatIsDownIsSaidInTheLastEventAndTheRefreshRejects) {
    testing::TempDir folder("trelvin-refresh-model");
    core_notes::EmbeddingModel model(core_notes::e5_small_source(), folder.path());
    const fs::path vault = home_.root() / "vault";
    write(vault / "a.md", "alpha");
    auto report = refresh(vault, {&model, "http://127.0.0.1:9", {}, {}});
    ASSERT_FALSE(report);
    // Only the beginning is fixed; what follows depends on how the connection failed.
    EXPECT_TRUE(report.error().starts_with("config error: loading the embedding model")) << report.error();
    const auto sent = events_->sent();
    ASSERT_FALSE(sent.empty());
    // Here done means that the download has ended, not that it went well. The error key tells the
    // two apart and carries the same text as the rejected refresh.
    EXPECT_TRUE(sent.back().payload["done"].get<bool>());
    EXPECT_EQ(sent.back().payload["error"], report.error());
}

TEST_F(Refresh, AMissingVaultIsRefusedAndItsIndexKept) {
    const fs::path vault = home_.root() / "vault";
    write(vault / "a.md", "alpha");
    // An empty model folder and no hub: nothing is embedded, the rows stay.
    (void)refresh(vault, {nullptr, "http://127.0.0.1:9", {}, {}});
    // The index file lies outside the vault, so it outlives the folder.
    fs::remove_all(vault);
    auto report = refresh(vault, {nullptr, "http://127.0.0.1:9", {}, {}});
    ASSERT_FALSE(report);
    // The message names the vault's path just as it was passed in.
    EXPECT_EQ(report.error(), vault.string() + ": the folder is missing; its index is kept.");
    auto db = core_notes::open_notes_db(vault);
    ASSERT_TRUE(db);
    // Had the missing folder been taken for an empty one, the refresh would have dropped the row
    // for a.md and the count would be 0.
    auto stmt = db->conn.prepare("SELECT count(*) FROM notes");
    ASSERT_TRUE(stmt && stmt->step().value_or(false));
    EXPECT_EQ(stmt->column_int64(0), 1);
}

TEST_F(Refresh, TwoVaultsRefreshedTogetherRunOneAfterTheOther) {
    std::vector<fs::path> vaults = {home_.root() / "one", home_.root() / "two"};
    for (const auto& v : vaults) write(v / "a.md", "# A\nno links");

    // Hold the lock as a running refresh would.
    auto held = runtime_.block_on(refresh_lock().lock());
    // Guards the list, which the two refreshes append to from the runtime's threads.
    std::mutex order_mutex;
    std::vector<std::string> order;
    std::vector<std::future<NoteAnswer>> done;
    for (const auto& v : vaults) {
        // Shared, because the coroutine still needs the promise after this turn of the loop has
        // ended.
        auto promise = std::make_shared<std::promise<NoteAnswer>>();
        done.push_back(promise->get_future());
        // The lambda captures nothing and gets everything as arguments. A coroutine copies its
        // parameters into its own frame, while captures would live in the lambda object, a
        // temporary that is gone once this statement ends.
        runtime_.spawn([](async::Runtime* runtime, std::shared_ptr<RecordingEvents> events, fs::path vault,
                          std::shared_ptr<std::promise<NoteAnswer>> p, std::mutex* m,
                          std::vector<std::string>* order) -> boost::asio::awaitable<void> {
            core_notes::SyncModel model{nullptr, "http://127.0.0.1:9", {}, {}};
            std::string path = vault.string();
            auto answer = co_await refresh_vault(*runtime, std::move(path), events, std::move(model));
            {
                // The name is recorded before the promise is fulfilled, so once both futures are
                // ready the test can read the list without the mutex.
                std::lock_guard lock(*m);
                order->push_back(vault.filename().string());
            }
            p->set_value(std::move(answer));
        }(&runtime_, events_, v, promise, &order_mutex, &order));
        // Queued in the order called.
        for (int i = 0; i < 200 && refresh_lock().waiter_count() < done.size(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The loop let each refresh reach the queue before the next was spawned, so "one" stands ahead
    // of "two" and both are held back by the lock taken above.
    EXPECT_EQ(refresh_lock().waiter_count(), 2u);
    // A short wait that must time out: the first refresh can't finish while the lock is held.
    EXPECT_EQ(done[0].wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // Lets the first waiter go on; the second gets its turn when that one is done.
    held.unlock();
    for (auto& d : done) ASSERT_EQ(d.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<std::string>{"one", "two"}));
}

// Quitting never waits on the network: a download the hub stalls is let go
// when the runtime stops. Run in a child of its own, since the abandoned
// refresh keeps the process-wide refresh lock, as it would until the app exits.
TEST_F(Refresh, QuittingWhileTheModelDownloadStallsDoesNotWaitForIt) {
    // In this style the child starts the test program anew and runs this test up to the
    // EXPECT_EXIT, so it writes a vault in its own home. A plain fork would carry over only the
    // calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path vault = home_.root() / "vault";
    write(vault / "a.md", "# A\nwaits for a model");
    EXPECT_EXIT(
        {
            testing::HttpServer hub;
            std::atomic<int> asked{0};
            hub.set_handler([&asked](const testing::RecordedRequest&) {
                // Tells the main thread that the download has really begun, so that stop() isn't
                // timed before there is anything to stall.
                ++asked;
                auto s =
                    testing::ScriptedResponse::text(200, std::string(4096, 'x'), "application/octet-stream");
                // Announces 2 to the 30th bytes, a gibibyte, but sends 4096, so the client goes on
                // waiting for the rest.
                s.declared_length = std::uint64_t{1} << 30;
                s.stall = true;
                return s;
            });
            testing::TempDir folder("trelvin-refresh-stall");
            static auto* model = new core_notes::EmbeddingModel(core_notes::e5_small_source(), folder.path());
            // _Exit runs no destructors, so the child removes its folders
            // itself: the suite's, the fixture's and this one are its own,
            // the threadsafe style making the child a fresh run of the program.
            auto end_child = [&](int code) {
                // The overloads with an error code don't throw, so a folder that can't be removed
                // doesn't change how the child ends.
                std::error_code ec;
                fs::remove_all(folder.path(), ec);
                fs::remove_all(files_->path(), ec);
                fs::remove_all(home_.root(), ec);
                // The code tells the parent what happened: 0 when stop() took under three seconds
                // and left a job behind, 1 when either failed, 2 when the hub was not asked within
                // about ten seconds.
                std::_Exit(code);
            };
            auto* rt = new async::Runtime(1, 2);
            rt->spawn([](async::Runtime* runtime, std::shared_ptr<RecordingEvents> events, std::string path,
                         std::string hub_url) -> boost::asio::awaitable<void> {
                // The lambda can name model without a capture because it is static. It is also
                // never deleted, since the abandoned job may still be using it.
                core_notes::SyncModel with{model, hub_url, {}, {}};
                (void)co_await refresh_vault(*runtime, std::move(path), events, std::move(with));
            }(rt, events_, vault.string(), hub.base_url()));
            for (int i = 0; i < 2000 && asked.load() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (asked.load() == 0) end_child(2);
            const auto from = std::chrono::steady_clock::now();
            rt->stop();
            const bool quick = std::chrono::steady_clock::now() - from < std::chrono::seconds(3);
            end_child(quick && rt->abandoned() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), ::testing::HasSubstr("a blocking job did not end"));
}

}  // namespace
}  // namespace trelvin::app::notes
