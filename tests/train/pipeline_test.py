#!/usr/bin/python3
"""The training pipeline end to end on a tiny fixture: self-play records from
the engine, a short training run whose validation loss must fall, and the
export, whose values the engine's network evaluation must reproduce exactly.

usage: pipeline_test.py ENGINE TRAINER WORKDIR
"""
import json
import os
import shutil
import subprocess
import sys
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "train"))

try:
    import numpy as np
except ImportError:
    print("skipped: python3-numpy is not installed")
    sys.exit(77)

import export  # noqa: E402
import netfile  # noqa: E402

engine, trainer, work = sys.argv[1:4]
os.makedirs(work, exist_ok=True)
data = os.path.join(work, "fixture.bin")
if os.path.exists(data):
    os.remove(data)
subprocess.run([engine, "datagen", data, "games", "24", "nodes", "300", "openingnodes", "300", "threads", "2",
                "seed", "5", "hash", "2"], check=True, capture_output=True, timeout=300)
records = os.path.getsize(data) // netfile.RECORD_BYTES
assert records > 1000, records
whole_data = open(data, "rb").read()


def history_of(model_dir):
    return json.load(open(os.path.join(model_dir, "history.json")))["history"]


def train_run(args, **kw):
    return subprocess.run([trainer, "--data", data, "--batch", "256", "--hidden", "32", "--threads", "2"] + args,
                          capture_output=True, text=True, timeout=300, **kw)


# The checkpoint folder is made before any work; a path that cannot be one is
# refused at once, not after an epoch of training.
fresh = os.path.join(work, "new")
shutil.rmtree(fresh, ignore_errors=True)
run = train_run(["--dir", os.path.join(fresh, "model"), "--epochs", "1", "--max-batches", "2", "--validation", "0"])
assert run.returncode == 0, run.stderr
assert os.path.exists(os.path.join(fresh, "model", "model.bin"))

# The score-to-result scale K the trainer fitted (on every record but the
# one held out) is the one this module's own fit finds, and a sane number of
# centipawns for the engine's play.
row, sq, co, ty, score, result, stm, counts = netfile.decode(netfile.load_records([data]))
k_ref, _ = netfile.fit_score_scale(score, result)
k = json.load(open(os.path.join(fresh, "model", "history.json")))["k"]
assert 50 < k_ref < 1000 and abs(k - k_ref) < 0.005 * k_ref, (k, k_ref)

# A learning rate far too high drives the output weights to their bound: the
# largest the format's integers allow for the squared activation. Clipped,
# the model still quantises.
clipped = os.path.join(work, "clipped")
run = train_run(["--dir", clipped, "--epochs", "1", "--batch", "64", "--lr", "1", "--max-batches", "30"])
assert run.returncode == 0, run.stderr
fshape, w1, b1, w2, b2, _ = export.read_float_model(os.path.join(clipped, "model.bin"))
bound = 32767 / (fshape.qa * fshape.qb)
assert 0.95 * bound < abs(w2).max() <= bound, (abs(w2).max(), bound)
netfile.quantise(fshape, w1, b1, w2, b2)
blocker = os.path.join(work, "blocker")
open(blocker, "w").close()
run = train_run(["--dir", os.path.join(blocker, "model"), "--epochs", "1"])
assert run.returncode != 0 and blocker in run.stderr and "validation loss" not in run.stdout, run

# A file ending in a partial record (an interrupted copy): both readers say
# so, use its whole records, and read the next file from its own start.
whole = open(data, "rb").read()
torn, good = os.path.join(work, "torn.bin"), os.path.join(work, "good.bin")
open(torn, "wb").write(whole[:100 * netfile.RECORD_BYTES] + whole[:13])
open(good, "wb").write(whole[200 * netfile.RECORD_BYTES:250 * netfile.RECORD_BYTES])
run = subprocess.run([trainer, "--data", torn, good, "--dir", os.path.join(work, "torn"), "--epochs", "1",
                      "--hidden", "32", "--threads", "2", "--validation", "0.1"],
                     capture_output=True, text=True, timeout=300)
assert run.returncode == 0, run.stderr
assert torn in run.stderr and "partial record" in run.stderr and good not in run.stderr, run.stderr
assert "135 training and 15 validation positions (0 refused)" in run.stdout, run.stdout
# A folder among the files is refused by name, not read as no records.
run = subprocess.run([trainer, "--data", good, work, "--dir", os.path.join(work, "folder"), "--epochs", "1",
                      "--hidden", "32", "--threads", "2"], capture_output=True, text=True, timeout=300)
assert run.returncode == 1 and "cannot read " + work in run.stderr and "validation loss" not in run.stdout, run
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    both = netfile.load_records([torn, good])
assert [torn in str(w.message) and "partial record" in str(w.message) for w in caught] == [True], caught
assert bytes(both) == whole[:100 * netfile.RECORD_BYTES] + whole[200 * netfile.RECORD_BYTES:250 * netfile.RECORD_BYTES]

model = os.path.join(work, "model")
os.makedirs(model, exist_ok=True)
for f in ("model.bin", "adam.bin", "history.json"):
    if os.path.exists(os.path.join(model, f)):
        os.remove(os.path.join(model, f))
out = subprocess.run([trainer, "--data", data, "--dir", model, "--epochs", "3", "--batch", "256",
                      "--hidden", "32", "--threads", "2", "--validation", "0.1"],
                     check=True, capture_output=True, text=True, timeout=300).stdout
start = float([l for l in out.splitlines() if "epoch 0 validation loss" in l][0].split()[-1])
history = history_of(model)
assert len(history) == 3
assert history[-1]["validation_loss"] < 0.9 * start, (start, history)

# A resumed run continues from the checkpoint's epoch and keeps the earlier
# epochs' history; with four epochs the step schedule cuts the rate for the
# last one.
out = subprocess.run([trainer, "--data", data, "--dir", model, "--epochs", "4", "--batch", "256", "--threads", "2",
                      "--validation", "0.1", "--resume"], check=True, capture_output=True, text=True, timeout=300).stdout
assert "after epoch 3" in out and "epoch 4 training loss" in out, out
assert [h["lr"] for h in history_of(model)] == [0.001, 0.001, 0.001, 0.0003], history_of(model)

# Stopped after two epochs and resumed, a run ends with the same weights and
# optimiser state as one that was not (the step schedule's first epochs are
# the same for a run of two epochs as for one of four).
for part, epochs in (("whole", ["4"]), ("parts", ["2", "4"])):
    d = os.path.join(work, part)
    shutil.rmtree(d, ignore_errors=True)
    for n in epochs:
        run = train_run(["--dir", d, "--epochs", n, "--max-batches", "3", "--resume"])
        assert run.returncode == 0, run.stderr
assert all(open(os.path.join(work, "whole", f), "rb").read() == open(os.path.join(work, "parts", f), "rb").read()
           for f in ("model.bin", "adam.bin"))


# The checkpoint is one unit. A run whose adam.bin cannot be written at its
# second epoch (a full disk; here a folder in the way of its temporary file)
# fails and leaves the first epoch's checkpoint whole, from which a resume
# ends as the unbroken run does. A stop between the renames (adam.bin of
# epoch 2 in place, its model.bin and history.json still temporary) is
# finished on resume. A mixed pair or a torn history.json is refused and
# left as it is.
def same_as_whole(d):
    return all(open(os.path.join(work, "whole", f), "rb").read() == open(os.path.join(d, f), "rb").read()
               for f in ("model.bin", "adam.bin"))


broken, stopped = os.path.join(work, "broken"), os.path.join(work, "stopped")
for d in (broken, stopped):
    shutil.rmtree(d, ignore_errors=True)
assert train_run(["--dir", broken, "--epochs", "1", "--max-batches", "3"]).returncode == 0
shutil.copytree(broken, stopped)  # at epoch 1
os.mkdir(os.path.join(broken, "adam.bin.tmp"))
run = train_run(["--dir", broken, "--epochs", "2", "--max-batches", "3", "--resume"])
assert run.returncode == 1 and "cannot write the checkpoint" in run.stderr, run
os.rmdir(os.path.join(broken, "adam.bin.tmp"))
assert sorted(os.listdir(broken)) == ["adam.bin", "history.json", "model.bin"], os.listdir(broken)
run = train_run(["--dir", broken, "--epochs", "4", "--max-batches", "3", "--resume"])
assert run.returncode == 0 and "after epoch 1" in run.stdout, run
assert same_as_whole(broken) and len(history_of(broken)) == 4
second = os.path.join(work, "second")
shutil.rmtree(second, ignore_errors=True)
assert train_run(["--dir", second, "--epochs", "2", "--max-batches", "3"]).returncode == 0
shutil.copy(os.path.join(second, "adam.bin"), os.path.join(stopped, "adam.bin"))
for f in ("model.bin", "history.json"):
    shutil.copy(os.path.join(second, f), os.path.join(stopped, f + ".tmp"))
run = train_run(["--dir", stopped, "--epochs", "4", "--max-batches", "3", "--resume"])
assert run.returncode == 0 and "after epoch 2" in run.stdout, run
assert same_as_whole(stopped) and len(history_of(stopped)) == 4
shutil.copy(os.path.join(second, "adam.bin"), os.path.join(stopped, "adam.bin"))
before = {f: open(os.path.join(stopped, f), "rb").read() for f in os.listdir(stopped)}
run = train_run(["--dir", stopped, "--epochs", "5", "--max-batches", "3", "--resume"])
assert run.returncode == 1 and "adam.bin (epoch 2) is not the optimiser state of model.bin (epoch 4)" in run.stderr
assert before == {f: open(os.path.join(stopped, f), "rb").read() for f in os.listdir(stopped)}
shutil.copy(os.path.join(broken, "adam.bin"), os.path.join(stopped, "adam.bin"))
text = open(os.path.join(stopped, "history.json")).read()
open(os.path.join(stopped, "history.json"), "w").write(text[:len(text) // 2])
run = train_run(["--dir", stopped, "--epochs", "5", "--max-batches", "3", "--resume"])
assert run.returncode == 1 and "history.json is truncated" in run.stderr, run
assert open(os.path.join(stopped, "history.json")).read() == text[:len(text) // 2]


# A set too large for memory: shuffled once on disk into chunks, then
# streamed through a shuffle buffer. Every record that decodes lands in
# exactly one chunk or in validation.bin, in an order that is not the
# file's; a second shuffle into the folder is refused; training from the
# chunks lowers the validation loss and resumes as an unbroken run ends; a
# torn chunk or an unfinished folder is refused by name. The validation
# share is whole games the net never trains on, so the set has more games
# (on one thread, so that their order in the file is always the same).
more = os.path.join(work, "more.bin")
if os.path.exists(more):
    os.remove(more)
subprocess.run([engine, "datagen", more, "games", "120", "nodes", "300", "openingnodes", "300", "threads", "1",
                "seed", "6", "hash", "2"], check=True, capture_output=True, timeout=300)
shuf = os.path.join(work, "shuffled")
shutil.rmtree(shuf, ignore_errors=True)
shuffle = [trainer, "--shuffle-into", shuf, "--data", torn, more, "--chunk-records", "500", "--validation", "0.1"]
run = subprocess.run(shuffle, capture_output=True, text=True, timeout=300)
assert run.returncode == 0 and "partial record" in run.stderr, run
R = netfile.RECORD_BYTES
split = lambda b: [b[i:i + R] for i in range(0, len(b), R)]  # noqa: E731
chunks = sorted(f for f in os.listdir(shuf) if f.startswith("chunk-"))
got = [split(open(os.path.join(shuf, f), "rb").read()) for f in chunks + ["validation.bin"]]
want = split(open(torn, "rb").read()[:100 * R] + open(more, "rb").read())
assert len(chunks) >= 4 and sorted(sum(got, [])) == sorted(want), (len(chunks), len(sum(got, [])), len(want))
assert 0.05 * len(want) < len(got[-1]) < 0.15 * len(want), len(got[-1])
first = [want.index(r) for r in got[0][:50]]
assert first != sorted(first), first
assert os.listdir(shuf) == [f for f in os.listdir(shuf) if not f.startswith("part-")]
run = subprocess.run(shuffle, capture_output=True, text=True, timeout=300)
assert run.returncode == 1 and "already holds a shuffled set" in run.stderr, run


def stream_run(d, epochs, *extra):
    return subprocess.run([trainer, "--shuffled", shuf, "--dir", d, "--epochs", epochs, "--batch", "256", "--hidden",
                           "32", "--threads", "2", "--buffer-records", "300"] + list(extra),
                          capture_output=True, text=True, timeout=300)


streamed = os.path.join(work, "streamed")
shutil.rmtree(streamed, ignore_errors=True)
run = stream_run(streamed, "3")
assert run.returncode == 0, run.stderr
start = float([l for l in run.stdout.splitlines() if "epoch 0 validation loss" in l][0].split()[-1])
assert history_of(streamed)[-1]["validation_loss"] < 0.9 * start, (start, history_of(streamed))
for part, epochs in (("swhole", ["4"]), ("sparts", ["2", "4"])):
    d = os.path.join(work, part)
    shutil.rmtree(d, ignore_errors=True)
    for n in epochs:
        assert stream_run(d, n, "--resume").returncode == 0
assert all(open(os.path.join(work, "swhole", f), "rb").read() == open(os.path.join(work, "sparts", f), "rb").read()
           for f in ("model.bin", "adam.bin"))
tornchunk = os.path.join(work, "tornchunk")
shutil.rmtree(tornchunk, ignore_errors=True)
shutil.copytree(shuf, tornchunk)
with open(os.path.join(tornchunk, chunks[1]), "ab") as f:
    f.write(b"x" * 13)
for folder, why in ((tornchunk, chunks[1] + " holds " + str(len(got[1])) + " records and a partial one"),
                    (work, "no shuffle.txt")):
    run = subprocess.run([trainer, "--shuffled", folder, "--dir", os.path.join(work, "refused-stream")],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 1 and why in run.stderr and "validation loss" not in run.stdout, (why, run)


def exported(model_dir, name):
    """Exports a trainer folder; the engine's values of 300 record positions
    must be the exporter's integer forward pass."""
    net = os.path.join(work, name)
    assert export.main(["--model", model_dir, "--out", net, "--engine", engine, "--records", data,
                        "--count", "300"]) == 0
    return netfile.read_network(net)[0]


assert exported(model, "fixture.nnue").hidden == 32

# Wider networks train, and the engine reads them as the exporter computes them.
for hidden in (512, 1024):
    wide = os.path.join(work, f"hidden{hidden}")
    shutil.rmtree(wide, ignore_errors=True)
    run = train_run(["--dir", wide, "--epochs", "1", "--hidden", str(hidden)])
    assert run.returncode == 0, run.stderr
    assert exported(wide, f"hidden{hidden}.nnue").hidden == hidden

# The cosine schedule: two warm-up steps rising to lr, then half a cosine down
# to lr * lr-final at the run's last step (two steps an epoch here; the
# history holds each epoch's last rate).
cosine = os.path.join(work, "cosine")
shutil.rmtree(cosine, ignore_errors=True)
run = train_run(["--dir", cosine, "--epochs", "4", "--max-batches", "2", "--lr", "0.01", "--lr-schedule", "cosine",
                 "--lr-final", "0.1", "--warmup", "2"])
assert run.returncode == 0, run.stderr
rates = [h["lr"] for h in history_of(cosine)]
assert all(abs(a - b) < 1e-9 for a, b in zip(rates, [0.01, 0.00775, 0.00325, 0.001])) and len(rates) == 4, rates

# Mirrored input and two king buckets (own king on the first two ranks or
# not): the network trains and exports with that shape.
shaped = os.path.join(work, "shaped")
shutil.rmtree(shaped, ignore_errors=True)
buckets = ",".join("0" if square < 16 else "1" for square in range(64))
run = train_run(["--dir", shaped, "--epochs", "3", "--batch", "128", "--lr", "0.003", "--mirror",
                 "--king-buckets", buckets])
assert run.returncode == 0, run.stderr
nshape = exported(shaped, "shaped.nnue")
assert nshape.mirror == 1 and nshape.king_bucket_count == 2 and nshape.king_bucket_map[8] == 0

# The factoriser: king buckets trained with shared rows, folded into the
# export (the engine's format, unchanged); AdamW's decay alongside. A run
# stopped and resumed ends as an unbroken one (the shared rows and their
# moments are in adam.bin); without king buckets it is refused.
for part, epochs in (("fwhole", ["4"]), ("fparts", ["2", "4"])):
    d = os.path.join(work, part)
    shutil.rmtree(d, ignore_errors=True)
    for n in epochs:
        run = train_run(["--dir", d, "--epochs", n, "--max-batches", "4", "--mirror", "--king-buckets", buckets,
                         "--factorise", "--weight-decay", "0.01", "--resume"])
        assert run.returncode == 0 and "factorised" in run.stdout, run
assert all(open(os.path.join(work, "fwhole", f), "rb").read() == open(os.path.join(work, "fparts", f), "rb").read()
           for f in ("model.bin", "adam.bin"))
assert json.load(open(os.path.join(work, "fwhole", "history.json")))["factoriser"] == 1
assert exported(os.path.join(work, "fwhole"), "factorised.nnue").king_bucket_count == 2
shutil.rmtree(os.path.join(work, "unbucketed"), ignore_errors=True)
run = train_run(["--dir", os.path.join(work, "unbucketed"), "--factorise"])
assert run.returncode == 2 and "--factorise needs two or more --king-buckets" in run.stderr, run
assert not os.path.exists(os.path.join(work, "unbucketed")) and run.stdout == "", run

# The target is lambda * sigmoid(score / K) + (1 - lambda) * result, with
# --result-weight W meaning lambda = 1 - W. Resumed at a vanishing rate over
# the whole set as one batch, the trainer's loss is the loss of its float
# model under the exporter's features, so a feature of the mirrored or
# bucketed positions computed differently would show too; the resumed runs
# name no shape, which comes from the checkpoint.
row, square, colour, ptype, score, result, stm, counts = netfile.decode(netfile.load_records([data]))
pieces = [(square[row == i], colour[row == i], ptype[row == i], int(stm[i])) for i in range(stm.size)]
fshape, w1, b1, w2, b2, info = export.read_float_model(os.path.join(shaped, "model.bin"))
values = np.array(export.float_forward(fshape, w1, b1, w2, b2, pieces))
sigmoid = lambda x: 1 / (1 + np.exp(-x))  # noqa: E731
for flags, lam in ((["--lambda", "1"], 1.0), (["--result-weight", "1"], 0.0), (["--result-weight", "0.25"], 0.75)):
    resumed = os.path.join(work, "blend")
    shutil.rmtree(resumed, ignore_errors=True)
    shutil.copytree(shaped, resumed)
    run = subprocess.run([trainer, "--data", data, "--dir", resumed, "--resume", "--epochs", "4", "--max-batches", "1",
                          "--batch", "100000", "--lr", "1e-9", "--validation", "0", "--threads", "2"] + flags,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    k = info["k"]
    ours = float(np.mean((sigmoid(values / k) - lam * sigmoid(score / k) - (1 - lam) * result) ** 2))
    theirs = history_of(resumed)[-1]["train_loss"]
    assert abs(theirs - ours) < 0.01 * ours, (flags, theirs, ours)

# Output bucket counts that are not powers of two, where formulas that
# agree for 1, 2, 4, 8 and 16 buckets part (3 buckets at 23 men, 5 at 21
# and 27): a network whose value is its output bias alone shows the bucket
# chosen, each bucket's value above the one before. The engine chooses the
# exporter's bucket for every count of men from 2 to 32. The trainer's
# loss (one batch, a vanishing rate) over the records, all given one score
# above every bucket's value, is the one of the exporter's buckets: a
# record put in another bucket moves it by about 1e-4 of itself or more.
men = [c for c in "rnbqkbnrpppppppp" + "PPPPPPPPRNBQKBNR"]
order = [i for i in range(32) if men[i] not in "kK"]
by_count = []
for n in range(2, 33):
    kept = set(order[:n - 2]) | {4, 28}
    ranks = ["".join(men[r * 8 + f] if r * 8 + f in kept else "1" for f in range(8)) for r in range(4)]
    placement = "/".join([ranks[0], ranks[1], "8", "8", "8", "8", ranks[2], ranks[3]])
    for run_length in range(8, 1, -1):
        placement = placement.replace("1" * run_length, str(run_length))
    by_count.append(placement + " w - - 0 1")
assert [len(netfile.fen_to_pieces(f)[0]) for f in by_count] == list(range(2, 33))
scored = os.path.join(work, "scored.bin")
records_scored = np.array(netfile.load_records([data]))
records_scored[:, 24:26] = np.array([1000], dtype="<i2").view(np.uint8)
records_scored.tofile(scored)
for ob in (3, 5):
    bshape = netfile.Shape(hidden=32, output_buckets=ob)
    cp = np.array([-600 + 300 * b for b in range(ob)])
    net = os.path.join(work, f"buckets{ob}.nnue")
    netfile.write_network(net, bshape, np.zeros((bshape.features, 32), np.int16), np.zeros(32, np.int16),
                          np.zeros((ob, 64), np.int16), (cp * bshape.qa * bshape.qb // bshape.scale).astype(np.int32))
    report = export.verify(engine, net, by_count)
    assert report["mismatches"] == 0, (ob, report)
    d = os.path.join(work, f"buckets{ob}")
    shutil.rmtree(d, ignore_errors=True)
    run = subprocess.run([trainer, "--data", scored, "--dir", d, "--init", net, "--epochs", "1", "--max-batches", "1",
                          "--batch", "100000", "--lr", "1e-9", "--validation", "0", "--lambda", "1", "--k", "400",
                          "--threads", "2"], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    info = json.load(open(os.path.join(d, "history.json")))
    last = info["history"][-1]
    theirs = ((last["train_loss"] * info["positions"] + last.get("validation_loss", 0) * info["validation"])
              / (info["positions"] + info["validation"]))
    ours = float(np.mean((sigmoid(cp[netfile.output_bucket(bshape, counts)] / 400) - sigmoid(1000 / 400)) ** 2))
    assert abs(theirs - ours) < 1e-4 * ours, (ob, theirs, ours)

# --init starts from an engine network file: the float weights are its
# integers with the exporter's quantisation undone, so a run of no batches
# exports the very same file, also after a resume (which keeps the file's
# QA, QB, SCALE and its entry in the history). The files: the third network
# and the shipped one (256 and 512 wide, eight output buckets) and a small one setting every other header field
# apart from the defaults (clipped ReLU, QB 64, mirrored, two king buckets,
# negative and large weights). The shape comes from the file, or matches it.
root = os.path.join(HERE, "..", "..")
odd = os.path.join(work, "odd.nnue")
rng = np.random.default_rng(3)
oshape = netfile.Shape(hidden=32, king_buckets=[(sq // 8) % 2 for sq in range(64)], mirror=1, output_buckets=4,
                       activation=0, qa=181, qb=64, scale=300)
netfile.write_network(odd, oshape, rng.integers(-32767, 32768, (2 * 768, 32)).astype(np.int16),
                      rng.integers(-32767, 32768, 32).astype(np.int16),
                      rng.integers(-32767, 32768, (4, 64)).astype(np.int16),
                      rng.integers(-(1 << 22), 1 << 22, 4).astype(np.int32))
for net, flags in ((os.path.join(root, "networks", "round3.nnue"), ["--hidden", "256", "--output-buckets", "8"]),
                   (os.path.join(root, "networks", "default.nnue"), ["--hidden", "512", "--output-buckets", "8"]),
                   (odd, [])):
    d = os.path.join(work, "init")
    shutil.rmtree(d, ignore_errors=True)
    run = subprocess.run([trainer, "--data", data, "--dir", d, "--init", net, "--epochs", "1", "--max-batches", "0",
                          "--threads", "2"] + flags, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    run = subprocess.run([trainer, "--data", data, "--dir", d, "--resume", "--epochs", "2", "--max-batches", "0",
                          "--threads", "2"], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0 and "after epoch 1" in run.stdout, run
    again = os.path.join(work, "again.nnue")
    assert export.main(["--model", d, "--out", again]) == 0
    assert open(again, "rb").read() == open(net, "rb").read(), net
    whole = open(net, "rb").read()
    init = json.load(open(os.path.join(d, "history.json")))["init"]
    assert init == {"path": os.path.abspath(net), "crc32": whole[-4:][::-1].hex()}, init

# --mirror starts a mirrored network from an unmirrored one of one king
# bucket: the weights are the file's, only the flag changes.
third = os.path.join(root, "networks", "round3.nnue")  # 256 wide
d = os.path.join(work, "init-mirrored")
shutil.rmtree(d, ignore_errors=True)
run = subprocess.run([trainer, "--data", data, "--dir", d, "--init", third, "--mirror", "--epochs", "1",
                      "--max-batches", "0", "--threads", "2"], capture_output=True, text=True, timeout=300)
assert run.returncode == 0, run.stderr
folded = os.path.join(work, "folded.nnue")
assert export.main(["--model", d, "--out", folded]) == 0
(fs, *fw), (ts, *tw) = netfile.read_network(folded), netfile.read_network(third)
assert fs.as_dict() == dict(ts.as_dict(), mirror=1), (fs.as_dict(), ts.as_dict())
assert all(np.array_equal(a, b) for a, b in zip(fw, tw))

# --king-buckets starts several buckets from a network of one: each is a
# copy of its weights, so the engine evaluates the start as it does the
# file (here mirrored as well, and compared with the mirrored start above).
ranks = [min(sq // 8, 3) for sq in range(64)]
d = os.path.join(work, "init-buckets")
shutil.rmtree(d, ignore_errors=True)
run = subprocess.run([trainer, "--data", data, "--dir", d, "--init", third, "--mirror", "--king-buckets",
                      ",".join(map(str, ranks)), "--epochs", "1", "--max-batches", "0", "--threads", "2"],
                     capture_output=True, text=True, timeout=300)
assert run.returncode == 0, run.stderr
bucketed = os.path.join(work, "bucketed.nnue")
assert export.main(["--model", d, "--out", bucketed]) == 0
(bs, bw1, *bw), (fs, fw1, *fw) = netfile.read_network(bucketed), netfile.read_network(folded)
assert bs.as_dict() == dict(fs.as_dict(), king_buckets=ranks), bs.as_dict()
assert np.array_equal(bw1, np.tile(fw1, (4, 1))) and all(np.array_equal(a, b) for a, b in zip(bw, fw))
fens = os.path.join(work, "fens.txt")
open(fens, "w").write("\n".join(["rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                                  "8/5k2/8/2K5/8/8/3P4/8 w - - 0 1", "4k3/8/8/8/8/8/8/R3K2R b KQ - 0 1",
                                  "r1bq1rk1/pp3ppp/2n5/3p4/1b6/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 9",
                                  "6k1/5ppp/8/8/8/4K3/5PPP/8 b - - 0 1", "3k4/8/8/8/8/8/8/7K w - - 0 1"]) + "\n")
values = [subprocess.run([engine, "evalnet", n, fens], capture_output=True, text=True, timeout=60).stdout
          for n in (bucketed, folded)]
assert values[0] == values[1] and values[0].count("\n") == 6, values

# A wider --hidden grows the file's network: its neurons come first, the
# new ones have zero bias and output weights (random input weights), so the
# engine evaluates the start as it does the file.
d = os.path.join(work, "init-wider")
shutil.rmtree(d, ignore_errors=True)
run = subprocess.run([trainer, "--data", data, "--dir", d, "--init", third, "--hidden", "512", "--epochs", "1",
                      "--max-batches", "0", "--threads", "2"], capture_output=True, text=True, timeout=300)
assert run.returncode == 0, run.stderr
wider = os.path.join(work, "wider.nnue")
assert export.main(["--model", d, "--out", wider]) == 0
(ws, ww1, wb1, ww2, wb2), (ts, tw1, tb1, tw2, tb2) = netfile.read_network(wider), netfile.read_network(third)
assert ws.as_dict() == dict(ts.as_dict(), hidden=512), ws.as_dict()
assert np.array_equal(ww1[:, :256], tw1) and np.count_nonzero(ww1[:, 256:]) > ww1[:, 256:].size // 2
assert np.array_equal(wb1[:256], tb1) and not wb1[256:].any() and np.array_equal(wb2, tb2)
halves = ww2.reshape(ww2.shape[0], 2, 512)
assert np.array_equal(halves[:, :, :256], tw2.reshape(tw2.shape[0], 2, 256)) and not halves[:, :, 256:].any()
values = [subprocess.run([engine, "evalnet", n, fens], capture_output=True, text=True, timeout=60).stdout
          for n in (wider, third)]
assert values[0] == values[1] and values[0].count("\n") == 6, values

# Refused at once, before the folder is made or any record read (the record
# file named does not exist): a shape that is not the file's, a truncated,
# corrupt or missing file, and --init with --resume.
whole = open(third, "rb").read()
unmirrored = os.path.join(work, "unmirrored.nnue")  # two king buckets
netfile.write_network(unmirrored, netfile.Shape.from_dict(dict(oshape.as_dict(), mirror=0)),
                      *netfile.read_network(odd)[1:])
cut, flipped = os.path.join(work, "cut.nnue"), os.path.join(work, "flipped.nnue")
open(cut, "wb").write(whole[:-100])
open(flipped, "wb").write(whole[:5000] + bytes([whole[5000] ^ 1]) + whole[5001:])
for flags, why in ((["--init", third, "--hidden", "128"], "hidden width 256, more than the 128 of --hidden"),
                   (["--init", odd, "--king-buckets", ",".join(map(str, ranks))], "king bucket map other than"),
                   (["--init", third, "--output-buckets", "1"], "8 output buckets, not the 1"),
                   (["--init", odd, "--activation", "screlu"], "activation crelu, not the screlu"),
                   (["--init", unmirrored, "--mirror"], "not mirrored and has king buckets"),
                   (["--init", cut], "truncated"),
                   (["--init", flipped], "wrong checksum"),
                   (["--init", os.path.join(work, "none.nnue")], "cannot open"),
                   (["--init", third, "--resume"], "--init and --resume exclude each other")):
    refused = os.path.join(work, "refused")
    shutil.rmtree(refused, ignore_errors=True)
    run = subprocess.run([trainer, "--data", os.path.join(work, "none.bin"), "--dir", refused] + flags,
                         capture_output=True, text=True, timeout=60)
    first = run.stderr.splitlines()[0] if run.stderr else ""
    assert run.returncode == 2 and why in first and first.startswith("veltrane-trainer: "), (flags, run)
    assert "--resume" in flags or len(run.stderr.splitlines()) == 1, (flags, run.stderr)
    assert not os.path.exists(refused) and run.stdout == "", (flags, run)

print("1 passed, 0 failed")
