#!/usr/bin/env python3
"""One picture of every evaluation mode's measured strength.

    tools/strength/modes_plot.py TSV PNG [MARKDOWN]

Reads the match table TSV (docs/matches.tsv: one match per line, W/D/L of
the first engine), pools the matches of the same engines in the same round,
and draws each pairing's Elo difference with its 95% interval, the rows
grouped by engine and coloured by the kind of opponent. The Elo and interval
are the match runner's per-game figures (tools/match/lib/stats.js),
recomputed from W/D/L. With MARKDOWN the table of the rows is written there.
Needs python3-matplotlib.
"""
import csv
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt

Z95 = 1.959963984540054


def elo_from_score(score):
    if score <= 0:
        return -math.inf
    if score >= 1:
        return math.inf
    return -400 * math.log10(1 / score - 1)


def elo_interval(w, d, l):
    """Elo of a W/D/L result and its 95% interval, per game."""
    n = w + d + l
    mean = (w + d / 2) / n
    variance = (w * (1 - mean) ** 2 + d * (0.5 - mean) ** 2 + l * mean ** 2) / n
    se = math.sqrt(variance / n)
    return elo_from_score(mean), elo_from_score(mean - Z95 * se), elo_from_score(mean + Z95 * se)


def read_matches(path):
    with open(path, newline="") as f:
        lines = [line for line in f if not line.startswith("#")]
    rows = []
    for r in csv.DictReader(lines, delimiter="\t"):
        w, d, l = int(r["wins"]), int(r["draws"]), int(r["losses"])
        if w + d + l != int(r["games"]):
            raise SystemExit(f"{path}: {r['engine']} vs {r['opponent']}: W/D/L do not add up to {r['games']} games")
        rows.append((r["engine"], r["opponent"], r["round"], w, d, l))
    return rows


def pool(rows):
    """Matches of the same engines in the same round, added up, in the
    order of their first line."""
    pooled = {}
    for engine, opponent, rnd, w, d, l in rows:
        key = (engine, opponent, rnd)
        a = pooled.setdefault(key, [0, 0, 0, 0])
        a[0] += w
        a[1] += d
        a[2] += l
        a[3] += 1
    return [(k[0], k[1], k[2], *v) for k, v in pooled.items()]


def kind(opponent):
    if opponent.startswith("Stockfish") and "UCI_Elo" in opponent:
        return "Stockfish 15.1 at the same UCI_Elo (limited strength)"
    if opponent.startswith("Stockfish"):
        return "Stockfish 15.1, full strength"
    if opponent.startswith("network"):
        return "the previous network"
    return "the hand-written evaluation"


COLOURS = {
    "the hand-written evaluation": "tab:blue",
    "the previous network": "tab:green",
    "Stockfish 15.1, full strength": "tab:red",
    "Stockfish 15.1 at the same UCI_Elo (limited strength)": "tab:purple",
}


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    tsv, png = sys.argv[1], sys.argv[2]
    rows = pool(read_matches(tsv))

    table = ["| Engine | Opponent | Round | Games | +/=/- | Elo (95%) |", "|---|---|---|---|---|---|"]
    labels, values, lows, highs, colours = [], [], [], [], []
    for engine, opponent, rnd, w, d, l, matches in rows:
        e, lo, hi = elo_interval(w, d, l)
        n = w + d + l
        note = f", {matches} matches" if matches > 1 else ""
        table.append(f"| {engine} | {opponent} | {rnd} | {n}{note} | {w}/{d}/{l} | {e:+.1f} [{lo:+.1f}, {hi:+.1f}] |")
        labels.append(f"{engine} vs {opponent} ({n} games{', round ' + rnd if rnd.isdigit() else ''})")
        values.append(e)
        lows.append(e - lo)
        highs.append(hi - e)
        colours.append(COLOURS[kind(opponent)])
    print("\n".join(table))
    if len(sys.argv) == 4:
        with open(sys.argv[3], "w") as f:
            f.write("\n".join(table) + "\n")

    fig, ax = plt.subplots(figsize=(10, 0.42 * len(rows) + 2.6))
    ys = list(range(len(rows)))[::-1]
    for y, v, lo, hi, c in zip(ys, values, lows, highs, colours):
        ax.errorbar([v], [y], xerr=[[lo], [hi]], fmt="o", color=c, capsize=4)
        ax.annotate(f"{v:+.0f}", (v, y), textcoords="offset points", xytext=(0, 6), ha="center", fontsize=8)
    # A line between the rows of one engine and the next.
    for i in range(1, len(rows)):
        if rows[i][0].split(",")[0] != rows[i - 1][0].split(",")[0]:
            ax.axhline(ys[i] + 0.5, color="grey", linewidth=0.5, alpha=0.5)
    ax.axvline(0, color="grey", linewidth=1)
    ax.set_yticks(ys)
    ax.set_yticklabels(labels, fontsize=9)
    ax.set_ylim(-0.6, len(rows) - 0.4)
    ax.set_xlabel("Elo difference to the opponent, 95% interval (10+0.1, one thread)")
    fig.suptitle("Each mode and network against the peers it was measured against")
    ax.grid(True, axis="x", alpha=0.3)
    handles = [ax.plot([], [], "o", color=c)[0] for c in COLOURS.values()]
    fig.legend(handles, [f"opponent: {name}" for name in COLOURS], loc="lower center", ncol=2, fontsize=8,
               frameon=False)
    fig.tight_layout(rect=(0, 0.07, 1, 1))
    fig.savefig(png, dpi=100)


if __name__ == "__main__":
    main()
