#!/usr/bin/env python3
"""Table and plot of a strength calibration (tools/strength/calibrate.sh).

    tools/strength/plot.py OUTDIR PNG [MARKDOWN]

Reads OUTDIR/elo-X.json (the match runner's summaries), prints one line per
setting: games, score, the measured Elo of Veltrane at UCI_Elo X, i.e. X plus
the Elo difference to Stockfish at UCI_Elo X, with its 95% interval, and draws
measured against set Elo into PNG. With MARKDOWN the table is also written
there.
"""
import glob
import json
import math
import os
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt


def elo_of(score):
    score = min(max(score, 1e-6), 1 - 1e-6)
    return -400 * math.log10(1 / score - 1)


def summarise(path):
    """W/D/L of the first engine, Elo difference and its 95% interval."""
    with open(path) as f:
        data = json.load(f)
    # Counts from the runner's summary; the interval is the normal
    # approximation on the per-game score, as the runner prints it.
    r = data.get("result", data)
    w, d, l = r["wins"], r["draws"], r["losses"]
    n = w + d + l
    s = (w + d / 2) / n
    var = (w * (1 - s) ** 2 + d * (0.5 - s) ** 2 + l * (0 - s) ** 2) / n
    half = 1.96 * math.sqrt(var / n)
    return n, w, d, l, s, elo_of(s), elo_of(s - half), elo_of(s + half)


def main():
    out, png = sys.argv[1], sys.argv[2]
    md = sys.argv[3] if len(sys.argv) > 3 else None
    rows = []
    for path in glob.glob(os.path.join(out, "elo-*.json")):
        setting = int(re.search(r"elo-(\d+)\.json$", path).group(1))
        rows.append((setting,) + summarise(path))
    rows.sort()
    lines = ["| UCI_Elo | games | +/=/- | score | Elo vs Stockfish at the same setting (95%) | measured Elo |",
             "|---|---|---|---|---|---|"]
    for setting, n, w, d, l, s, e, lo, hi in rows:
        lines.append(f"| {setting} | {n} | {w}/{d}/{l} | {100 * s:.1f}% | {e:+.0f} [{lo:+.0f}, {hi:+.0f}] "
                     f"| {setting + e:.0f} [{setting + lo:.0f}, {setting + hi:.0f}] |")
    print("\n".join(lines))
    if md:
        with open(md, "w") as f:
            f.write("\n".join(lines) + "\n")

    fig, ax = plt.subplots(figsize=(6, 5))
    xs = [r[0] for r in rows]
    ys = [r[0] + r[6] for r in rows]
    err = [[r[6] - max(r[7], -800) for r in rows], [min(r[8], 800) - r[6] for r in rows]]
    lo, hi = 1300, 2900
    ax.plot([lo, hi], [lo, hi], color="grey", linewidth=1, label="measured = set")
    ax.fill_between([lo, hi], [lo - 75, hi - 75], [lo + 75, hi + 75], color="grey", alpha=0.15, label="±75 Elo")
    ax.errorbar(xs, ys, yerr=err, fmt="o", capsize=4, label="Veltrane (95% interval)")
    ax.set_xlabel("UCI_Elo setting")
    ax.set_ylabel("measured Elo (scale: Stockfish 15.1 UCI_Elo)")
    ax.set_xlim(lo, hi)
    ax.set_ylim(lo - 300, hi + 300)
    ax.grid(True, alpha=0.3)
    ax.legend(loc="upper left")
    fig.tight_layout()
    fig.savefig(png, dpi=100)


if __name__ == "__main__":
    main()
