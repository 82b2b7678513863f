// A stored conversation's brief up to the prompt: the 5,000 messages of one
// conversation loaded from sessions.db on the runtime's blocking pool,
// rendered as a transcript and cut to its limit, beside the sqlite3
// command-line program reading the same rows from the same file. Goal: at
// most 2x (counter vs_sqlite3, the ratio of the sums over the iterations).
// And the kept brief of that conversation answered again on the state the
// running application assembles, its first brief made by the fake agent
// program. Goal: under 1 ms. HOME points into a scratch folder for the run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "async/runtime.hpp"
#include "error/try.hpp"
#include "paths/paths.hpp"
#include "process/output.hpp"
#include "provider/message.hpp"
#include "session/queries_async.hpp"
#include "session/store.hpp"
#include "session/transcript.hpp"
#include "sqlite/sqlite.hpp"
#include "state/app_end.hpp"
#include "state/app_state.hpp"
#include "support/app_state.hpp"
#include "tabs/oneshot_commands.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using Clock = std::chrono::steady_clock;

// Sets both how many rows fill() writes and the count prompt_chars() insists on, so the two stay
// in step when it changes.
constexpr int kMessages = 5000;

// The process id in the name keeps two runs at once apart. An empty TMPDIR counts as unset and
// gives /tmp. Only the path is made here, not the folder.
fs::path scratch_root() {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp") / fmt::format("trelvin-summarize-bench-{}", ::getpid());
}

// One conversation of kMessages messages; its id.
std::int64_t fill(session::Pool& pool) {
    std::int64_t id = 0;
    // All the inserts share one transaction, so 5,000 messages cost one commit. A failing step
    // returns early through TRY and never reaches the commit; the error is thrown after the lambda
    // ends.
    auto filled = pool.with([&](sqlite::Connection& c) -> Result<void> {
        auto tx = TRY(sqlite::Transaction::begin(c));
        TRY_VOID(c.exec("INSERT INTO sessions (title) VALUES ('long')"));
        // Read before the first message goes in, since each later insert on this connection moves
        // the last row id on to a message's row.
        id = c.last_insert_rowid();
        auto message = TRY(c.prepare("INSERT INTO messages (session_id, payload) VALUES (?, ?)"));
        for (int m = 0; m < kMessages; ++m) {
            // Even m is the user and odd m the assistant, so the conversation opens with message 0
            // from the user and ends with 4999 from the assistant.
            provider::Message msg{m % 2 ? provider::Role::Assistant : provider::Role::User,
                                  {provider::Text{fmt::format(
                                      "step {}: read the handler in src/server/handler.cpp, fix the loop "
                                      "and run the tests \u2014 {}",
                                      m, std::string(150, 'x'))}}};
            // One prepared statement serves every row; SQLite refuses new bindings on a statement
            // that has been stepped and not reset.
            message.reset();
            TRY_VOID(message.bind(1, id));
            TRY_VOID(message.bind(2, std::string_view(provider::write_message(msg))));
            TRY_VOID(message.run());
        }
        return tx.commit();
    });
    if (!filled) throw std::runtime_error(filled.error().message());
    return id;
}

struct Conversation {
    Conversation() {
        dir = scratch_root() / "store";
        auto opened = session::open_session_store(dir);
        if (!opened) throw std::runtime_error(opened.error().message());
        store = *opened;
        id = fill(*store.pool);
        file = dir / "sessions.db";
    }
    ~Conversation() {
        // Lets go of the store before its folder is deleted. The error code overload below keeps a
        // failed removal from throwing out of the destructor.
        store = {};
        std::error_code ec;
        fs::remove_all(scratch_root(), ec);
    }
    fs::path dir, file;
    session::SessionStore store;
    std::int64_t id = 0;
};

// Loads, renders and cuts, then gives the size of the result. 0 stands for failure: a load error
// or any count other than kMessages, so a short read can't pass as a fast one.
boost::asio::awaitable<std::size_t> prompt_chars(async::Runtime& rt, std::shared_ptr<session::Pool> pool,
                                                 std::int64_t id) {
    auto messages = co_await session::load_messages(rt, std::move(pool), id);
    if (!messages || messages->size() != kMessages) co_return 0;
    co_return app::tabs::brief_transcript(session::transcript_text(*messages)).size();
}

void BM_BriefPrompt5000Messages(benchmark::State& state) {
    // Static, so the store is filled once and outside the timed part, however often the library
    // calls this function, and is removed at exit.
    static Conversation conversation;
    if (!fs::exists(conversation.file)) {
        state.SkipWithError("no sessions.db where expected");
        return;
    }
    async::Runtime rt;
    double ours = 0, theirs = 0;
    const std::string query =
        fmt::format("SELECT payload FROM messages WHERE session_id = {} ORDER BY id", conversation.id);
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::size_t chars = rt.block_on(prompt_chars(rt, conversation.store.pool, conversation.id));
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (chars == 0) state.SkipWithError("no prompt");
        // Only our own time is reported for the iteration; the sqlite3 run that follows goes into
        // the counter alone.
        state.SetIterationTime(took);
        ours += took;

        process::Command cmd{.program = "sqlite3",
                             .args = {conversation.file.string(), query},
                             .env = process::Environment::current()};
        // This span covers starting the process and collecting all its output, not just the query.
        const auto plain = Clock::now();
        auto out = process::output(std::move(cmd));
        theirs += std::chrono::duration<double>(Clock::now() - plain).count();
        if (!out || !out->status.success() || out->out.bytes.empty()) state.SkipWithError("sqlite3 failed");
    }
    // A ratio of sums, so long iterations weigh more: 30 and 10 ms against 10 and 20 ms give 40/30
    // = 1.33, where the mean of the two ratios would be 1.75.
    state.counters["vs_sqlite3"] = theirs > 0 ? ours / theirs : 0;
}

void BM_KeptBrief5000Messages(benchmark::State& state) {
    const fs::path root = scratch_root() / "app";
    fs::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    const fs::path scenario = root / "scenario.txt";
    // The agent's whole answer is the text "A brief.", which the checks below compare with. The
    // temporary stream closes at the end of the statement, so the file is complete before an agent
    // reads it.
    std::ofstream(scenario)
        << "on session/prompt\n  update {\"sessionUpdate\":\"agent_message_chunk\",\"content\":"
           "{\"type\":\"text\",\"text\":\"A brief.\"}}\n  reply {}\n";
    // Asked for only after HOME and the XDG variables point into the scratch folder.
    fs::create_directories(paths::config_dir());
    // The fake agent is looked for beside this benchmark's own executable, whatever the working
    // directory. The table name "fake" must match the agent name passed to summarize_chat().
    std::ofstream(paths::config_dir() / "config.toml")
        << "[acp.fake]\ncommand = \""
        << (fs::read_symlink("/proc/self/exe").parent_path() / "fake_agent").string()
        << "\"\nargs = [\"--scenario\", \"" << scenario.string() << "\"]\n";
    // Declared before the state, which is started with a pointer to it, so it is destroyed after
    // this function's hold on the state.
    async::Runtime rt;
    auto app_state = bench::start_bench_state(rt, state);
    if (!app_state) return;
    if (!app_state->sessions->store) {
        state.SkipWithError("the state did not start with its store");
        return;
    }
    app_state->tabs->spawn_options.echo_stderr = false;
    const std::int64_t id = fill(*app_state->sessions->store->pool);
    // Made outside the loop, so the agent's start and answer are not in the measured time.
    auto first = rt.block_on(app::tabs::summarize_chat(*app_state->tabs, id, "fake"));
    if (!first || *first != "A brief.") state.SkipWithError("no first brief");
    for (auto _ : state) {
        auto kept = rt.block_on(app::tabs::summarize_chat(*app_state->tabs, id, "fake"));
        if (!kept || *kept != "A brief.") state.SkipWithError("no kept brief");
    }
    // Ends the application while its runtime and folders still exist. Only the "app" folder is
    // removed afterwards, leaving the other benchmark's "store" alone.
    rt.block_on(app::state::end_app(*app_state));
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace

// Wall time is used because block_on() waits for work that may run on other threads, which the
// calling thread's CPU time would miss.
BENCHMARK(BM_KeptBrief5000Messages)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);
BENCHMARK(BM_BriefPrompt5000Messages)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

BENCHMARK_MAIN();
