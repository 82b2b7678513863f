// An agent's run_query of 500 rows from a table of 200,000 on PostgreSQL,
// beside the same statement on an open libpq session (what psql sends in
// an open session; x_session, the ratio of the medians), its parts timed
// in the same iterations:
// - hop_ms: SELECT 1 through the connection handle (the pool hop and the
//   read-only transaction around it);
// - rows_ms: the 500 rows through the handle;
// - runner_ms: the 500 rows through the statement runner (classification
//   and the catalog question);
// - wrapped_ms: the same on the handle as the tool wraps it (the tab's
//   turn and share, and the race with the call's cancel);
// - the call less runner_ms is the tool's wrappers and its text.
// Kept: the catalog's answer is fresh. Expired: it is asked again before
// every call (as 3 s after the last read, or after a write), and answers
// with its stamp alone; catalog_ms is that question timed alone.
// The editor's run_sql of the same statement on the state the running
// application assembles, beside the session likewise, with encode_ms the
// rows made into the text the page is sent, as the window's transport
// writes it (the IPC itself is not in it); body_text_ms the two together.
// Back to back the catalog's answer is fresh; Expired, it is no longer
// (as 3 s after the last read) before every run.
// The editor's SELECT 1 while two tabs each hold two pg_sleep calls through
// run_query on the same connection (goal: p99 under 100 ms): the agents'
// share of the pool leaves the person's statements a connection.
// PostgreSQL comes from TRELVIN_TEST_PG_* (scripts/test sets them).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libpq-fe.h>
#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/toolset.hpp"
#include "cancel/cancel.hpp"
#include "db/connection.hpp"
#include "db/function_catalog.hpp"
#include "db/runner.hpp"
#include "db/tab_turns.hpp"
#include "files/folder.hpp"
#include "json/writer.hpp"
#include "json/written.hpp"
#include "paths/paths.hpp"
#include "sql_workspace/connections.hpp"
#include "sql_workspace/run_sql.hpp"
#include "state/app_state.hpp"
#include "support/app_state.hpp"
#include "support/pg_scratch.hpp"
#include "tools/db_tools.hpp"

namespace {

using namespace trelvin;

constexpr const char* kRead = "SELECT id, name, score FROM big ORDER BY id LIMIT 500";

bench::PgScratch* scratch() {
    static std::unique_ptr<bench::PgScratch> pg = bench::PgScratch::make(
        fmt::format("trelvin_bench_run_query_{}", ::getpid()),
        {fmt::format("CREATE TABLE big AS SELECT g AS id, md5(g::text) AS name, g % 1000 AS score "
                     "FROM generate_series(1, {}) g",
                     bench::scaled(200'000)),
         "ALTER TABLE big ADD PRIMARY KEY (id)", "ANALYZE big"});
    return pg.get();
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> xs) {
    if (xs.empty()) return 0;
    std::nth_element(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(xs.size() / 2), xs.end());
    return xs[xs.size() / 2];
}

struct Session {
    PGconn* conn = nullptr;
    ~Session() {
        if (conn) PQfinish(conn);
    }
    bool read(const char* sql, int rows) const {
        PGresult* r = PQexec(conn, sql);
        const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == rows;
        PQclear(r);
        return ok;
    }
};

struct Setup {
    Session session;
    std::shared_ptr<db::ConnectionTable> table = std::make_shared<db::ConnectionTable>();
    db::Connection conn;
    std::shared_ptr<tools::AgentTool> tool;
};

std::unique_ptr<Setup> make_setup(bench::PgScratch& pg) {
    auto s = std::make_unique<Setup>();
    const auto& c = pg.config();
    const std::string port = std::to_string(c.port.value_or(5432));
    s->session.conn = PQsetdbLogin(c.host->c_str(), port.c_str(), nullptr, nullptr, c.database.c_str(),
                                   c.user->c_str(), pg.password().c_str());
    if (PQstatus(s->session.conn) != CONNECTION_OK) return nullptr;
    db::ConnectionEnv env;
    env.secrets = std::make_shared<bench::OnePassword>(pg.password());
    s->conn = db::new_connection_handle(bench::runtime(), "pg", "pg", c, env);
    (*s->table)["pg"] = s->conn;
    s->tool = tools::make_run_query_tool(sql::Policy{}, s->table, std::make_shared<db::DenyAllGate>(),
                                         nullptr, nullptr);
    return s;
}

void run_query_beside_session(benchmark::State& state, bool expired) {
    auto* pg = scratch();
    if (!pg) {
        state.SkipWithError(bench::kPgMissing);
        return;
    }
    auto s = make_setup(*pg);
    if (!s) {
        state.SkipWithError("no libpq session");
        return;
    }
    auto& rt = bench::runtime();
    db::GuardedDatabase guarded{sql::Policy{}, "pg", s->conn.handle};
    db::DenyAllGate deny;
    auto& catalog = s->conn.handle->function_catalog();
    const json::ordered_json args{{"connection", "pg"}, {"sql", kRead}};
    calls::CallContext context{"tab", "tab", "", calls::Origin::Agent, std::make_shared<CancelToken>()};
    auto call = [&] {
        auto out = rt.block_on(s->tool->call(args, context));
        return !out.is_error && out.text.find("(500 rows") != std::string::npos;
    };
    // The answers agree, and the pool holds an open connection.
    if (!call() || !s->session.read(kRead, 500)) {
        state.SkipWithError("the read failed");
        return;
    }
    std::vector<double> ours, session, hop, rows, runner, asked, wrapped;
    db::GuardedDatabase as_tool{
        sql::Policy{}, "pg",
        db::stopped_by(db::with_tab_turns(s->conn.handle, "tab"), std::make_shared<CancelToken>())};
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        if (!s->session.read(kRead, 500)) break;
        session.push_back(ms_since(t));
        t = std::chrono::steady_clock::now();
        if (!rt.block_on(s->conn.handle->query("SELECT 1", 1))) break;
        hop.push_back(ms_since(t));
        t = std::chrono::steady_clock::now();
        if (!rt.block_on(s->conn.handle->query(kRead, 500))) break;
        rows.push_back(ms_since(t));
        if (expired) {
            catalog.changed();
            t = std::chrono::steady_clock::now();
            if (!rt.block_on(catalog.current(*s->conn.handle))) break;
            asked.push_back(ms_since(t));
            catalog.changed();
        }
        t = std::chrono::steady_clock::now();
        if (!rt.block_on(db::run_statement(guarded, kRead, deny, db::RunOptions{}))) break;
        runner.push_back(ms_since(t));
        t = std::chrono::steady_clock::now();
        if (!rt.block_on(db::run_statement(as_tool, kRead, deny, db::RunOptions{}))) break;
        wrapped.push_back(ms_since(t));
        if (expired) catalog.changed();
        t = std::chrono::steady_clock::now();
        if (!call()) break;
        const double spent = ms_since(t);
        ours.push_back(spent);
        state.SetIterationTime(spent / 1000.0);
    }
    if (ours.size() != state.iterations()) {
        state.SkipWithError("a read failed");
        return;
    }
    state.counters["session_ms"] = median(session);
    state.counters["hop_ms"] = median(hop);
    state.counters["rows_ms"] = median(rows);
    state.counters["runner_ms"] = median(runner);
    state.counters["wrapped_ms"] = median(wrapped);
    if (expired) state.counters["catalog_ms"] = median(asked);
    state.counters["x_session"] = median(ours) / median(session);
}

void BM_RunQuery500Kept(benchmark::State& state) { run_query_beside_session(state, false); }
void BM_RunQuery500Expired(benchmark::State& state) { run_query_beside_session(state, true); }

BENCHMARK(BM_RunQuery500Kept)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunQuery500Expired)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// The app's state with the scratch database configured as "pg", HOME in a
// scratch folder.
struct EditorState {
    std::filesystem::path root;
    std::unique_ptr<async::Runtime> rt;
    std::shared_ptr<app::state::AppState> state;
    std::string error;

    explicit EditorState(bench::PgScratch& pg) {
        const char* tmp = std::getenv("TMPDIR");
        root = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
               fmt::format("trelvin-run-query-bench-{}", ::getpid());
        std::filesystem::create_directories(root);
        ::setenv("HOME", root.c_str(), 1);
        std::filesystem::create_directories(paths::config_dir());
        std::ofstream(paths::config_dir() / "config.toml") << fmt::format(
            "[connections.pg]\ndriver = \"postgres\"\nhost = \"{}\"\nport = {}\nuser = \"{}\"\n"
            "database = \"{}\"\n",
            *pg.config().host, *pg.config().port, *pg.config().user, pg.config().database);
        rt = std::make_unique<async::Runtime>();
        auto started = bench::start_bench_state(*rt, {.secrets = {{"pg", pg.password()}}});
        if (!started) {
            error = std::move(started.error());
            return;
        }
        state = *started;
    }
    ~EditorState() {
        state.reset();
        if (rt) rt->stop();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

void editor_run_sql(benchmark::State& state, bool expired) {
    auto* pg = scratch();
    if (!pg) {
        state.SkipWithError(bench::kPgMissing);
        return;
    }
    auto s = make_setup(*pg);
    EditorState e(*pg);
    if (!s || !e.state) {
        state.SkipWithError(s ? e.error.c_str() : "no libpq session");
        return;
    }
    auto run = [&]() -> std::optional<json::ordered_json> {
        auto r = e.rt->block_on(app::sql_workspace::run_sql(*e.state->sql, "pg", kRead));
        if (!r) return std::nullopt;
        return std::move(*r);
    };
    auto first = run();
    if (first) first = json::expand_written(std::move(*first));
    if (!first || (*first)["rows"].size() != 500 || !s->session.read(kRead, 500)) {
        state.SkipWithError("the read failed");
        return;
    }
    if (expired) {
        auto handle = e.rt->block_on(app::sql_workspace::find_connection_handle(*e.state->sql, "pg"));
        if (!handle) {
            state.SkipWithError(handle.error().c_str());
            return;
        }
        handle->handle->function_catalog().set_max_age(std::chrono::steady_clock::duration::zero());
    }
    std::vector<double> ours, session, encode, body_text, find, policy_step, runner, to_json;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        if (!s->session.read(kRead, 500)) break;
        session.push_back(ms_since(t));
        t = std::chrono::steady_clock::now();
        auto answer = run();
        if (!answer) break;
        const double spent = ms_since(t);
        ours.push_back(spent);
        state.SetIterationTime(spent / 1000.0);
        t = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(json::write_compact(*answer));
        encode.push_back(ms_since(t));
        body_text.push_back(spent + encode.back());
        // run_sql's steps one by one.
        auto& st = *e.state;
        t = std::chrono::steady_clock::now();
        auto handle = e.rt->block_on(app::sql_workspace::find_connection_handle(*st.sql, "pg"));
        if (!handle) break;
        find.push_back(ms_since(t));
        t = std::chrono::steady_clock::now();
        auto folder = e.rt->block_on(app::files::active_tab_folder(*st.sessions));
        auto config = e.rt->block_on(st.config->current());
        // As run_sql: on the blocking pool only when there is a folder's file to read.
        auto combine = [config, folder] { return app::bridge::effective_db_policy(config->policy, folder); };
        auto policy = folder ? e.rt->block_on(st.runtime->run_blocking(combine)) : combine();
        if (!policy) break;
        policy_step.push_back(ms_since(t));
        db::GuardedDatabase guarded{std::move(*policy), "pg", handle->handle};
        db::DenyAllGate deny;
        db::RunOptions options;
        options.limit = app::sql_workspace::kEditorRowCap;
        t = std::chrono::steady_clock::now();
        auto ran = e.rt->block_on(db::run_statement(guarded, kRead, deny, std::move(options)));
        if (!ran) break;
        runner.push_back(ms_since(t));
        t = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(app::sql_workspace::query_result_answer(std::move(*ran)));
        to_json.push_back(ms_since(t));
    }
    if (ours.size() != state.iterations()) {
        state.SkipWithError("a read failed");
        return;
    }
    state.counters["session_ms"] = median(session);
    state.counters["dump_ms"] = median(encode);
    state.counters["body_text_ms"] = median(body_text);
    state.counters["x_session_text"] = median(body_text) / median(session);
    state.counters["find_ms"] = median(find);
    state.counters["policy_ms"] = median(policy_step);
    state.counters["runner_ms"] = median(runner);
    state.counters["json_ms"] = median(to_json);
    state.counters["x_session"] = median(ours) / median(session);
}

void BM_EditorRunSql500(benchmark::State& state) { editor_run_sql(state, false); }
void BM_EditorRunSql500Expired(benchmark::State& state) { editor_run_sql(state, true); }

BENCHMARK(BM_EditorRunSql500)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorRunSql500Expired)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// Sleeps the server runs in the scratch database, counted from the libpq session.
int sleeping(const Session& session) {
    PGresult* r = PQexec(session.conn,
                         "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep' "
                         "AND datname = current_database()");
    const int n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    return n;
}

void BM_EditorSelect1BesideTwoTabsSleeping(benchmark::State& state) {
    auto* pg = scratch();
    if (!pg) {
        state.SkipWithError(bench::kPgMissing);
        return;
    }
    auto s = make_setup(*pg);
    EditorState e(*pg);
    if (!s || !e.state) {
        state.SkipWithError(s ? e.error.c_str() : "no libpq session");
        return;
    }
    // The agents' tool on the handle the editor uses, as a tab's tool set has it.
    auto handle = e.rt->block_on(app::sql_workspace::find_connection_handle(*e.state->sql, "pg"));
    if (!handle) {
        state.SkipWithError(handle.error().c_str());
        return;
    }
    auto table = std::make_shared<db::ConnectionTable>();
    (*table)["pg"] = *handle;
    auto tool = tools::make_run_query_tool(sql::Policy{}, table, std::make_shared<db::DenyAllGate>(), nullptr,
                                           nullptr);
    auto cancel = std::make_shared<CancelToken>();
    std::vector<std::future<tools::ToolOutput>> sleeps;
    for (const char* tab : {"a", "a", "b", "b"}) {
        calls::CallContext context{tab, tab, "", calls::Origin::Agent, cancel};
        json::ordered_json args{{"connection", "pg"}, {"sql", "SELECT pg_sleep(60)"}};
        sleeps.push_back(boost::asio::co_spawn(e.rt->make_strand(), tool->call(std::move(args), context),
                                               boost::asio::use_future));
    }
    for (int i = 0; i < 500 && sleeping(s->session) != 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool held = sleeping(s->session) == 3;
    std::vector<double> times;
    for (auto _ : state) {
        if (!held) break;
        const auto t = std::chrono::steady_clock::now();
        auto r = e.rt->block_on(app::sql_workspace::run_sql(*e.state->sql, "pg", "SELECT 1"));
        if (!r || json::expand_written(std::move(*r))["rows"] != json::ordered_json::parse(R"([["1"]])"))
            break;
        times.push_back(ms_since(t));
        state.SetIterationTime(times.back() / 1000.0);
    }
    const bool still_held = sleeping(s->session) == 3;
    cancel->cancel();
    for (auto& sleep : sleeps) sleep.wait();
    if (!held || !still_held || times.size() != static_cast<std::size_t>(state.iterations())) {
        state.SkipWithError("the sleeps did not hold three connections, or the statement failed");
        return;
    }
    std::sort(times.begin(), times.end());
    state.counters["p50_ms"] = times[times.size() / 2];
    state.counters["p99_ms"] = times[times.size() * 99 / 100];
    state.counters["max_ms"] = times.back();
}

BENCHMARK(BM_EditorSelect1BesideTwoTabsSleeping)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
