#!/usr/bin/env python3
"""Compares the centipawn scales of the two evaluations.

    tools/train/eval_scale.py ENGINE RECORDS [--count N] [--seed S]

Draws N positions from a record file (as the exporter's check does), has ENGINE print the static `eval` of
each with the hand-written evaluation and with the network (UseNetwork
true, the engine's EvalFile), and prints the spread of each and the slopes
of one on the other: a search margin tuned in one evaluation's centipawns
means the slope times as much in the other's. Positions either evaluation
scores beyond 1000 cp are left out.
"""
import argparse
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from export import fens_from_records  # noqa: E402


def static_evals(engine, fens, network):
    lines = ["uci"] + (["setoption name UseNetwork value true"] if network else []) + ["isready"]
    for fen in fens:
        lines += ["position fen " + fen, "eval"]
    out = subprocess.run([engine], input="\n".join(lines + ["quit"]) + "\n", capture_output=True,
                         text=True, check=True).stdout
    values = [int(line.split()[1]) for line in out.splitlines() if line.startswith("eval ")]
    if len(values) != len(fens):
        sys.exit(f"the engine answered {len(values)} of {len(fens)} positions")
    return values


def slope(x, y):
    mx, my = statistics.mean(x), statistics.mean(y)
    return sum((a - mx) * (b - my) for a, b in zip(x, y)) / sum((a - mx) ** 2 for a in x)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("engine")
    ap.add_argument("records")
    ap.add_argument("--count", type=int, default=3000)
    ap.add_argument("--seed", type=int, default=5)
    args = ap.parse_args()

    if os.path.getsize(args.records) < 32:
        sys.exit("no records in " + args.records)
    fens = fens_from_records(args.records, args.count, args.seed)

    hand = static_evals(args.engine, fens, False)
    net = static_evals(args.engine, fens, True)
    kept = [(h, n) for h, n in zip(hand, net) if abs(h) < 1000 and abs(n) < 1000]
    H = [h for h, _ in kept]
    N = [n for _, n in kept]
    print(f"positions {len(kept)} of {len(fens)}")
    print(f"hand-written: mean |eval| {statistics.mean(map(abs, H)):.1f}, sd {statistics.pstdev(H):.1f}")
    print(f"network:      mean |eval| {statistics.mean(map(abs, N)):.1f}, sd {statistics.pstdev(N):.1f}")
    up, down = slope(H, N), slope(N, H)
    print(f"network on hand-written {up:.3f}, hand-written on network {down:.3f}, "
          f"scale network/hand-written {(up / down) ** 0.5:.3f}, correlation {statistics.correlation(H, N):.3f}")


if __name__ == "__main__":
    main()
