// Our hot paths as a whole process, so that they are timed the way the
// programs a person would use instead are: started, run on the same input,
// their output written. Built with the benchmarks, never shipped.
//
//   trelvin-bench-cli list ROOT              every file, as `rg --files`
//   trelvin-bench-cli search PATTERN ROOT    matching lines, as `rg -n`
//   trelvin-bench-query query DATABASE SQL   the first 500 rows, as psql
//
// query reaches PostgreSQL through TRELVIN_TEST_PG_HOST/PORT/USER/PASSWORD.
// It is built into trelvin-bench-query only: loading and relocating the
// database client libraries (some 10 ms) would otherwise be timed with
// every listing and search.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <thread>

#ifdef TRELVIN_BENCH_QUERY
#include "db/client.hpp"
#include "db/drivers/pg.hpp"
#include "support/pg_scratch.hpp"
#endif
#include "async/runtime.hpp"
#include "walk/grep.hpp"
#include "walk/walker.hpp"

namespace {

using namespace trelvin;

constexpr std::uint64_t kRowLimit = 500;

int usage() {
    std::fputs("usage: trelvin-bench-cli list ROOT | search PATTERN ROOT | query DATABASE SQL\n", stderr);
    return 2;
}

// Not 1: rg answers 1 when nothing matched, and the two are read alike.
constexpr int kFailed = 3;

int fail(std::string_view text) {
    std::fprintf(stderr, "error: %.*s\n", static_cast<int>(text.size()), text.data());
    return kFailed;
}

int list(const char* root) {
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    // As rg: every core walks.
    async::Runtime runtime(1, std::max(1u, std::thread::hardware_concurrency()));
    walk::WalkOptions options;
    options.runtime = &runtime;
    walk::walk(root, options, [](const walk::Entry& e) {
        if (e.kind == walk::Kind::File) {
            std::fwrite(e.path.data(), 1, e.path.size(), stdout);
            std::fputc('\n', stdout);
        }
        return walk::Visit::Continue;
    });
    return 0;
}

int search(const char* pattern, const char* root) {
    const int fd = ::open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open the folder");
    // As rg: every core, and no size cap (memory is bounded without one).
    async::Runtime runtime(1, std::max(1u, std::thread::hardware_concurrency()));
    walk::GrepOptions options;
    options.runtime = &runtime;
    options.max_file_bytes = std::numeric_limits<std::uint64_t>::max();
    auto report = walk::grep_tree(fd, root, pattern, options);
    ::close(fd);
    if (!report) return fail(report.error().message());
    std::fwrite(report->data(), 1, report->size(), stdout);
    return 0;
}

#ifdef TRELVIN_BENCH_QUERY
constexpr std::chrono::seconds kConnectTimeout{10};

int query(const char* database, const char* sql) {
    auto server = bench::PgServer::from_env();
    if (!server) return fail(bench::kPgMissing);
    server->config.database = database;
    // One connection and the read a pooled one makes (a read-only
    // transaction, the statement time-out, the rows up to the limit), so
    // that the pool's runtime and DuckDB stay out of the process.
    // The driver itself rather than connect_client, which would link (and
    // load at start) every engine's client library.
    auto conn = db::connect_postgres(db::client_params(server->config, server->password, kConnectTimeout));
    if (!conn) return fail(conn.error().message());
    auto read = db::read_statement(**conn, sql, kRowLimit);
    if (!read) return fail(read.error().message());
    const sql::QueryResult rows = db::rows_to_result(std::move(*read), kRowLimit);
    std::string out;
    for (const auto& row : rows.rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0) out += '|';
            out += row[c];
        }
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string_view what = argv[1];
    if (what == "list" && argc == 3) return list(argv[2]);
    if (what == "search" && argc == 4) return search(argv[2], argv[3]);
#ifdef TRELVIN_BENCH_QUERY
    if (what == "query" && argc == 4) return query(argv[2], argv[3]);
#endif
    return usage();
}
