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
    import numpy  # noqa: F401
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

# Scores and results must look like the engine's own play: the fitted scale
# is a sane number of centipawns.
row, sq, co, ty, score, result, stm, counts = netfile.decode(netfile.load_records([data]))
k, _ = netfile.fit_score_scale(score, result)
assert 50 < k < 1000, k

def train_run(args, **kw):
    return subprocess.run([trainer, "--data", data, "--batch", "256", "--hidden", "32", "--threads", "2"] + args,
                          capture_output=True, text=True, timeout=300, **kw)


# The checkpoint folder is made before any work; a path that cannot be one is
# refused at once, not after an epoch of training.
fresh = os.path.join(work, "new")
shutil.rmtree(fresh, ignore_errors=True)
run = train_run(["--dir", os.path.join(fresh, "model"), "--epochs", "1", "--max-batches", "2"])
assert run.returncode == 0, run.stderr
assert os.path.exists(os.path.join(fresh, "model", "model.bin"))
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
history = json.load(open(os.path.join(model, "history.json")))["history"]
assert len(history) == 3
assert history[-1]["validation_loss"] < 0.9 * start, (start, history)

# A resumed run continues from the checkpoint's epoch.
out = subprocess.run([trainer, "--data", data, "--dir", model, "--epochs", "4", "--batch", "256", "--threads", "2",
                      "--validation", "0.1", "--resume"], check=True, capture_output=True, text=True, timeout=300).stdout
assert "after epoch 3" in out and "epoch 4 training loss" in out, out

net = os.path.join(work, "fixture.nnue")
rc = export.main(["--model", model, "--out", net, "--engine", engine, "--records", data, "--count", "300"])
assert rc == 0
shape, W1, B1, W2, B2 = netfile.read_network(net)
assert shape.hidden == 32 and W1.shape == (768, 32)

# The PyTorch reference trainer, where torch is installed: its loss falls and
# its export gives the engine's values too.
try:
    import torch  # noqa: F401
except ImportError:
    torch = None
if torch is None:
    print("python3-torch is not installed: the PyTorch trainer is not checked")
else:
    import train  # noqa: E402
    torch_net = os.path.join(work, "torch.nnue")
    losses = []
    for epochs in (1, 3):
        losses.append(train.main(["--data", data, "--out", torch_net, "--epochs", str(epochs), "--batch", "256",
                                  "--hidden", "32", "--threads", "2", "--validation", "0.1", "--log-every", "0"]))
    # Two more epochs on this small set lower the validation loss by 5 to 10%;
    # the set's order (and so the split) depends on how datagen's threads
    # finished, so the bound leaves room for that.
    assert losses[1] < 0.97 * losses[0], losses
    fens = export.fens_from_records(data, 200)
    report = export.verify(engine, torch_net, fens)
    assert report["mismatches"] == 0, report
print("1 passed, 0 failed")
