#!/usr/bin/env python3
"""Ours beside the program a person would use instead, as whole processes on
the same input, in one run: paired runs taken in turn, medians and spread,
the ratio of the medians, peak memory, and how each cost grows with the input.

usage: bench_peers.py BUILD_DIR [--runs N] [--quick] [--rows-20m]

The glob and search_files tools are timed as the app runs them: the call in
a process that loads what the app loads (trelvin-bench-tools), beside
`rg --files` and `rg -n` as whole processes, answers compared first.
Inputs are made once under $TMPDIR/trelvin-peers and kept: the kernel's
source as Debian ships it (the linux-source package, fetched with apt-get;
without it, /usr/include and /usr/share stand in), a tree of 10,000 files
and a 1 GiB text file, both made of this repository's sources. When
TRELVIN_TEST_PG_* / TRELVIN_TEST_MYSQL_* name a PostgreSQL / MariaDB server,
tables of 200k and 2M rows (20M with --rows-20m: loading it takes minutes)
are made on it unless it has them already.
"""
import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PATTERN = r"fn [a-z_]+\(|TODO"
# What the kernel's trees are searched for: a literal and an expression.
LITERAL = "kmalloc"
REGEX = r"static (int|void) [a-z_]+_init\("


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


def kernel_source():
    """The kernel's source as Debian ships it (the linux-source package),
    fetched once with apt-get and kept; None when it cannot be had."""
    base = os.path.join(work_dir(), "linux")
    done = os.path.join(base, ".complete")
    if not os.path.exists(done):
        shutil.rmtree(base, ignore_errors=True)
        os.makedirs(base)
        try:
            deps = subprocess.run(["apt-cache", "depends", "linux-source"], check=True, capture_output=True,
                                  text=True).stdout
            package = next(line.split(":", 1)[1].strip() for line in deps.splitlines()
                           if line.strip().startswith("Depends:") and "linux-source-" in line)
            fetched = os.path.join(base, "deb")
            os.makedirs(fetched)
            subprocess.run(["apt-get", "download", "-qq", "-o", "APT::Sandbox::User=root", package], cwd=fetched,
                           check=True, stdout=subprocess.DEVNULL)
            deb = os.path.join(fetched, os.listdir(fetched)[0])
            tree = os.path.join(base, "tree")
            os.makedirs(tree)
            # The package holds one tarball of the source under usr/src.
            subprocess.run(f"dpkg-deb --fsys-tarfile '{deb}' | tar -xO --wildcards '*/usr/src/linux-source-*.tar.xz'"
                           f" | tar -xJ -C '{tree}'", shell=True, check=True)
            shutil.rmtree(fetched)
            open(done, "w").close()
        except (subprocess.CalledProcessError, StopIteration, OSError, IndexError) as e:
            print(f"warning: the kernel's source could not be fetched ({e}); trees on this machine stand in",
                  file=sys.stderr)
            shutil.rmtree(base, ignore_errors=True)
            return None
    tree = os.path.join(base, "tree")
    return os.path.join(tree, os.listdir(tree)[0])


def file_count(root):
    return sum(len(files) for _, _, files in os.walk(root))


def real_trees(quick):
    """(label, root) of real deep trees: the kernel's source whole, the top
    folder of it nearest 10k files and one driver's tree (a deep folder that
    a split at the top alone leaves to one thread); without the kernel,
    /usr/include and /usr/share."""
    kernel = kernel_source()
    if not kernel:
        trees = [("/usr/include", "/usr/include"), ("/usr/share", "/usr/share")]
        return trees[:1] if quick else trees
    tops = [os.path.join(kernel, d) for d in sorted(os.listdir(kernel)) if os.path.isdir(os.path.join(kernel, d))]
    small = min(tops, key=lambda d: abs(file_count(d) - 10_000))
    trees = [(f"kernel {os.path.basename(small)}/", small)]
    gpu = os.path.join(kernel, "drivers", "gpu")
    if os.path.isdir(gpu):
        trees.append(("kernel drivers/gpu/", gpu))
    if not quick:
        trees.append(("kernel, whole", kernel))
    return trees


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


def make_tree(count):
    """A folder of `count` source files in folders of 100, ten to a level,
    their contents this repository's own sources taken in turn."""
    folder = os.path.join(work_dir(), f"tree-{count}")
    done = os.path.join(folder, ".complete")
    if os.path.exists(done):
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    sources = [f for f in own_files() if f.endswith((".cpp", ".hpp", ".md"))]
    for n in range(count):
        name = sources[n % len(sources)]
        sub = os.path.join(folder, f"part{n // 1000}", f"mod{n // 100 % 10}")
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(HERE, name), "rb") as src, \
                open(os.path.join(sub, f"{n}_{os.path.basename(name)}"), "wb") as out:
            out.write(src.read())
    open(done, "w").close()
    return folder


GNU_TIME = "/usr/bin/time"


def cpu_busy_seconds():
    """CPU time the whole machine has spent busy, from /proc/stat."""
    with open("/proc/stat") as f:
        fields = [int(x) for x in f.readline().split()[1:]]
    idle = fields[3] + (fields[4] if len(fields) > 4 else 0)
    return (sum(fields[:8]) - idle) / os.sysconf("SC_CLK_TCK")


def children_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_once(argv, env=None, report=False):
    """Wall time and peak memory (MiB) of one whole run; with `report`, ours:
    the tool call's own time instead, and how far the call raised its
    process's peak, from the line the program writes. The peak is read by GNU time: a child
    forked from this interpreter would carry the interpreter's own peak
    across exec."""
    with tempfile.NamedTemporaryFile("r") as peak, tempfile.NamedTemporaryFile("r") as said:
        env = dict(env or os.environ)
        if report:
            env["TRELVIN_BENCH_REPORT"] = said.name
        start = time.perf_counter()
        proc = subprocess.run([GNU_TIME, "-f", "%M", "-o", peak.name] + argv, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, env=env)
        elapsed = time.perf_counter() - start
        lines = peak.read().split()
        call = said.read().split() if report else []
    # rg answers 1 when nothing matched: still a whole run.
    if proc.returncode not in (0, 1):
        err = proc.stderr.decode(errors="replace").strip()[:300]
        raise RuntimeError(f"{argv[0]} failed ({proc.returncode}): {err}")
    mib = int(lines[-1]) / 1024.0 if lines and lines[-1].isdigit() else float("nan")
    if report:
        if len(call) != 3:
            raise RuntimeError(f"{argv[0]} wrote no report of its call")
        return float(call[0]) / 1000.0, mib, elapsed, (int(call[2]) - int(call[1])) / 1024.0
    return elapsed, mib, elapsed, 0.0


class Pairs:
    """Paired runs taken in turn: times, peaks and the load of the rest of
    the machine (cores busy with other work) during each pair."""

    def __init__(self):
        self.ours, self.peer, self.whole, self.loads = [], [], [], []
        self.ours_mib = self.peer_mib = self.call_mib = 0.0


def paired(ours, peer, runs, env=None, report=False):
    run_once(ours, env, report), run_once(peer, env)  # warm the cache
    p = Pairs()
    for _ in range(runs):
        busy, mine, start = cpu_busy_seconds(), children_seconds(), time.perf_counter()
        t, m, whole, call = run_once(ours, env, report)
        p.ours.append(t)
        p.whole.append(whole)
        p.ours_mib = max(p.ours_mib, m)
        p.call_mib = max(p.call_mib, call)
        t, m, _, _ = run_once(peer, env)
        p.peer.append(t)
        p.peer_mib = max(p.peer_mib, m)
        wall = time.perf_counter() - start
        others = (cpu_busy_seconds() - busy) - (children_seconds() - mine)
        p.loads.append(max(0.0, others / wall))
    return p


def fmt_ms(xs):
    return f"{statistics.median(xs) * 1000:8.1f} ms ({min(xs) * 1000:.0f}-{max(xs) * 1000:.0f})"


def row(name, goal, p):
    ratio = statistics.median(p.ours) / statistics.median(p.peer)
    memory = f"{p.ours_mib:6.1f} / {p.peer_mib:6.1f} MiB"
    if p.call_mib:
        memory += f" (the call {p.call_mib:.1f})"
    print(f"| {name:<44} | {fmt_ms(p.ours)} | {fmt_ms(p.peer)} | {ratio:5.2f}x | {memory} | "
          f"{min(p.loads):.1f}-{max(p.loads):.1f} | {goal} |")
    return statistics.median(p.ours), statistics.median(p.peer)


def tool_row(name, goal, ours, peer, runs):
    """A tool row: ours is the tool call's own time in a process that loads
    what the app loads; its whole process's time is printed after the row."""
    p = paired(ours, peer, runs, report=True)
    medians = row(name, goal, p)
    print(f"|   (ours as a whole process: {fmt_ms(p.whole).strip()}) | | | | | | | |")
    return medians


def answer_of(argv, cwd=None):
    proc = subprocess.run(argv, capture_output=True, cwd=cwd, stdin=subprocess.DEVNULL)
    if proc.returncode not in (0, 1):
        raise RuntimeError(f"{argv[0]} failed ({proc.returncode}): {proc.stderr[:300]!r}")
    return proc.stdout


def check_same(name, ours, expected):
    """The answers must agree before either is timed."""
    if ours == expected:
        return True
    a, b = ours.splitlines(), expected.splitlines()
    at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    print(f"| {name}: answers differ at line {at + 1} ({len(a)} lines against {len(b)}): "
          f"ours {a[at] if at < len(a) else b'(end)'!r}, peer's {b[at] if at < len(b) else b'(end)'!r} | | | | | | | |")
    return False


def expected_listing(rg, root):
    """rg --files in the byte order of the paths, as the glob tool gives them."""
    paths = (p.removeprefix(b"./") for p in answer_of([rg, "--files", "."], cwd=root).splitlines())
    return b"".join(p + b"\n" for p in sorted(paths))


# As the search_files tool answers (walk/grep.hpp, fs_tools.cpp).
MAX_MATCHES = 200
MAX_LINE_BYTES = 400


def shown_line(text):
    if text.endswith(b"\r"):
        text = text[:-1]
    shown = text.decode("utf-8", errors="replace").encode()
    if len(shown) <= MAX_LINE_BYTES:
        return shown
    cut = MAX_LINE_BYTES
    while cut > 0 and (shown[cut] & 0xC0) == 0x80:
        cut -= 1
    return shown[:cut] + "…".encode()


def expected_search(rg, pattern, root):
    """rg's matching lines made into the search_files answer: files in byte
    order of their paths, the first 200 lines, the rest counted."""
    hits = []
    # The folder named, so that rg never takes to reading its input instead.
    for line in answer_of([rg, "-n", "--null", "--no-heading", pattern, "."], cwd=root).splitlines():
        path, rest = line.split(b"\0", 1)
        path = path.removeprefix(b"./")
        number, text = rest.split(b":", 1)
        hits.append((path, int(number), text))
    if not hits:
        return b"no matches\n"
    hits.sort(key=lambda h: (h[0], h[1]))
    out = b"".join(b"%s:%d:%s\n" % (p.decode("utf-8", errors="replace").encode(), n, shown_line(t))
                   for p, n, t in hits[:MAX_MATCHES])
    if len(hits) > MAX_MATCHES:
        out += f"… {len(hits) - MAX_MATCHES} more matching lines; narrow the pattern.\n".encode()
    return out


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
        print("| (no PostgreSQL server or psql: skipped; scripts/bench --peers starts one) | | | | | | |")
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
        print("| (no MariaDB server or client: skipped; scripts/bench --peers starts one) | | | | | | |")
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
        print("| (per statement: no PostgreSQL server or db_query_bench: skipped) | | | | | | |")
        return
    out = subprocess.run([program, "--benchmark_filter=^BM_PostgresPooledOverLibpq",
                          f"--benchmark_repetitions={max(3, runs // 2)}", "--benchmark_format=json"],
                         capture_output=True, text=True, check=True)
    reps = [b for b in json.loads(out.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    if not reps or "error_occurred" in reps[0]:
        print(f"| (per statement: {reps[0].get('error_message', 'no result') if reps else 'no result'}) | | | | | | |")
        return
    ours = [b["ours_ms"] for b in reps]
    floor = [b["floor_ms"] for b in reps]

    def ms(xs):
        return f"{statistics.median(xs):8.2f} ms ({min(xs):.2f}-{max(xs):.2f})"

    ratio = statistics.median(b["x_floor"] for b in reps)
    print(f"| {'PostgreSQL, per statement, pooled':<38} | {ms(ours)} | {ms(floor)} libpq alone | "
          f"{ratio:5.2f}x | | | <= 1.25x |")


def git_rows(build):
    """The review's diff and the history's first page, from their benchmarks: each
    times the app's call beside the git process a person would run, in
    interleaved pairs inside one program, answers compared first (a row that
    differs is skipped with the reason)."""
    for program, only, peer, key in (("review_diff_bench", ".", "git diff main", "git_diff_ms"),
                                     ("git_history_bench", "PageOf50", "git log", "git_log_ms")):
        path = os.path.join(build, "bin", program)
        if not os.path.exists(path):
            print(f"| ({program} is not built: its rows skipped) | | | | | | |")
            continue
        busy, mine, start = cpu_busy_seconds(), children_seconds(), time.perf_counter()
        proc = subprocess.run([path, f"--benchmark_filter={only}", "--benchmark_format=json"],
                              capture_output=True, text=True)
        wall = time.perf_counter() - start
        load = max(0.0, ((cpu_busy_seconds() - busy) - (children_seconds() - mine)) / wall)
        if proc.returncode != 0:
            print(f"| ({program} failed: {proc.stderr.strip()[:200]}) | | | | | | |")
            continue
        for b in json.loads(proc.stdout)["benchmarks"]:
            name = b["name"].split("/iterations")[0]
            if b.get("error_occurred"):
                print(f"| {name}: {b.get('error_message', 'skipped')} | | | | | | |")
                continue
            print(f"| {name} vs {peer} | {b['ours_ms']:8.1f} ms | {b[key]:8.1f} ms | {b['ours_ms'] / b[key]:5.2f}x"
                  f" (pairs {b['pairs_lo']:.2f}-{b['pairs_hi']:.2f}) | | {load:.1f} (whole run) | <= 1.0x |")


# Rows other benchmarks measure inside one program each, their peer timed in
# the same run and their answers checked there first: (program, benchmark,
# row, ratio counter, peer, goal, counters shown with it).
COUNTER_ROWS = (
    ("db_run_query_bench", "BM_EditorRunSql500", "SQL editor run_sql, 500 of 200k rows", "x_session",
     "open libpq session", "<= 2x", ("session_ms", "find_ms", "policy_ms", "runner_ms", "json_ms")),
    ("db_run_query_bench", "BM_EditorRunSql500Expired", "SQL editor run_sql, catalog answer old", "x_session",
     "open libpq session", "<= 2x", ("session_ms", "runner_ms", "json_ms")),
    ("mcp_bridge_bench", "BM_BridgeRunQuery500", "agent run_query through the bridge", "x_session",
     "open libpq session", "<= 2x", ("session_ms", "whoami_ms", "raw_whoami_ms", "tool_ms", "bridge_ms",
                                      "raw_bridge_ms", "x_session_raw")),
    ("db_run_query_bench", "BM_RunQuery500Kept", "agent run_query, catalog answer kept", "x_session",
     "open libpq session", "<= 2x", ("session_ms", "hop_ms", "rows_ms", "runner_ms")),
    ("db_run_query_bench", "BM_RunQuery500Expired", "agent run_query, catalog asked again", "x_session",
     "open libpq session", "<= 2x; the catalog question's cost", ("session_ms", "catalog_ms", "runner_ms")),
    ("tool_panels_bench", "BM_TenMegabytesOfTerminalOutput", "terminal, 10 M characters", "ratio",
     "bare xterm.js page", "<= 1.1x", ("output_ms", "bare_ms", "echo_ms", "first_piece_ms", "last_piece_ms")),
    ("family_tools_bench", "BM_CheckTabsOverTenWorktrees", "check_tabs, 10 tabs in fresh worktrees", None,
     None, "< 3 s", ("fresh_ms", "settled_ms")),
    ("memory_over_time_bench", "BM_MemoryWhileTabsStream", "memory, 30 tabs streaming", None, None,
     "private growth < 10 MB, minute 5 to 10", ("messages", "app_start_mb", "app_end_mb",
                                                  "app_mb_per_10k_messages", "web_start_mb", "web_end_mb",
                                                  "web_mb_per_10k_messages", "app_private_growth_mb",
                                                  "web_private_growth_mb", "app_quiet_mb", "web_quiet_mb")),
)


def counter_rows(build, memory_minutes):
    for program, only, name, ratio_key, peer, goal, shown in COUNTER_ROWS:
        path = os.path.join(build, "bin", program)
        if not os.path.exists(path):
            print(f"| ({program} is not built: {name} skipped) | | | | | | |")
            continue
        env = dict(os.environ)
        env["TRELVIN_MEMORY_SECONDS"] = str(int(memory_minutes * 60))
        # Private growth from minute 5 on (from half-way in a shorter run).
        env["TRELVIN_MEMORY_FROM"] = str(int(min(300, memory_minutes * 30)))
        with tempfile.NamedTemporaryFile("r", suffix=".json") as out:
            # The results go to a file: what the programs under test print goes to the terminal.
            argv = [path, f"--benchmark_filter=^{only}(/|$)", f"--benchmark_out={out.name}",
                    "--benchmark_out_format=json"]
            # The window's benchmarks keep their keyring on a session bus of their own.
            if not env.get("DBUS_SESSION_BUS_ADDRESS") and shutil.which("dbus-run-session"):
                argv = ["dbus-run-session", "--"] + argv
            busy, mine, start = cpu_busy_seconds(), children_seconds(), time.perf_counter()
            proc = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
            wall = time.perf_counter() - start
            load = max(0.0, ((cpu_busy_seconds() - busy) - (children_seconds() - mine)) / wall)
            text = out.read()
        if proc.returncode != 0 or not text:
            print(f"| ({name}: {program} failed: {proc.stderr.strip()[-200:]}) | | | | | | |")
            continue
        found = [b for b in json.loads(text)["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
        if not found or found[0].get("error_occurred"):
            why = found[0].get("error_message", "skipped") if found else "no result"
            print(f"| {name}: {why} | | | | | | |")
            continue
        b = found[0]
        label = name + (f" ({memory_minutes:g} min)" if program == "memory_over_time_bench" else "")
        ours = f"{b['real_time']:8.1f} {b['time_unit']}" if ratio_key or not shown else ""
        ratio = f"{b[ratio_key]:5.2f}x" if ratio_key and ratio_key in b else ""
        print(f"| {label:<44} | {ours} | {peer or ''} | {ratio} | | {load:.1f} (whole run) | {goal} |")
        parts = ", ".join(f"{k} {b[k]:.2f}" for k in shown if k in b)
        if parts:
            print(f"|   ({parts}) | | | | | | |")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--quick", action="store_true", help="small inputs only")
    ap.add_argument("--rows-20m", action="store_true", help="tables of 20M rows too (minutes to load)")
    ap.add_argument("--memory-minutes", type=float, default=None,
                    help="how long the tabs stream for the memory row (30; 3 with --quick)")
    args = ap.parse_args()
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit(f"error: {GNU_TIME} is missing (scripts/setup installs it)")
    tools = os.path.join(os.path.abspath(args.build), "bin", "trelvin-bench-tools")
    query_clis = [os.path.join(os.path.abspath(args.build), "bin", f"trelvin-bench-query{s}") for s in ("", "-mariadb")]
    for program in [tools] + query_clis:
        if not os.path.exists(program):
            sys.exit(f"error: {program} is missing (build the benchmarks first)")
    rg = shutil.which("rg")
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores; {args.runs} paired runs each; "
          "load: cores busy with other work during each pair; ours: the tool's call in a process that loads "
          "what the app loads, on the app's default runtime; memory: whole processes' peaks, and how far the call"
          " raised ours (the rest is the libraries the app loads)\n")
    print("| hot path | ours: median (spread) | peer: median (spread) | ratio | peak memory ours / peer | load |"
          " goal |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    growth = []
    if rg:
        listing, literal, regex = [], [], []
        for label, root in real_trees(args.quick):
            n = file_count(root)
            name = f"{label} ({n / 1000:.1f}k files)"
            if check_same(f"listing, {name}", answer_of([tools, "glob", "*", root]), expected_listing(rg, root)):
                listing.append((n, tool_row(f"listing, {name}", "<= 1.0x",
                                            [tools, "glob", "*", root], [rg, "--files", root], args.runs)))
            for kind, pattern, rows in (("literal", LITERAL, literal), ("regex", REGEX, regex)):
                if check_same(f"search {kind}, {name}", answer_of([tools, "search", pattern, root]),
                              expected_search(rg, pattern, root)):
                    rows.append((n, tool_row(f"search {kind}, {name}", "<= 1.0x, memory <= rg's",
                                             [tools, "search", pattern, root], [rg, "-n", pattern, root],
                                             args.runs)))
        for what, rows in (("listing", listing), ("search literal", literal), ("search regex", regex)):
            # From the tree of about 10k files to the whole.
            small, large = (rows[0], rows[-1]) if rows else (None, None)
            if small and large[0] >= 2 * small[0]:
                growth.append((f"{what}, {small[0] / 1000:.1f}k -> {large[0] / 1000:.1f}k files",
                               [small[1], large[1]]))
        tree = make_tree(1_000 if args.quick else 10_000)
        name = f"search regex, a made tree ({file_count(tree) / 1000:.1f}k files)"
        if check_same(name, answer_of([tools, "search", PATTERN, tree]), expected_search(rg, PATTERN, tree)):
            tool_row(name, "<= 1.0x", [tools, "search", PATTERN, tree], [rg, "-n", PATTERN, tree], args.runs)
        big = make_big_file((64 if args.quick else 1024) << 20)
        name = f"one {os.path.getsize(os.path.join(big, 'big.txt')) >> 20} MiB text file"
        if check_same(name, answer_of([tools, "search", PATTERN, big]), expected_search(rg, PATTERN, big)):
            tool_row(name, "<= 1.0x, <= 32 MiB", [tools, "search", PATTERN, big], [rg, "-n", PATTERN, big],
                     max(3, args.runs // 2))
    else:
        print("| (rg is not installed: search rows skipped) | | | | | | | |")
    counts = [200_000] if args.quick else [200_000, 2_000_000] + ([20_000_000] if args.rows_20m else [])
    with tempfile.TemporaryDirectory() as folder:
        for name, rows in (("PostgreSQL", postgres_rows(os.path.abspath(args.build), counts, args.runs, folder)),
                           ("MariaDB", mariadb_rows(os.path.abspath(args.build), counts, args.runs, folder))):
            if rows and len(rows) > 1:
                growth.append((f"{name}, {rows_label(counts[0])} -> {rows_label(counts[-1])} rows (limit 500)",
                               [rows[0], rows[-1]]))

    pooled_statement_row(os.path.abspath(args.build), args.runs)
    git_rows(os.path.abspath(args.build))
    memory_minutes = args.memory_minutes if args.memory_minutes is not None else (3 if args.quick else 30)
    counter_rows(os.path.abspath(args.build), memory_minutes)
    if growth:
        print("\nGrowth with the input (time at the larger input over time at the smaller; the rows name how much"
              " the input grew; a read of 500 rows should stay flat):")
        for name, pairs in growth:
            (a0, b0), (a1, b1) = pairs[0], pairs[-1]
            print(f"  {name}: ours {a1 / a0:.2f}x, peer {b1 / b0:.2f}x")


if __name__ == "__main__":
    main()
