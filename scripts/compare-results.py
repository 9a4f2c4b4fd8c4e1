#!/usr/bin/env python3
"""Compares two directories of KORVEL-EM result files number by number.

For every result file of the first directory: the largest difference between the two files'
numbers, relative to the largest magnitude in the first file (each file holds one matrix, or the
matrices of every replicate); the text cells must be equal. bic.dat and the llh column of
starts.tsv are compared value by value, each relative to itself. Prints one line per file and the
largest relative difference over the model files and log-likelihoods; exit status 1 when that is
above --tol (default 1e-9) or any text cell differs.
Usage: compare-results.py DIR_A DIR_B [--tol T]
"""
import argparse
import math
import os
import sys

MODEL = ["observation_matrix.dat", "system_matrix.dat", "variance_obserbation.dat",
         "initial_state.dat", "eigen.dat", "projection_matrix.dat"]
ESTIMATES = [f"{w}_{k}.dat" for w in ("state", "data") for k in ("prediction", "filtering", "smoothing")]


def number(tok):
    try:
        v = float(tok)
    except ValueError:
        return None
    return v if math.isfinite(v) else None


def tokens(path):
    with open(path) as f:
        return [line.split() for line in f]


def matrix_diff(a, b):
    """Largest |x - y| over the numeric cells, relative to the largest |x| of a; None on text change."""
    if len(a) != len(b):
        return None
    scale, diff = 0.0, 0.0
    for ra, rb in zip(a, b):
        if len(ra) != len(rb):
            return None
        for x, y in zip(ra, rb):
            vx, vy = number(x), number(y)
            if vx is None or vy is None:
                if x != y:
                    return None
                continue
            scale = max(scale, abs(vx))
            diff = max(diff, abs(vx - vy))
    return diff / scale if scale > 0 else diff


def value_diff(pairs):
    d = 0.0
    for x, y in pairs:
        d = max(d, abs(x - y) / max(abs(x), 1e-300))
    return d


def llh_diffs(da, db):
    out = {}
    a, b = tokens(os.path.join(da, "bic.dat")), tokens(os.path.join(db, "bic.dat"))
    out["bic.dat"] = value_diff([(float(x), float(y)) for x, y in zip(a[0][3:5], b[0][3:5])])
    a, b = tokens(os.path.join(da, "starts.tsv")), tokens(os.path.join(db, "starts.tsv"))
    col = a[0].index("llh")
    rows = [(number(ra[col]), number(rb[col])) for ra, rb in zip(a[1:], b[1:])]
    out["starts.tsv llh"] = value_diff([(x, y) for x, y in rows if x is not None and y is not None])
    it = a[0].index("iterations")
    out["starts.tsv iterations equal"] = all(ra[it] == rb[it] for ra, rb in zip(a[1:], b[1:]))
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("a")
    p.add_argument("b")
    p.add_argument("--tol", type=float, default=1e-9)
    args = p.parse_args()
    worst, ok = 0.0, True
    for name in MODEL + ESTIMATES:
        d = matrix_diff(tokens(os.path.join(args.a, name)), tokens(os.path.join(args.b, name)))
        if d is None:
            print(f"  {name}: text or shape differs")
            ok = False
            continue
        print(f"  {name}: {d:.3g}")
        if name in MODEL:
            worst = max(worst, d)
    for name, d in llh_diffs(args.a, args.b).items():
        print(f"  {name}: {d if isinstance(d, bool) else format(d, '.3g')}")
        if isinstance(d, bool):
            ok = ok and d
        else:
            worst = max(worst, d)
    print(f"largest relative difference of model files and log-likelihoods: {worst:.3g}")
    return 0 if ok and worst <= args.tol else 1


if __name__ == "__main__":
    sys.exit(main())
