#!/usr/bin/env python3
"""Compares the centipawn scales of the two evaluations.

    tools/train/eval_scale.py ENGINE RECORDS [--count N] [--seed S]

Draws N positions from a record file, has ENGINE print the static `eval` of
each with the hand-written evaluation and with the network (UseNetwork
true, the engine's EvalFile), and prints the spread of each and the slopes
of one on the other: a search margin tuned in one evaluation's centipawns
means the slope times as much in the other's. Positions either evaluation
scores beyond 1000 cp are left out.
"""
import argparse
import random
import statistics
import subprocess
import sys

import os

PIECES = "PNBRQKpnbrqk"


def record_fen(occupied, pieces, side):
    grid = [""] * 64
    n = 0
    for square in range(64):
        if occupied >> square & 1:
            grid[square] = PIECES[pieces[n]]
            n += 1
    ranks = []
    for rank in range(7, -1, -1):
        text, empty = "", 0
        for file in range(8):
            c = grid[rank * 8 + file]
            if not c:
                empty += 1
                continue
            if empty:
                text += str(empty)
            empty = 0
            text += c
        ranks.append(text + (str(empty) if empty else ""))
    return "/".join(ranks) + (" w" if side == 0 else " b") + " - - 0 1"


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

    total = os.path.getsize(args.records) // 32
    if total == 0:
        sys.exit("no records in " + args.records)
    random.seed(args.seed)
    chosen = sorted(random.sample(range(total), min(args.count, total)))
    fens = []
    file = open(args.records, "rb")
    for i in chosen:
        file.seek(i * 32)
        r = file.read(32)
        occupied = int.from_bytes(r[0:8], "little")
        codes = [(r[8 + k // 2] >> (4 * (k & 1))) & 15 for k in range(bin(occupied).count("1"))]
        fens.append(record_fen(occupied, codes, r[27]))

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
