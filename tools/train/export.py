#!/usr/bin/python3
"""Turns a trainer's float model (DIR/model.bin of veltrane-trainer) into the
engine's network file, and checks the file against the engine.

    /usr/bin/python3 tools/train/export.py --model DIR --out my.nnue \
        --engine build/veltrane-pext --fens FILE

The check: the engine's `evalnet` value of every FEN (or of positions taken
from a record file with --records) must equal this module's integer forward
pass of the written file, and both must be close to the float model.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netfile  # noqa: E402

MODEL_HEADER = struct.Struct("<8s10if64s")


def read_float_model(path):
    data = open(path, "rb").read()
    (magic, features, hidden, kb, mirror, ob, act, qa, qb, scale, epoch, k, buckets) = MODEL_HEADER.unpack_from(data, 0)
    if magic != b"VLTRFLT1":
        raise ValueError(f"{path} is not a trainer model")
    shape = netfile.Shape(hidden=hidden, king_buckets=list(buckets), mirror=mirror, output_buckets=ob,
                          activation=act, qa=qa, qb=qb, scale=scale)
    if shape.features != features:
        raise ValueError("feature count does not match the king buckets")
    off = MODEL_HEADER.size
    arrays = []
    for count in (features * hidden, hidden, ob * 2 * hidden, ob):
        arrays.append(np.frombuffer(data, dtype="<f4", count=count, offset=off).astype(np.float64))
        off += 4 * count
    w1, b1, w2, b2 = arrays
    return shape, w1.reshape(features, hidden), b1, w2.reshape(ob, 2 * hidden), b2, dict(epoch=epoch, k=k)


def float_forward(shape, w1, b1, w2, b2, pieces_list):
    out = []
    H = shape.hidden
    for squares, colours, types, stm in pieces_list:
        sq, co, ty = (np.array(x, dtype=np.int64) for x in (squares, colours, types))
        fw, fb = netfile.feature_indices(shape, np.zeros_like(sq), sq, co, ty, 1)
        acc = [b1 + w1[f].sum(axis=0) for f in (fw, fb)]
        us, them = (acc[0], acc[1]) if stm == 0 else (acc[1], acc[0])
        a = np.clip(np.concatenate([us, them]), 0, 1)
        if shape.activation == 1:
            a = a * a
        ob = int(netfile.output_bucket(shape, np.array([len(squares)]))[0])
        out.append(float((a * w2[ob]).sum() + b2[ob]) * shape.scale)
    return out


def fens_from_records(path, count, seed=1):
    recs = netfile.load_records([path])
    rng = np.random.default_rng(seed)
    idx = np.sort(rng.choice(recs.shape[0], size=min(count, recs.shape[0]), replace=False))
    fens = []
    for rec in np.asarray(recs[idx]):
        row, square, colour, ptype, score, result, stm, counts = netfile.decode(rec[None, :])
        grid = [""] * 64
        for s, c, t in zip(square, colour, ptype):
            grid[s] = "PNBRQK"[t] if c == 0 else "pnbrqk"[t]
        ranks = []
        for r in range(7, -1, -1):
            text, empty = "", 0
            for f in range(8):
                ch = grid[r * 8 + f]
                if not ch:
                    empty += 1
                    continue
                if empty:
                    text += str(empty)
                empty = 0
                text += ch
            ranks.append(text + (str(empty) if empty else ""))
        fens.append("/".join(ranks) + (" w" if stm[0] == 0 else " b") + " - - 0 1")
    return fens


def engine_values(engine, net, fens):
    with tempfile.NamedTemporaryFile("w", suffix=".fen", delete=False) as f:
        f.write("\n".join(fens) + "\n")
        fen_file = f.name
    try:
        out = subprocess.run([engine, "evalnet", net, fen_file], capture_output=True, text=True, timeout=600)
    finally:
        os.unlink(fen_file)
    values = {}
    for line in out.stdout.splitlines():
        if " ; " in line:
            fen, v = line.rsplit(" ; ", 1)
            values[fen.strip()] = int(v)
    if out.returncode != 0 or not values:
        raise RuntimeError(f"{engine} evalnet failed: {out.stdout[-500:]} {out.stderr[-500:]}")
    return [values.get(f.strip()) for f in fens]


def verify(engine, net, fens, float_model=None):
    """Engine values == integer forward pass of the file; returns figures."""
    shape, W1, B1, W2, B2 = netfile.read_network(net)
    pieces = [netfile.fen_to_pieces(f) for f in fens]
    ours = netfile.integer_forward(shape, W1, B1, W2, B2, pieces)
    theirs = engine_values(engine, net, fens)
    mismatches = [(f, a, b) for f, a, b in zip(fens, ours, theirs) if a != b]
    report = dict(positions=len(fens), mismatches=len(mismatches), examples=mismatches[:5])
    if float_model is not None:
        fl = np.array(float_forward(float_model[0], *float_model[1:5], pieces))
        report["max_abs_quantisation_error_cp"] = float(np.max(np.abs(fl - np.array(ours))))
        report["mean_abs_quantisation_error_cp"] = float(np.mean(np.abs(fl - np.array(ours))))
    return report


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--model", required=True, help="trainer directory holding model.bin")
    ap.add_argument("--out", required=True, help="network file to write")
    ap.add_argument("--engine", help="engine program for the round-trip check")
    ap.add_argument("--fens", help="file of FENs for the check")
    ap.add_argument("--records", help="record file to take check positions from")
    ap.add_argument("--count", type=int, default=2000, help="positions taken from --records")
    args = ap.parse_args(argv)

    shape, w1, b1, w2, b2, info = read_float_model(os.path.join(args.model, "model.bin"))
    W1, B1, W2, B2 = netfile.quantise(shape, w1, b1, w2, b2)
    size = netfile.write_network(args.out, shape, W1, B1, W2, B2)
    print(f"export: wrote {args.out} ({size} bytes) from epoch {info['epoch']}")
    if not args.engine:
        return 0
    fens = []
    if args.fens:
        fens += [l.strip() for l in open(args.fens) if l.strip() and not l.startswith("#")]
    if args.records:
        fens += fens_from_records(args.records, args.count)
    if not fens:
        sys.exit("export: --engine needs --fens or --records")
    report = verify(args.engine, args.out, fens, (shape, w1, b1, w2, b2))
    print(f"export: engine and integer forward pass agree on {report['positions'] - report['mismatches']} of "
          f"{report['positions']} positions; float model vs integers: max {report['max_abs_quantisation_error_cp']:.2f} cp, "
          f"mean {report['mean_abs_quantisation_error_cp']:.3f} cp")
    for f, a, b in report["examples"]:
        print(f"export: mismatch {f}: ours {a}, engine {b}")
    return 1 if report["mismatches"] else 0


if __name__ == "__main__":
    sys.exit(main())
