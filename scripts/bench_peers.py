#!/usr/bin/env python3
"""Ours beside the program a person would use instead, as whole processes on
the same input, in one run: paired runs taken in turn, medians and spread,
the ratio of the medians, peak memory, and how each cost grows with the input.

usage: bench_peers.py BUILD_DIR [--runs N] [--quick]

Inputs are made once under $TMPDIR/trelvin-peers and kept: trees of copies of
this checkout's own files (10k and 100k files), a 1 GiB text file, and, when
TRELVIN_TEST_PG_* name a PostgreSQL server, tables of 200k, 2M and 20M rows.
"""
import argparse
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


def pg_env():
    keys = ["TRELVIN_TEST_PG_HOST", "TRELVIN_TEST_PG_PORT", "TRELVIN_TEST_PG_USER", "TRELVIN_TEST_PG_PASSWORD"]
    if not all(os.environ.get(k) for k in keys):
        return None
    return {k: os.environ[k] for k in keys}


def psql_path():
    bin_dir = os.environ.get("TRELVIN_TEST_PG_BIN")
    if bin_dir and os.path.exists(os.path.join(bin_dir, "psql")):
        return os.path.join(bin_dir, "psql")
    return shutil.which("psql")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--quick", action="store_true", help="small inputs only")
    args = ap.parse_args()
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit(f"error: {GNU_TIME} is missing (scripts/setup installs it)")
    cli = os.path.join(os.path.abspath(args.build), "bin", "trelvin-bench-cli")
    if not os.path.exists(cli):
        sys.exit(f"error: {cli} is missing (build the benchmarks first)")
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
    pg = pg_env()
    psql = psql_path()
    if pg and psql:
        env = dict(os.environ)
        counts = [200_000] if args.quick else [200_000, 2_000_000, 20_000_000]
        rows = []
        with tempfile.TemporaryDirectory() as folder:
            passfile = os.path.join(folder, "pgpass")
            fd = os.open(passfile, os.O_WRONLY | os.O_CREAT, 0o600)
            os.write(fd, f"*:*:*:*:{pg['TRELVIN_TEST_PG_PASSWORD']}\n".encode())
            os.close(fd)
            env["PGPASSFILE"] = passfile
            base = [psql, "-X", "-q", "-A", "-t", "-h", pg["TRELVIN_TEST_PG_HOST"], "-p", pg["TRELVIN_TEST_PG_PORT"],
                    "-U", pg["TRELVIN_TEST_PG_USER"]]
            for n in counts:
                db = f"trelvin_peers_{n}"
                have = subprocess.run(base + ["-d", "postgres", "-c", f"SELECT 1 FROM pg_database WHERE datname = '{db}'"],
                                      env=env, capture_output=True, text=True, check=True).stdout.strip()
                if have != "1":
                    subprocess.run(base + ["-d", "postgres", "-c", f"CREATE DATABASE {db}"], env=env, check=True,
                                   capture_output=True)
                    subprocess.run(base + ["-d", db, "-c",
                                           "CREATE TABLE big AS SELECT g AS id, md5(g::text) AS name, g * 0.5 AS score, "
                                           f"now() AS at FROM generate_series(1, {n}) g; ANALYZE big"],
                                   env=env, check=True, capture_output=True)
                rows.append(row(f"PostgreSQL SELECT of {n // 1000}k rows, limit 500", "<= 1.0x",
                                paired([cli, "query", db, "SELECT * FROM big"],
                                       base + ["-d", db, "-c", "SELECT * FROM big LIMIT 500"], args.runs, env)))
        if len(counts) == 3:
            growth.append(("PostgreSQL, 200k -> 20M rows", [rows[0], rows[2]]))
    else:
        print("| (no PostgreSQL server or psql: row streaming skipped; scripts/bench --peers starts one) | | | | | |")
    if growth:
        print("\nGrowth with the input (time at the larger input over time at the smaller; the input grew 10x or 100x):")
        for name, pairs in growth:
            (a0, b0), (a1, b1) = pairs[0], pairs[-1]
            print(f"  {name}: ours {a1 / a0:.2f}x, peer {b1 / b0:.2f}x")


if __name__ == "__main__":
    main()
