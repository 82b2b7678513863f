#!/usr/bin/python3
"""The graph's near pass done in numpy: every note's path and stored vector
read with Python's sqlite3 module, all-pairs cosines in float64, and each
note's three best at 0.74 or more (ties in path order). Prints the median of
RUNS timed runs (read and compute together, and the compute alone) and the
number of pairs joined, to be compared with ours.

  near.py DB RUNS
"""
import json
import sqlite3
import sys
import time

import numpy as np


def near(db):
    rows = db.execute("SELECT path, embedding FROM notes ORDER BY path").fetchall()
    read = time.perf_counter()
    m = np.frombuffer(b"".join(r[1] for r in rows), dtype="<f4").reshape(len(rows), -1).astype(np.float64)
    norms = np.sqrt(np.einsum("ij,ij->i", m, m))
    pairs = set()
    for at in range(0, len(rows), 1024):
        s = (m[at : at + 1024] @ m.T) / np.outer(norms[at : at + 1024], norms)
        for r in range(s.shape[0]):
            s[r, at + r] = -np.inf
        best = np.argpartition(-s, 3, axis=1)[:, :3]
        for r, js in enumerate(best):
            for j in js:
                if s[r, j] >= 0.74:
                    pairs.add((min(at + r, int(j)), max(at + r, int(j))))
    return len(pairs), read


def main():
    db = sqlite3.connect(sys.argv[1])
    runs = int(sys.argv[2])
    near(db)
    totals, computes, chosen = [], [], 0
    for _ in range(runs):
        start = time.perf_counter()
        chosen, read = near(db)
        end = time.perf_counter()
        totals.append((end - start) * 1000)
        computes.append((end - read) * 1000)
    json.dump({"median_ms": float(np.median(totals)), "compute_ms": float(np.median(computes)), "chosen": chosen},
              sys.stdout)


main()
