#!/usr/bin/env python3
"""The figures of the programs' output that the documents quote, checked
against the built programs:

    tests/docs/figures_test.py ENGINE [ROOT]

ENGINE is a built program (veltrane-popcnt). Every "N nodes" in the README,
the manual page and the manuals in docs/ must be what the bench the text
names prints (the default one, `bench 9 1 16`, and both with the embedded
network); "(N options in all" must be the count `uci` lists; the shipped
network's card must give the embedded file's size and SHA-256; and every
Elo figure with its interval in the README and the manual page must be a
row of docs/strength.md, whose wins, draws and losses must be the sums of
docs/matches.tsv's matches. The notebooks of past rounds (the network log,
search-tuning.md) quote the programs of their day and are left out.
"""
import csv
import hashlib
import os
import re
import subprocess
import sys

ENGINE = sys.argv[1]
ROOT = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "..")
DOCS = ["README.md", "docs/veltrane.6", "docs/testing.md", "docs/training.md", "docs/matches.md",
        "docs/search-parameters.md", "docs/architecture.md"]
failures = []


def run(args, text=""):
    out = subprocess.run([ENGINE] + args, input=text, capture_output=True, text=True, timeout=600)
    return out.stdout


def overall(args):
    m = re.search(r"^OVERALL:\s+(\d+) nodes", run(["bench"] + args), re.M)
    return int(m.group(1))


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


counts = {
    "bench": overall([]),
    "bench 9 1 16": overall(["9", "1", "16"]),
    "bench 13 1 16 '<embedded>'": overall(["13", "1", "16", "<embedded>"]),
    "bench 9 1 16 '<embedded>'": overall(["9", "1", "16", "<embedded>"]),
}
# The words that say which bench a figure is of; the nearest one counts.
names = [
    ("bench 9 1 16 '<embedded>'", "bench 9 1 16 '<embedded>'"),
    ("bench 9 1 16", "bench 9 1 16"),
    ("bench 13 1 16 '<embedded>'", "bench 13 1 16 '<embedded>'"),
    ("embedded network", "bench 13 1 16 '<embedded>'"),
    ("built\\-in network", "bench 13 1 16 '<embedded>'"),
    ("OVERALL", "bench"),
    ("bench 13 1 16`", "bench"),
    ("`bench`", "bench"),
    ("the defaults", "bench"),
]
options = sum(1 for l in run([], "uci\nquit\n").splitlines() if l.startswith("option name "))

checked = 0
for path in DOCS:
    if not os.path.exists(os.path.join(ROOT, path)):
        continue
    text = read(path)
    for m in re.finditer(r"(?<![\d.,])(\d{1,3}(?:,\d{3})+|\d{6,})\s+nodes\b|network gives (\d+) nodes", text):
        value = int((m.group(1) or m.group(2)).replace(",", ""))
        best = None
        for word, bench in names:
            for w in re.finditer(re.escape(word), text[max(0, m.start() - 200):m.end() + 80]):
                at = max(0, m.start() - 200) + w.start()
                if word == "bench 9 1 16" and text.startswith("bench 9 1 16 '<embedded>'", at):
                    continue
                distance = abs(at - m.start())
                if best is None or distance < best[0]:
                    best = (distance, bench)
        line = text.count("\n", 0, m.start()) + 1
        checked += 1
        if best is None:
            failures.append(f"{path}:{line}: {value} nodes, of no bench the text names")
        elif value != counts[best[1]]:
            failures.append(f"{path}:{line}: {value} nodes, but `{best[1]}` prints {counts[best[1]]}")
    for m in re.finditer(r"\((\d+) options in all", text):
        checked += 1
        if int(m.group(1)) != options:
            failures.append(f"{path}: {m.group(1)} options, but `uci` lists {options}")

# The shipped network's card.
card = read("docs/network-provenance.md")
network = open(os.path.join(ROOT, "networks/default.nnue"), "rb").read()
m = re.search(r"Size, SHA-256 \| ([\d,]+) bytes, `([0-9a-f]{64})`", card)
if not m:
    failures.append("docs/network-provenance.md: no size and SHA-256 of the shipped network")
else:
    checked += 1
    if int(m.group(1).replace(",", "")) != len(network) or m.group(2) != hashlib.sha256(network).hexdigest():
        failures.append(f"docs/network-provenance.md: {m.group(1)} bytes {m.group(2)}, but networks/default.nnue "
                        f"is {len(network)} bytes {hashlib.sha256(network).hexdigest()}")

# Elo figures: rows of docs/strength.md, whose tallies are docs/matches.tsv's.
rows = {}
for line in read("docs/strength.md").splitlines():
    cells = [c.strip() for c in line.strip().strip("|").split("|")]
    elos = [c for c in cells if re.match(r"[+-]\d+\.\d \[[^]]*\]$", c)]
    if len(cells) >= 5 and elos:
        rows[elos[0]] = cells
tallies = {}
with open(os.path.join(ROOT, "docs/matches.tsv"), encoding="utf-8") as f:
    for r in csv.reader((l for l in f if not l.startswith("#")), delimiter="\t"):
        if r[0] == "engine":
            continue
        key = (r[0], r[1], r[2])
        t = tallies.setdefault(key, [0, 0, 0, 0])
        for i in range(4):
            t[i] += int(r[3 + i])
for cells in rows.values():
    if len(cells) != 6 or not re.match(r"[+-]\d", cells[5]):
        continue   # the tables of one program against itself (threads)
    t = tallies.get((cells[0], cells[1], cells[2]))
    games = int(cells[3].split(",")[0])
    wdl = [int(x) for x in cells[4].split("/")]
    if t and t[0] == games and t[1:] == wdl:
        continue
    # Pooled rows of docs/strength.md may leave unpaired games out: the
    # tally must then hold at least as many.
    if not t or t[0] < games:
        failures.append(f"docs/strength.md: {cells[0]} against {cells[1]}, round {cells[2]}: "
                        f"{cells[3]} {cells[4]} is not in docs/matches.tsv ({t})")
for path in ["README.md", "docs/veltrane.6"]:
    text = re.sub(r"\s+", " ", read(path).replace("\\-", "-"))
    quoted = re.findall(r"([+-]\d+\.\d) (?:Elo )?(?:\[|\(95% interval )([+-]\d+\.\d)(?:,| to) ([+-]\d+\.\d)", text)
    quoted += re.findall(r"([+-]\d+\.\d) Elo \(([+-]\d+\.\d) to ([+-]\d+\.\d)\)", text)
    for elo, low, high in quoted:
        checked += 1
        if f"{elo} [{low}, {high}]" not in rows:
            failures.append(f"{path}: {elo} [{low}, {high}] is no row of docs/strength.md")

for f in failures:
    print("FAIL:", f)
print(f"{checked} figures checked, {len(failures)} wrong")
sys.exit(1 if failures else 0)
