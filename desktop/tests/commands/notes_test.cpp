// The note rows as a notes window calls them, on the state the running
// application builds; the window's folder dialog answered by a stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipc/dispatcher.hpp"
#include "notes/notes_db.hpp"
#include "paths/paths.hpp"
#include "platform/dialogs.hpp"
#include "support/app_commands.hpp"
#include "support/stand_in_dialogs.hpp"
#include "testing/http_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"
#include "testing/stand_in_model.hpp"
#include "testing/temp_dir.hpp"
#include "util/fs.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using testing::shown;
using testing::slurp;

// Calls the note commands on a vault folder under the test's home and compares the text of each
// answer, then checks files, recorded requests or events. The fixture only names the vault: some
// tests create the folder, others leave that to the first write. Where a command talks to a
// server, a loopback address is passed in its arguments or through TRELVIN_MODEL_HUB. Events are
// collected apart from answers, so a test that needs them waits for them or compares with an
// earlier count.
class NoteRows : public testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        app_.state().manage(std::shared_ptr<DialogService>(dialogs_));
        ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(""));
        vault_ = (home_.root() / "vault").string();
    }
    std::shared_ptr<testing::StandInDialogs> dialogs_ = std::make_shared<testing::StandInDialogs>();
    std::string vault_;
};

TEST_F(NoteRows, PickingTheVault) {
    // The folder does not exist yet; the picked path comes back as it is.
    dialogs_->next = FileAnswer{vault_};
    EXPECT_EQ(shown(run("notes_pick_vault", ordered_json::object())), ordered_json(vault_).dump());
    EXPECT_TRUE(dialogs_->last.directory);
    // No folder chosen is a normal outcome and gives null, whereas a dialog without any answer,
    // tried next, is an error.
    dialogs_->next = FileAnswer{};
    EXPECT_EQ(shown(run("notes_pick_vault", ordered_json::object())), "null");
    dialogs_->next.reset();
    EXPECT_EQ(shown(run("notes_pick_vault", ordered_json::object())),
              "error: the folder dialog closed unexpectedly");
}

TEST_F(NoteRows, AVaultWrittenReadListedAndLinked) {
    // Neither the vault nor Projects exists, so the write has to make both.
    EXPECT_EQ(
        shown(run("notes_write", {{"vault", vault_}, {"path", "Projects/plan.md"}, {"content", "See foo."}})),
        "null");
    EXPECT_EQ(shown(run("notes_read", {{"vault", vault_}, {"path", "Projects/plan.md"}})), R"("See foo.")");
    // The note says "foo" and the title is "Foo", so true means the mention was found in spite of
    // its case.
    EXPECT_EQ(
        shown(run("notes_link_mention", {{"vault", vault_}, {"path", "Projects/plan.md"}, {"title", "Foo"}})),
        "true");
    // Renaming a folder takes its notes along, as the list below shows.
    EXPECT_EQ(shown(run("notes_rename", {{"vault", vault_}, {"from", "Projects"}, {"to", "Done"}})), "null");
    // A folder comes before what is in it, and depth counts from 0 at the top of the vault.
    EXPECT_EQ(shown(run("notes_list", {{"vault", vault_}})),
              R"([{"path":"Done","name":"Done","is_dir":true,"depth":0},)"
              R"({"path":"Done/plan.md","name":"plan.md","is_dir":false,"depth":1}])");
    EXPECT_EQ(shown(run("notes_delete", {{"vault", vault_}, {"path", "Done/plan.md"}})), "null");
    // Refused for the kind of file, even with nothing to write.
    EXPECT_EQ(shown(run("notes_write", {{"vault", vault_}, {"path", "scan.pdf"}, {"content", ""}})),
              "error: scan.pdf: read here, not written");
}

TEST_F(NoteRows, FiftyAppendsAtOnceGiveFiftyLines) {
    // Unlike run, send does not wait, so all fifty calls are under way before the first answer is
    // read. An append that read the file and wrote it back without a lock would lose lines here.
    std::vector<int> calls;
    for (int i = 0; i < 50; ++i)
        calls.push_back(
            send("notes_append", {{"vault", vault_}, {"path", "log.md"}, {"line", std::to_string(i)}}));
    for (int call : calls) EXPECT_EQ(shown(answer(call)), "null");
    const auto text = slurp(fs::path(vault_) / "log.md");
    // The newlines on both sides keep 1 from being found inside 10 or 21. Even the first line of
    // the new file must therefore follow a newline. The order of the lines is left open, since the
    // calls run at once.
    for (int i = 0; i < 50; ++i)
        EXPECT_NE(text.find("\n" + std::to_string(i) + "\n"), std::string::npos) << i;
}

TEST_F(NoteRows, TheIndexPathOfAVaultIsMadeAndAnswered) {
    // Worked out by the notes code itself, so the command must agree with it; the check on the
    // parent folder fixes where it lies. The vault folder is not created here and is not needed
    // for the path.
    const fs::path file = trelvin::notes::notes_db_file(vault_);
    EXPECT_EQ(shown(run("notes_db_path", {{"vault", vault_}})), ordered_json(file.string()).dump());
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(file.parent_path(), paths::data_dir() / "notes");
    EXPECT_FALSE(run("notes_db_path", ordered_json::object()));
}

TEST_F(NoteRows, WindowPreferencesAnswerNullOnlyToAWindow) {
    for (const char* command : {"play_animations", "set_magnification"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(shown(run(command, {{"on", true}})), "null");
        EXPECT_EQ(shown(run(command, {{"on", false}})), "null");
        // A missing key is reported by the argument layer, with the key and command named.
        EXPECT_EQ(shown(run(command, ordered_json::object())), "error: invalid args `on` for command `" +
                                                                   std::string(command) + "`: command " +
                                                                   command + " missing required key on");
        // Text is not converted to a boolean.
        EXPECT_FALSE(run(command, {{"on", "yes"}}));
        // An empty label stands for a caller that is no window. The arguments are valid here, so
        // the error can only be about the caller.
        EXPECT_EQ(shown(run(command, {{"on", true}}, "")), "error: current webview is not a WebviewWindow");
    }
}

// Links and the graph as the window asks: optional keys absent or null,
// counts the argument layer refuses, and a fresh vault's links beginning
// the model's download (here from a hub that is down, so it fails at once).
TEST_F(NoteRows, LinksAndTheGraphOfAVault) {
    // Set before the first refresh, which already tries to fetch the model.
    testing::ScopedEnv env("TRELVIN_MODEL_HUB", "http://127.0.0.1:9");
    fs::create_directories(vault_);
    // The three notes cover the cases: a.md has a heading, a link to an existing note and one to a
    // note that is not there; b.md names Alpha in plain text; c.md is connected to nothing.
    ASSERT_TRUE(util::write_atomic_with_mode(fs::path(vault_) / "a.md", "# Alpha\n[[b]] [[Nowhere]]", 0644));
    ASSERT_TRUE(util::write_atomic_with_mode(fs::path(vault_) / "b.md", "alpha, unlinked", 0644));
    ASSERT_TRUE(util::write_atomic_with_mode(fs::path(vault_) / "c.md", "x", 0644));
    // The refresh stores the notes and fails to fetch the model.
    (void)run("notes_refresh", {{"vault", vault_}});
    // The refresh may already have sent events of its own, so later checks look for growth beyond
    // this count.
    const std::size_t before = events("notes-model").size();

    // The link [[b]] is resolved to b.md, while Nowhere, which has no note, keeps its written
    // name. b.md is listed under mentions and not under back, because its "alpha" is not a link.
    // Nothing is similar, as the notes have no embeddings.
    EXPECT_EQ(shown(run("notes_links", {{"vault", vault_}, {"path", "a.md"}})),
              R"({"out":["Nowhere","b.md"],"back":[],"similar":[],"mentions":["b.md"]})");
    // Waits at most 200 times 20 ms, about four seconds, for the download started by notes_links
    // to report.
    for (int i = 0; i < 200 && events("notes-model").size() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto fetch = events("notes-model");
    ASSERT_GT(fetch.size(), before);
    // A failed download also ends with done set; only error tells it from a finished one.
    EXPECT_EQ(fetch.back()["done"], true);
    EXPECT_NE(fetch.back()["error"], nullptr);

    // The link to Nowhere gives neither a node nor an edge, since no such note exists.
    const std::string whole = R"({"nodes":[{"path":"a.md","title":"Alpha"},{"path":"b.md","title":"b"},)"
                              R"({"path":"c.md","title":"c"}],)"
                              R"("edges":[{"a":"a.md","b":"b.md","kind":"link","w":1.0}]})";
    const std::string pair = R"({"nodes":[{"path":"a.md","title":"Alpha"},{"path":"b.md","title":"b"}],)"
                             R"("edges":[{"a":"a.md","b":"b.md","kind":"link","w":1.0}]})";
    // Without a center, absent or null, the whole graph comes back and hops changes nothing.
    // Around b.md, absent and null hops give the same result, and a.md is reached although the
    // link points from a to b. Zero hops leaves the center alone, and an unknown center gives an
    // empty graph, not an error, however large hops is.
    const std::vector<std::pair<ordered_json, std::string>> cases = {
        {{{"vault", vault_}}, whole},
        {{{"vault", vault_}, {"center", nullptr}, {"hops", 5}}, whole},
        {{{"vault", vault_}, {"center", "b.md"}}, pair},
        {{{"vault", vault_}, {"center", "b.md"}, {"hops", nullptr}}, pair},
        {{{"vault", vault_}, {"center", "c.md"}, {"hops", 0}},
         R"({"nodes":[{"path":"c.md","title":"c"}],"edges":[]})"},
        {{{"vault", vault_}, {"center", "gone.md"}, {"hops", 1000000}}, R"({"nodes":[],"edges":[]})"},
    };
    for (const auto& [args, want] : cases) EXPECT_EQ(shown(run("notes_graph", args)), want) << args.dump();
    // A negative count, a fraction, a center that is not text and a missing vault are each refused
    // as arguments, before any graph is built.
    for (const ordered_json& args :
         {ordered_json{{"vault", vault_}, {"hops", -1}}, ordered_json{{"vault", vault_}, {"hops", 1.5}},
          ordered_json{{"vault", vault_}, {"center", 3}}, ordered_json{{"center", "a.md"}}})
        EXPECT_TRUE(shown(run("notes_graph", args)).starts_with("error: invalid args `")) << args.dump();
    EXPECT_TRUE(shown(run("notes_links", {{"vault", vault_}})).starts_with("error: invalid args `path`"));
}

TEST_F(NoteRows, TheModelsOfALocalOllamaServer) {
    testing::HttpServer ollama;
    // The second model has no size, so only the name may be required.
    ollama.push(testing::ScriptedResponse::json(
        200, R"({"models":[{"name":"qwen3:8b","size":1},{"name":"gemma3"}]})"));
    // The slash added to the address must not be doubled: the server has to see /api/tags, not
    // //api/tags.
    EXPECT_EQ(shown(run("ollama_models", {{"baseUrl", ollama.base_url() + "/"}})),
              R"(["qwen3:8b","gemma3"])");
    ASSERT_EQ(ollama.requests().size(), 1u);
    EXPECT_EQ(ollama.requests()[0].target, "/api/tags");
    EXPECT_TRUE(
        shown(run("ollama_models", ordered_json::object())).starts_with("error: invalid args `baseUrl`"));
}

TEST_F(NoteRows, TheCompanionAnswersNullAndSendsItsEvents) {
    testing::HttpServer ollama;
    // Only /v1/messages gets the stream, one piece of text and then the stop; other targets get an
    // empty object.
    ollama.set_handler([](const testing::RecordedRequest& r) {
        if (r.target != "/v1/messages") return testing::ScriptedResponse::json(200, "{}");
        return testing::ScriptedResponse::events(
            {"data: "
             "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"-"
             "\"}}\n\n",
             "data: {\"type\":\"message_stop\"}\n\n"});
    });
    ordered_json ask = {
        {"id", 7},     {"model", "m"},     {"vault", vault_},    {"path", "a.md"},
        {"text", "t"}, {"paragraph", "p"}, {"source", "ollama"}, {"base_url", ollama.base_url()}};
    EXPECT_EQ(shown(run("notes_companion", {{"ask", ask}})), "null");
    // The events reach the window apart from the answer.
    for (int i = 0; i < 200 && events("notes-companion").size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto got = events("notes-companion");
    // Fatal, because front and back below need at least one event.
    ASSERT_FALSE(got.empty());
    // The text comes as an event with done false, and the end as a separate one with a null delta.
    // Both carry the id of the question, which tells the window what they belong to.
    EXPECT_EQ(got.front().dump(), R"({"id":7,"delta":"-","done":false,"error":null})");
    EXPECT_EQ(got.back().dump(), R"({"id":7,"delta":null,"done":true,"error":null})");
    // An unknown source and a negative id are each put into an otherwise valid question, so the
    // refusal comes from that one field.
    ask["source"] = "openai";
    EXPECT_TRUE(shown(run("notes_companion", {{"ask", ask}})).starts_with("error: invalid args `ask`"));
    ask["source"] = "ollama";
    ask["id"] = -1;
    EXPECT_TRUE(shown(run("notes_companion", {{"ask", ask}})).starts_with("error: invalid args `ask`"));
    // Neither refused question sent an event or reached the server: the two requests are those of
    // the first one.
    EXPECT_EQ(events("notes-companion").size(), got.size());
    EXPECT_EQ(ollama.requests().size(), 2u);
    // The next request goes over the connection the first one left.
    ask["id"] = 8;
    EXPECT_EQ(shown(run("notes_companion", {{"ask", ask}})), "null");
    const auto requests = ollama.requests();
    ASSERT_EQ(requests.size(), 4u);
    // One connection number for all four requests, so the first answer was read to its end and its
    // connection could be used again.
    for (const auto& r : requests) EXPECT_EQ(r.connection, 1u) << r.target;
}

// The process-wide model, fetched from a loopback hub at the first refresh
// that has notes to embed: the only test here that loads it.
TEST_F(NoteRows, ARefreshFetchesTheModelEmbedsAndTheIndexIsSearched) {
    testing::TempDir files("trelvin-hub-files");
    auto placed = testing::place_stand_in_model_files(files.path());
    ASSERT_TRUE(placed) << placed.error().message();
    testing::HttpServer hub;
    // The root path is copied into the handler. It serves a target by cutting off the prefix and
    // reading the rest below root, so the prefix followed by x answers with root/x; other targets
    // and missing files get 404.
    hub.set_handler([root = files.path()](const testing::RecordedRequest& r) {
        const std::string prefix = "/intfloat/multilingual-e5-small/resolve/main/";
        if (!r.target.starts_with(prefix)) return testing::ScriptedResponse::text(404, "no such file");
        auto body = util::read_file(root / r.target.substr(prefix.size()));
        if (!body) return testing::ScriptedResponse::text(404, "no such file");
        return testing::ScriptedResponse::text(200, *body, "application/octet-stream");
    });
    // Declared after hub, so the variable is restored before the server it names is destroyed.
    testing::ScopedEnv env("TRELVIN_MODEL_HUB", hub.base_url());
    fs::create_directories(vault_);
    ASSERT_TRUE(
        util::write_atomic_with_mode(fs::path(vault_) / "Plan.md", "# Plan\nbuy \"kiwi\" [[Ideas]]", 0644));

    // One refresh does it all: it stores the note, fetches the model and embeds, leaving nothing
    // pending.
    EXPECT_EQ(shown(run("notes_refresh", {{"vault", vault_}})),
              R"({"notes":1,"embedded":1,"pending":0,"model_ready":true})");
    const auto progress = events("notes-model");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back()["done"], true);
    EXPECT_EQ(progress.back()["error"], nullptr);
    // A quote inside the query must not upset the search: the answer is an empty list, not an
    // error.
    EXPECT_EQ(shown(run("notes_search", {{"vault", vault_}, {"query", "KIWI\"s"}})), "[]");
    // The words are found in another order than in the note, where kiwi also stands in quotes.
    EXPECT_EQ(shown(run("notes_search", {{"vault", vault_}, {"query", "kiwi buy"}})),
              R"([{"path":"Plan.md","snippet":"# Plan\nbuy \"kiwi\" [[Ideas]]"}])");
    EXPECT_EQ(shown(run("notes_search", {{"vault", vault_}, {"query", ""}})), "[]");

    // With the folder gone, a refresh must not take the vault for an empty one and clear its
    // index.
    fs::remove_all(vault_);
    EXPECT_EQ(shown(run("notes_refresh", {{"vault", vault_}})),
              "error: " + vault_ + ": the folder is missing; its index is kept.");
    EXPECT_FALSE(run("notes_search", {{"vault", vault_}}));
}

}  // namespace
}  // namespace trelvin::desktop
