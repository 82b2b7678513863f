#!/usr/bin/python3
"""The notes' similarity ranking done in numpy: every stored vector read
with Python's sqlite3 module, the cosines against the query computed in
float64, the 8 best paths kept. Prints the median of --runs timed runs (read
and compute together, and the compute alone) and the paths found.

  rank.py DB QUERY_BLOB_FILE RUNS
"""
import json
import sqlite3
import sys
import time

import numpy as np


def rank(db, query):
    rows = db.execute("SELECT path, embedding FROM notes").fetchall()
    read = time.perf_counter()
    paths = [r[0] for r in rows]
    matrix = np.frombuffer(b"".join(r[1] for r in rows), dtype="<f4").reshape(len(rows), -1)
    q = query.astype(np.float64)
    qn = np.sqrt(q @ q)
    scores = np.empty(len(rows))
    # In slices that stay in the cache: widening the whole matrix at once
    # costs more than the arithmetic.
    for at in range(0, len(rows), 4096):
        part = matrix[at : at + 4096].astype(np.float64)
        scores[at : at + 4096] = (part @ q) / (qn * np.sqrt(np.einsum("ij,ij->i", part, part)))
    best = np.argsort(-scores, kind="stable")[:8]
    return [paths[i] for i in best], read


def main():
    db = sqlite3.connect(sys.argv[1])
    with open(sys.argv[2], "rb") as f:
        query = np.frombuffer(f.read(), dtype="<f4")
    runs = int(sys.argv[3])
    rank(db, query)  # warm-up, as ours has
    totals, computes, best = [], [], []
    for _ in range(runs):
        start = time.perf_counter()
        best, read = rank(db, query)
        end = time.perf_counter()
        totals.append((end - start) * 1000)
        computes.append((end - read) * 1000)
    json.dump({"median_ms": float(np.median(totals)), "compute_ms": float(np.median(computes)), "best": best},
              sys.stdout)


main()
