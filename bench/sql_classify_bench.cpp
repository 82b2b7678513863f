// Classifying a 1 MB script of mixed statements: lexing, statement
// splitting and the kind of each statement, in bytes per second.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "sql/parser.hpp"
#include "sql/statement_kind.hpp"

namespace {

using trelvin::sql::Driver;

// Builds a script of at least the given size by cycling through statement templates, and the
// benchmark splits and classifies it once per iteration for each driver. Seven templates are
// shared and one more uses the driver's own quoting, with semicolons or comment marks placed where
// a naive splitter would go wrong. The loop counter both picks the template and replaces each {n}:
// with eight templates, n = 8 gives the first one again with id = 8.
std::string make_script(Driver driver, std::size_t bytes) {
    std::vector<std::string> pieces = {
        "SELECT id, name, created_at FROM users WHERE id = {n} AND name <> 'it''s' ORDER BY id LIMIT 10;\n",
        "UPDATE orders SET status = 'shipped', note = NULL WHERE id = {n};\n",
        "DELETE FROM sessions WHERE expires_at < {n} /* stale */;\n",
        "INSERT INTO events (kind, payload) VALUES ('click', '{\"x\": {n}}'); -- tracking\n",
        "WITH recent AS (SELECT * FROM orders WHERE id > {n}) SELECT count(*) FROM recent;\n",
        "EXPLAIN SELECT * FROM t{n} JOIN u ON t{n}.id = u.id;\n",
        "CREATE INDEX IF NOT EXISTS idx_{n} ON items (name, qty);\n",
    };
    switch (driver) {
        case Driver::postgres:
        case Driver::duckdb:
            pieces.push_back(
                "SELECT $q$ body; with; semicolons $q$, E'esc\\'aped', \"Quoted\"\"Name\" FROM t;\n");
            break;
        case Driver::mysql:
            pieces.push_back("SELECT `col`, 'back\\\\slash', \"dq\" FROM `db`.`t{n}` # note\n;\n");
            break;
        case Driver::sqlite:
            pieces.push_back("SELECT [col], X'00ff', `b` FROM main.t{n};\n");
            break;
    }
    std::string out;
    // The last statement can run past the target size, and the spare 256 bytes hold it without
    // another allocation.
    out.reserve(bytes + 256);
    for (std::size_t n = 0; out.size() < bytes; ++n) {
        std::string s = pieces[n % pieces.size()];
        // Searching again from the start ends, because the digits put in never form a new {n}. In
        // the INSERT template only the inner braces match, so n = 3 gives {"x": 3}.
        for (auto at = s.find("{n}"); at != std::string::npos; at = s.find("{n}"))
            s.replace(at, 3, std::to_string(n));
        out += s;
    }
    return out;
}

void BM_ClassifyScript(benchmark::State& state) {
    const auto driver = static_cast<Driver>(state.range(0));
    // The script is built once, outside the timed loop.
    const std::string script = make_script(driver, 1 << 20);
    for (auto _ : state) {
        auto statements = trelvin::sql::split_statements(script, driver);
        if (!statements) {
            state.SkipWithError(statements.error().c_str());
            return;
        }
        std::size_t writes = 0;
        for (std::string_view st : *statements) {
            auto kind = trelvin::sql::classify_statement(st, driver);
            // Adds one for a statement classified as anything but a read; one that can't be
            // classified adds nothing.
            writes += kind && *kind != trelvin::sql::StatementKind::read;
        }
        benchmark::DoNotOptimize(writes);
    }
    // Uses the real length, which may be slightly over 1 MiB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(script.size()));
    state.SetLabel(std::string(trelvin::sql::driver_name(driver)));
}

BENCHMARK(BM_ClassifyScript)
    ->Arg(static_cast<int>(Driver::postgres))
    ->Arg(static_cast<int>(Driver::mysql))
    ->Arg(static_cast<int>(Driver::sqlite))
    ->Arg(static_cast<int>(Driver::duckdb))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
