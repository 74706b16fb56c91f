#!/usr/bin/python3
"""scripts/train-round.sh end to end on a tiny fixture: two data folders of
seeds played by scripts/datagen/task.sh (games and records, one line without
a data hash, as older lines are), trained from scratch with the round's
recipe at a toy width; no game may have positions both in training and in
validation, the exported network must carry the recipe's shape, the
settings file every data file with its hash, and data that is not what
its line says must be refused before anything is trained.

usage: round_test.py ENGINE TRAINER WORKDIR
"""
import hashlib
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))

try:
    import numpy  # noqa: F401
except ImportError:
    print("skipped: python3-numpy is not installed")
    sys.exit(77)

import netfile  # noqa: E402

engine, trainer, work = (os.path.abspath(a) for a in sys.argv[1:4])
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
SCRIPT = os.path.join(ROOT, "scripts", "train-round.sh")
TASK = os.path.join(ROOT, "scripts", "datagen", "task.sh")
PLAY = ["nodes", "300", "openingnodes", "300", "hash", "2", "threads", "2"]

first, second = os.path.join(work, "first"), os.path.join(work, "second")
for folder, seed, extra in ((first, 21, ["format", "games", "games", "5"]), (first, 22, ["games", "3"]),
                            (second, 23, ["format", "games", "games", "3"])):
    subprocess.run(["bash", TASK, engine, folder, str(seed)] + PLAY + extra, check=True, capture_output=True,
                   timeout=300)
# The records seed's line as older lines are: nine fields, no data hash.
line22 = os.path.join(first, "runs", "22.tsv")
fields = open(line22).read().rstrip("\n").split("\t")
assert len(fields) == 10, fields
open(line22, "w").write("\t".join(fields[:9]) + "\n")
lines = {s: open(os.path.join(d, "runs", f"{s}.tsv")).read().rstrip("\n").split("\t")
         for d, s in ((first, 21), (first, 22), (second, 23))}
positions = sum(int(f[2]) for f in lines.values())
assert 300 < positions < 3000, positions


def sha256(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def train_round(out, *flags, folders=(first, second)):
    return subprocess.run(["bash", SCRIPT, "--engine", engine, "--trainer", trainer, "--hidden", "32", "--batch", "64",
                           "--threads", "2", "--chunk-records", "300", "--validation", "0.1", "--check-count", "100"]
                          + list(flags) + [out] + list(folders), capture_output=True, text=True, timeout=300)


# The whole recipe: every seed's positions shuffled once, trained with the
# round's levers, exported and checked against the engine.
out = os.path.join(work, "round")
run = train_round(out, "--epochs", "2")
assert run.returncode == 0, run.stdout + run.stderr
assert "1 seeds have no data hash" in run.stdout and "agree on 100 of 100 positions" in run.stdout, run.stdout
shuffle = {l.split()[0]: int(l.split()[-1]) for l in open(os.path.join(out, "shuffled", "shuffle.txt"))
           if not l.startswith("games ")}
assert shuffle["records"] + shuffle["validation"] == positions and shuffle["validation"] > 0, (shuffle, positions)


# The held-out share is whole games: each game of the games seeds, expanded
# on its own, lies whole in validation.bin or whole in the chunks, and the
# games held out are the share (0.1) of all the set's games.
def frames(data):
    at = 0
    while at < len(data):
        men = bin(int.from_bytes(data[at + 13:at + 21], "little")).count("1")
        end = at + 21 + (men + 1) // 2 + 4 * int.from_bytes(data[at + 6:at + 8], "little") + 4
        yield data[at:end]
        at = end


R = netfile.RECORD_BYTES
split = lambda b: [b[i:i + R] for i in range(0, len(b), R)]  # noqa: E731
game_of, games_of_seeds = {}, 0
one, one_records = os.path.join(work, "one-game.bin"), os.path.join(work, "one-game-records.bin")
for folder, seed in ((first, 21), (second, 23)):
    for i, frame in enumerate(frames(open(os.path.join(folder, f"data-{seed}.bin"), "rb").read())):
        open(one, "wb").write(frame)
        if os.path.exists(one_records):
            os.remove(one_records)
        subprocess.run([engine, "expand", one, one_records], check=True, capture_output=True, timeout=60)
        records = split(open(one_records, "rb").read())
        games_of_seeds += bool(records)
        for r in records:
            game_of.setdefault(r, set()).add((seed, i))
sides = {}
shuffled_dir = os.path.join(out, "shuffled")
for name in sorted(os.listdir(shuffled_dir)):
    if name.endswith(".bin"):
        for r in split(open(os.path.join(shuffled_dir, name), "rb").read()):
            if len(game_of.get(r, ())) == 1:
                sides.setdefault(next(iter(game_of[r])), set()).add(name == "validation.bin")
assert len(sides) == games_of_seeds > 5, (len(sides), games_of_seeds)
assert all(len(s) == 1 for s in sides.values()), sides
games_line = [l.split() for l in open(os.path.join(shuffled_dir, "shuffle.txt")) if l.startswith("games ")]
assert len(games_line) == 1 and games_line[0][2] == "held", games_line
set_games, held_games = int(games_line[0][1]), int(games_line[0][3])
# Seed 22's three games are records: the shuffle finds them by their plies.
assert set_games == games_of_seeds + 3 and held_games == max(1, int(0.1 * set_games + 0.5)), (set_games, held_games)
assert sum(True in s for s in sides.values()) <= held_games, sides
shape = netfile.read_network(os.path.join(out, "network.nnue"))[0]
four = [0] * 8 + [1] * 8 + [2] * 16 + [3] * 32
assert (shape.hidden, shape.activation, shape.output_buckets, shape.mirror) == (32, 1, 8, 1), shape.as_dict()
assert list(shape.king_bucket_map) == four, shape.king_bucket_map

settings = open(os.path.join(out, "network.settings")).read()
data = sorted(l.split("\t")[1:] for l in settings.splitlines() if l.startswith("data\t"))
want = sorted([folder, str(seed), fmt, os.path.join(folder, f"data-{seed}.bin"),
               str(os.path.getsize(os.path.join(folder, f"data-{seed}.bin"))),
               sha256(os.path.join(folder, f"data-{seed}.bin")), lines[seed][1], lines[seed][2], mark]
              for folder, seed, fmt, mark in ((first, 21, "games", lines[21][9]), (first, 22, "records", "-"),
                                              (second, 23, "games", lines[23][9])))
assert data == want, (data, want)
commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "HEAD"], capture_output=True, text=True).stdout.strip()
for text in ("--factorise", "--weight-decay 0.01", "--result-weight 0.4", "--lr-schedule cosine --lr-final 0.02",
             "--king-buckets " + ",".join(map(str, four)), "\nepoch 2\ttraining loss",
             f"positions\ttraining {shuffle['records']} validation {shuffle['validation']}\n",
             f"validation games\t{held_games} of {set_games}\n", "commit\t" + commit,
             "sha256 " + sha256(os.path.join(out, "network.nnue"))):
    assert text in settings, (text, settings)

# Run again, nothing is redone; with other settings, the folder is refused.
run = train_round(out, "--epochs", "2")
assert run.returncode == 0 and "expand: done" not in run.stdout and "trainer:" not in run.stdout, run
run = train_round(out, "--epochs", "3")
assert run.returncode == 1 and "made from other data or settings" in run.stderr, run

# Eight king buckets: ranks 1 and 2 split at file c, files e..h mirrored.
out8 = os.path.join(work, "round8")
run = train_round(out8, "--epochs", "1", "--king-buckets", "8", "--max-batches", "2", "--no-factorise")
assert run.returncode == 0, run.stdout + run.stderr
rank = lambda a, b: [a, a, b, b, b, b, a, a]  # noqa: E731
eight = rank(0, 1) + rank(2, 3) + [4] * 8 + [5] * 8 + [6] * 16 + [7] * 16
assert list(netfile.read_network(os.path.join(out8, "network.nnue"))[0].king_bucket_map) == eight
assert "--factorise" not in open(os.path.join(out8, "network.settings")).read()

# One king bucket, the shape of the nets before this recipe: no factoriser
# (it would only split each row in two), and the engine reads the net.
out1 = os.path.join(work, "round1")
run = train_round(out1, "--epochs", "1", "--king-buckets", "1", "--max-batches", "2")
assert run.returncode == 0, run.stdout + run.stderr
one = netfile.read_network(os.path.join(out1, "network.nnue"))[0]
assert one.king_bucket_count == 1 and list(one.king_bucket_map) == [0] * 64, one.as_dict()
assert "--factorise" not in open(os.path.join(out1, "network.settings")).read()

# Refused before any work, by name: a file that is not its line's (a
# flipped byte, a cut tail), a seed in two folders, a folder of no seeds.
games = open(os.path.join(second, "data-23.bin"), "rb").read()
bad = os.path.join(work, "bad")
for damage, why in ((lambda: games[:100] + bytes([games[100] ^ 1]) + games[101:], "is not the data of its line"),
                    (lambda: games[:-7], f"has {len(games) - 7} bytes, its line says {len(games)}"),
                    (None, "seed 21 is in"), ("empty", "no finished seed")):
    shutil.rmtree(bad, ignore_errors=True)
    if damage == "empty":
        os.makedirs(os.path.join(bad, "runs"))
    elif damage:
        shutil.copytree(second, bad)
        open(os.path.join(bad, "data-23.bin"), "wb").write(damage())
    else:
        shutil.copytree(first, bad)
    refused = os.path.join(work, "refused")
    run = train_round(refused, folders=(first, bad) if damage is None else (bad,))
    assert run.returncode == 1 and why in run.stderr, (why, run)
    assert not os.path.exists(refused), why

print("1 passed, 0 failed")
