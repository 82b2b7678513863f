#!/usr/bin/env python3
"""Ours beside the program a person would use instead, as whole processes on
the same input, in one run: paired runs taken in turn, medians and spread,
the ratio of the medians, peak memory, and how each cost grows with the input.

usage: bench_peers.py BUILD_DIR [--runs N] [--quick] [--rows-20m]

Inputs are made once under $TMPDIR/trelvin-peers and kept: trees of copies of
this checkout's own files (10k and 100k files) and a 1 GiB text file. When
TRELVIN_TEST_PG_* / TRELVIN_TEST_MYSQL_* name a PostgreSQL / MariaDB server,
tables of 200k and 2M rows (20M with --rows-20m: loading it takes minutes)
are made on it unless it has them already.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PATTERN = r"fn [a-z_]+\(|TODO"


def work_dir():
    d = os.path.join(os.environ.get("TMPDIR") or tempfile.gettempdir(), "trelvin-peers")
    os.makedirs(d, exist_ok=True)
    return d


def own_files():
    out = subprocess.run(["git", "-C", HERE, "ls-files", "-z"], check=True, capture_output=True).stdout
    files = []
    for name in out.split(b"\0"):
        if not name:
            continue
        path = os.path.join(HERE, name.decode())
        if os.path.isfile(path) and not os.path.islink(path) and os.path.getsize(path) < 1 << 20:
            files.append(name.decode())
    return files


def make_tree(count):
    root = os.path.join(work_dir(), f"tree-{count // 1000}k")
    if os.path.exists(os.path.join(root, ".complete")):
        return root
    shutil.rmtree(root, ignore_errors=True)
    files = own_files()
    made, copy = 0, 0
    while made < count:
        base = os.path.join(root, f"copy{copy}")
        for name in files:
            if made >= count:
                break
            target = os.path.join(base, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(os.path.join(HERE, name), target)
            made += 1
        copy += 1
    # The tree is a repository's checkout: its own ignore rules apply.
    os.makedirs(os.path.join(root, ".git"), exist_ok=True)
    open(os.path.join(root, ".complete"), "w").close()
    return root


def make_big_file(size):
    """A folder holding one text file of `size` bytes."""
    folder = os.path.join(work_dir(), f"big-{size >> 20}M")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "big.txt")
    if os.path.exists(path) and os.path.getsize(path) == size:
        return folder
    chunk = b"".join(open(os.path.join(HERE, f), "rb").read() for f in own_files() if f.endswith((".cpp", ".hpp", ".md")))
    chunk = chunk.replace(b"\0", b"")
    with open(path + ".part", "wb") as out:
        written = 0
        while written < size:
            piece = chunk[: size - written]
            out.write(piece)
            written += len(piece)
    os.replace(path + ".part", path)
    return folder


GNU_TIME = "/usr/bin/time"


def run_once(argv, env=None):
    """Wall time and peak memory (MiB) of one whole run. The peak is read by
    GNU time: a child forked from this interpreter would carry the
    interpreter's own peak across exec."""
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        proc = subprocess.run([GNU_TIME, "-f", "%M", "-o", peak.name] + argv, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, env=env)
        elapsed = time.perf_counter() - start
        lines = peak.read().split()
    # rg answers 1 when nothing matched: still a whole run.
    if proc.returncode not in (0, 1):
        err = proc.stderr.decode(errors="replace").strip()[:300]
        raise RuntimeError(f"{argv[0]} failed ({proc.returncode}): {err}")
    return elapsed, (int(lines[-1]) / 1024.0 if lines and lines[-1].isdigit() else float("nan"))


def paired(ours, peer, runs, env=None):
    run_once(ours, env), run_once(peer, env)  # warm the cache
    a, b, ma, mb = [], [], 0.0, 0.0
    for _ in range(runs):
        t, m = run_once(ours, env)
        a.append(t)
        ma = max(ma, m)
        t, m = run_once(peer, env)
        b.append(t)
        mb = max(mb, m)
    return a, b, ma, mb


def fmt_ms(xs):
    return f"{statistics.median(xs) * 1000:8.1f} ms ({min(xs) * 1000:.0f}-{max(xs) * 1000:.0f})"


def row(name, goal, result):
    a, b, ma, mb = result
    ratio = statistics.median(a) / statistics.median(b)
    print(f"| {name:<38} | {fmt_ms(a)} | {fmt_ms(b)} | {ratio:5.2f}x | {ma:7.1f} / {mb:7.1f} MiB | {goal} |")
    return statistics.median(a), statistics.median(b)


def server_env(prefix):
    keys = [f"TRELVIN_TEST_{prefix}_{k}" for k in ("HOST", "PORT", "USER", "PASSWORD")]
    if not all(os.environ.get(k) for k in keys):
        return None
    return {k.rsplit("_", 1)[1]: os.environ[k] for k in keys}


def psql_path():
    bin_dir = os.environ.get("TRELVIN_TEST_PG_BIN")
    if bin_dir and os.path.exists(os.path.join(bin_dir, "psql")):
        return os.path.join(bin_dir, "psql")
    return shutil.which("psql")


# The same rows on both servers, made on the server itself. The PostgreSQL
# table is unlogged: it is made for one run and loads faster without WAL.
PG_TABLE = ("CREATE UNLOGGED TABLE big AS SELECT g AS id, md5(g::text) AS name, g * 0.5 AS score, "
            "now() AS at FROM generate_series(1, {n}) g; ANALYZE big")
MARIADB_TABLE = ("CREATE TABLE big (id BIGINT PRIMARY KEY, name VARCHAR(32), score DECIMAL(20,1), at DATETIME(6)) "
                 "AS SELECT seq AS id, md5(seq) AS name, seq * 0.5 AS score, now(6) AS at FROM seq_1_to_{n}")
QUERY = "SELECT * FROM big"


def rows_label(n):
    return f"{n // 1_000_000}M" if n >= 1_000_000 else f"{n // 1000}k"


def query_rows(name, ours, peer_base, has_db, make_db, counts, runs, env):
    """One row per table size: ours reads QUERY with its limit of 500, the
    peer reads QUERY LIMIT 500."""
    # Every table is made before any is read: a server still settling a
    # load it has just taken would slow the reads of that table alone.
    for n in counts:
        db = f"trelvin_peers_{n}"
        if not has_db(db):
            make_db(db, n)
    rows = []
    for n in counts:
        db = f"trelvin_peers_{n}"
        rows.append(row(f"{name} SELECT of {rows_label(n)} rows, limit 500", "<= 1.0x",
                        paired([ours, "query", db, QUERY], peer_base(db), runs, env)))
    return rows


def postgres_rows(build, counts, runs, folder):
    server, psql = server_env("PG"), psql_path()
    if not server or not psql:
        print("| (no PostgreSQL server or psql: skipped; scripts/bench --peers starts one) | | | | | |")
        return None
    env = dict(os.environ)
    passfile = os.path.join(folder, "pgpass")
    fd = os.open(passfile, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.write(fd, f"*:*:*:*:{server['PASSWORD']}\n".encode())
    os.close(fd)
    env["PGPASSFILE"] = passfile
    base = [psql, "-X", "-q", "-A", "-t", "-h", server["HOST"], "-p", server["PORT"], "-U", server["USER"]]

    def sql(db, text):
        return subprocess.run(base + ["-d", db, "-c", text], env=env, check=True, capture_output=True,
                              text=True).stdout.strip()

    def make(db, n):
        sql("postgres", f"CREATE DATABASE {db}")
        sql(db, PG_TABLE.format(n=n))

    return query_rows("PostgreSQL", os.path.join(build, "bin", "trelvin-bench-query"),
                      lambda db: base + ["-d", db, "-c", f"{QUERY} LIMIT 500"],
                      lambda db: sql("postgres", f"SELECT 1 FROM pg_database WHERE datname = '{db}'") == "1",
                      make, counts, runs, env)


def mariadb_rows(build, counts, runs, folder):
    server, client = server_env("MYSQL"), shutil.which("mariadb") or shutil.which("mysql")
    if not server or not client:
        print("| (no MariaDB server or client: skipped; scripts/bench --peers starts one) | | | | | |")
        return None
    # The password in an option file of its own (0600), which is all the
    # client reads: no other option file changes what it does.
    options = os.path.join(folder, "my.cnf")
    fd = os.open(options, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.write(fd, f"[client]\npassword={server['PASSWORD']}\n".encode())
    os.close(fd)
    base = [client, f"--defaults-file={options}", "-h", server["HOST"], "-P", server["PORT"], "-u", server["USER"],
            "-B", "-N"]

    def sql(db, text):
        return subprocess.run(base + ([db] if db else []) + ["-e", text], check=True, capture_output=True,
                              text=True).stdout.strip()

    def make(db, n):
        sql(None, f"CREATE DATABASE {db}")
        sql(db, MARIADB_TABLE.format(n=n))

    return query_rows("MariaDB", os.path.join(build, "bin", "trelvin-bench-query-mariadb"),
                      lambda db: base + [db, "-e", f"{QUERY} LIMIT 500"],
                      lambda db: sql(None, f"SHOW DATABASES LIKE '{db}'") == db, make, counts, runs, dict(os.environ))


def pooled_statement_row(build, runs):
    """Our read of 500 rows per statement on a pooled connection, beside its
    floor: libpq alone sending the same test round trip and pipeline on one
    connection, in batches taken in turn by db_query_bench in one run."""
    program = os.path.join(build, "bin", "db_query_bench")
    if not server_env("PG") or not os.path.exists(program):
        print("| (per statement: no PostgreSQL server or db_query_bench: skipped) | | | | | |")
        return
    out = subprocess.run([program, "--benchmark_filter=^BM_PostgresPooledOverLibpq",
                          f"--benchmark_repetitions={max(3, runs // 2)}", "--benchmark_format=json"],
                         capture_output=True, text=True, check=True)
    reps = [b for b in json.loads(out.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    if not reps or "error_occurred" in reps[0]:
        print(f"| (per statement: {reps[0].get('error_message', 'no result') if reps else 'no result'}) | | | | | |")
        return
    ours = [b["ours_ms"] for b in reps]
    floor = [b["floor_ms"] for b in reps]

    def ms(xs):
        return f"{statistics.median(xs):8.2f} ms ({min(xs):.2f}-{max(xs):.2f})"

    ratio = statistics.median(b["x_floor"] for b in reps)
    print(f"| {'PostgreSQL, per statement, pooled':<38} | {ms(ours)} | {ms(floor)} libpq alone | "
          f"{ratio:5.2f}x | | <= 1.25x |")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--quick", action="store_true", help="small inputs only")
    ap.add_argument("--rows-20m", action="store_true", help="tables of 20M rows too (minutes to load)")
    args = ap.parse_args()
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit(f"error: {GNU_TIME} is missing (scripts/setup installs it)")
    cli = os.path.join(os.path.abspath(args.build), "bin", "trelvin-bench-cli")
    query_clis = [os.path.join(os.path.abspath(args.build), "bin", f"trelvin-bench-query{s}") for s in ("", "-mariadb")]
    for program in [cli] + query_clis:
        if not os.path.exists(program):
            sys.exit(f"error: {program} is missing (build the benchmarks first)")
    rg = shutil.which("rg")
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores; {args.runs} paired runs each\n")
    print("| hot path | ours: median (spread) | peer: median (spread) | ratio | peak memory ours / peer | goal |")
    print("| --- | --- | --- | --- | --- | --- |")
    growth = []
    if rg:
        sizes = [10_000] if args.quick else [10_000, 100_000]
        listing, searching = [], []
        for n in sizes:
            root = make_tree(n)
            listing.append(row(f"folder listing, {n // 1000}k files", "<= 1.0x",
                               paired([cli, "list", root], [rg, "--files", root], args.runs)))
            searching.append(row(f"content search, {n // 1000}k files", "<= 1.0x",
                                 paired([cli, "search", PATTERN, root], [rg, "-n", PATTERN, root], args.runs)))
        if len(sizes) == 2:
            growth.append(("folder listing, 10k -> 100k files", listing))
            growth.append(("content search, 10k -> 100k files", searching))
        big = make_big_file((64 if args.quick else 1024) << 20)
        row(f"one {os.path.getsize(os.path.join(big, 'big.txt')) >> 20} MiB text file", "<= 1.0x, <= 32 MiB",
            paired([cli, "search", PATTERN, big], [rg, "-n", PATTERN, big], max(3, args.runs // 2)))
    else:
        print("| (rg is not installed: search rows skipped) | | | | | |")
    counts = [200_000] if args.quick else [200_000, 2_000_000] + ([20_000_000] if args.rows_20m else [])
    with tempfile.TemporaryDirectory() as folder:
        for name, rows in (("PostgreSQL", postgres_rows(os.path.abspath(args.build), counts, args.runs, folder)),
                           ("MariaDB", mariadb_rows(os.path.abspath(args.build), counts, args.runs, folder))):
            if rows and len(rows) > 1:
                growth.append((f"{name}, {rows_label(counts[0])} -> {rows_label(counts[-1])} rows (limit 500)",
                               [rows[0], rows[-1]]))

    pooled_statement_row(os.path.abspath(args.build), args.runs)
    if growth:
        print("\nGrowth with the input (time at the larger input over time at the smaller; the input grew 10x or 100x;"
              " a read of 500 rows should stay flat):")
        for name, pairs in growth:
            (a0, b0), (a1, b1) = pairs[0], pairs[-1]
            print(f"  {name}: ours {a1 / a0:.2f}x, peer {b1 / b0:.2f}x")


if __name__ == "__main__":
    main()
