#!/usr/bin/env python3
"""Table and plot of a strength calibration (tools/strength/calibrate.sh).

    tools/strength/plot.py OUTDIR PNG [MARKDOWN]

Reads OUTDIR/elo-X.json (the match runner's summaries; for a match stopped
before its end, the last tally line of OUTDIR/elo-X.log), prints one line per
setting: games, score, the measured Elo of Veltrane at UCI_Elo X, i.e. X plus
the Elo difference to Stockfish at UCI_Elo X, with its 95% interval, and draws
measured against set Elo into PNG. With MARKDOWN the table is also written
there.
"""
import glob
import json
import os
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt


TALLY = re.compile(r"^game (\d+)/(\d+) .*: \+(\d+) =(\d+) -(\d+) elo (-?[\d.]+|-?inf) \[(-?[\d.]+|-?inf), (-?[\d.]+|-?inf)\]")


def summarise_log(path):
    """The runner's running tally after the last finished game of a match
    that was stopped before its end (no summary file)."""
    last = None
    with open(path) as f:
        for line in f:
            m = TALLY.match(line)
            if m:
                last = m
    if not last:
        return None
    w, d, l = int(last.group(3)), int(last.group(4)), int(last.group(5))
    e, lo, hi = (float(last.group(k)) for k in (6, 7, 8))
    return w + d + l, w, d, l, (w + d / 2) / (w + d + l), e, lo, hi, 0


def summarise(path):
    """W/D/L of Veltrane, score, Elo difference and its 95% interval as the
    match runner computed them (per game), faults; None for a file that holds
    no match summary."""
    try:
        with open(path) as f:
            data = json.load(f)
        w, d, l = data["wins"], data["draws"], data["losses"]
        elo = data["elo"]
    except (OSError, ValueError, KeyError) as e:
        print(f"skipping {path}: {e}", file=sys.stderr)
        return None
    faults = sum(data.get("faults", {}).values()) if isinstance(data.get("faults"), dict) else 0
    return w + d + l, w, d, l, data["score"], elo["value"], elo["low95"], elo["high95"], faults


def main():
    out, png = sys.argv[1], sys.argv[2]
    md = sys.argv[3] if len(sys.argv) > 3 else None
    rows = []
    settings = {int(re.search(r"elo-(\d+)\.(json|log)$", p).group(1))
                for p in glob.glob(os.path.join(out, "elo-*.json")) + glob.glob(os.path.join(out, "elo-*.log"))}
    partial = set()
    for setting in sorted(settings):
        summary = None
        if os.path.exists(os.path.join(out, f"elo-{setting}.json")):
            summary = summarise(os.path.join(out, f"elo-{setting}.json"))
        if summary is None and os.path.exists(os.path.join(out, f"elo-{setting}.log")):
            summary = summarise_log(os.path.join(out, f"elo-{setting}.log"))
            if summary:
                partial.add(setting)
        if summary:
            rows.append((setting,) + summary)
    rows.sort()
    lines = ["| UCI_Elo | games | +/=/- | score | Elo vs Stockfish at the same setting (95%) | measured Elo | faults |",
             "|---|---|---|---|---|---|---|"]
    for setting, n, w, d, l, s, e, lo, hi, faults in rows:
        mark = " (stopped early)" if setting in partial else ""
        lines.append(f"| {setting}{mark} | {n} | {w}/{d}/{l} | {100 * s:.1f}% | {e:+.0f} [{lo:+.0f}, {hi:+.0f}] "
                     f"| {setting + e:.0f} [{setting + lo:.0f}, {setting + hi:.0f}] | {faults} |")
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
