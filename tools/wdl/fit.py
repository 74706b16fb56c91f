#!/usr/bin/env python3
"""Fits the win/draw/loss model that UCI_ShowWDL prints.

    tools/wdl/fit.py DATA [DATA ...] [--first N] [--max N] [--out docs/wdl.md]

DATA are self-play files of `veltrane datagen` (32-byte records: placement,
search score, game result, side to move; docs/training.md). The model
gives, for a score s in centipawns (side to move's view) and the material m
on the board (pawn 1, knight and bishop 3, rook 5, queen 9; 78 at the start),

    win  = 1 / (1 + exp(-(s - a(m)) / b(m)))
    loss = 1 / (1 + exp(-(-s - a(m)) / b(m)))
    draw = 1 - win - loss

with a and b cubic polynomials in x = m / 78 (m clamped to 8..78). The four
coefficients of each are fitted by maximum likelihood on the game results.
Prints the coefficients as C++ arrays for src/uci/wdl.cpp and a check of the
fit on held-out positions; with --out writes the same as Markdown.
"""
import argparse
import math
import sys

import numpy as np
import torch

RECORD = 32
VALUES = np.array([1, 3, 3, 5, 9, 0], dtype=np.int64)  # pawn..king


def load(paths, first, limit):
    chunks = []
    for p in paths:
        raw = np.fromfile(p, dtype=np.uint8)
        raw = raw[: len(raw) // RECORD * RECORD].reshape(-1, RECORD)
        chunks.append(raw)
    data = np.concatenate(chunks)
    if first:
        data = data[:first]  # a file still being appended to: its fixed start
    if limit and len(data) > limit:
        idx = np.random.default_rng(1).choice(len(data), limit, replace=False)
        data = data[np.sort(idx)]
    occupied = data[:, 0:8].copy().view(np.uint64).ravel()
    count = np.unpackbits(data[:, 0:8], axis=1).sum(axis=1)
    nibbles = np.stack([data[:, 8:24] & 15, data[:, 8:24] >> 4], axis=2).reshape(-1, 32).astype(np.int64)
    used = np.arange(32)[None, :] < count[:, None]
    material = (VALUES[nibbles % 6] * used).sum(axis=1)
    score = data[:, 24:26].copy().view(np.int16).ravel().astype(np.float64)
    result = data[:, 26].astype(np.int64)  # 0 loss, 1 draw, 2 win
    ok = (result <= 2) & (np.abs(score) < 4000)
    return score[ok], material[ok], result[ok]


def features(material):
    x = np.clip(material, 8, 78) / 78.0
    return np.stack([np.ones_like(x), x, x * x, x * x * x], axis=1)


def probabilities(params, s, X):
    a = X @ params[:4]
    b = X @ params[4:]
    win = torch.sigmoid((s - a) / b)
    loss = torch.sigmoid((-s - a) / b)
    draw = torch.clamp(1 - win - loss, min=1e-9)
    return torch.stack([loss, draw, win], dim=1)


def log_loss(params, s, X, r):
    p = probabilities(params, s, X)
    return -torch.log(torch.clamp(p[torch.arange(len(r)), r], min=1e-9)).mean()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data", nargs="+")
    ap.add_argument("--first", type=int, default=0, help="use only the first N records")
    ap.add_argument("--max", type=int, default=1000000, help="fit a random sample of N records")
    ap.add_argument("--out")
    args = ap.parse_args()

    score, material, result = load(args.data, args.first, args.max)
    n = len(score)
    rng = np.random.default_rng(2)
    test = rng.random(n) < 0.1
    t = lambda v, m: torch.tensor(v[m], dtype=torch.float64)
    s_tr, s_te = t(score, ~test), t(score, test)
    X_tr, X_te = t(features(material), ~test), t(features(material), test)
    r_tr = torch.tensor(result[~test]); r_te = torch.tensor(result[test])

    params = torch.tensor([100.0, 0, 0, 0, 100.0, 0, 0, 0], dtype=torch.float64, requires_grad=True)
    opt = torch.optim.LBFGS([params], lr=0.5, max_iter=500, line_search_fn="strong_wolfe")

    def closure():
        opt.zero_grad()
        loss = log_loss(params, s_tr, X_tr, r_tr)
        loss.backward()
        return loss

    opt.step(closure)
    p = params.detach()

    with torch.no_grad():
        fitted = log_loss(p, s_te, X_te, r_te).item()
        freq = torch.bincount(r_tr, minlength=3).double() / len(r_tr)
        prior = -torch.log(freq[r_te]).mean().item()
        pr = probabilities(p, s_te, X_te).numpy()

    lines = []
    out = lines.append
    out(f"Positions: {n} ({int((~test).sum())} fitted, {int(test.sum())} held out), "
        f"a sample of the first {args.first or 'all'} records of {', '.join(args.data)}.")
    out(f"Held-out log loss: {fitted:.4f} per position (results alone, without the score: {prior:.4f}).")
    out("")
    out("Held-out check, by score bucket (side to move's view): observed and predicted win/draw/loss in per cent.")
    out("")
    out("| score (cp) | positions | observed W/D/L | predicted W/D/L |")
    out("|---|---|---|---|")
    st = score[test]
    rt = result[test]
    for lo, hi in [(-4000, -300), (-300, -150), (-150, -50), (-50, 50), (50, 150), (150, 300), (300, 4000)]:
        m = (st >= lo) & (st < hi)
        if not m.any():
            continue
        obs = [100 * np.mean(rt[m] == k) for k in (2, 1, 0)]
        pre = [100 * pr[m, k].mean() for k in (2, 1, 0)]
        out(f"| {lo}..{hi} | {int(m.sum())} | {obs[0]:.1f}/{obs[1]:.1f}/{obs[2]:.1f} "
            f"| {pre[0]:.1f}/{pre[1]:.1f}/{pre[2]:.1f} |")
    out("")
    a = ", ".join(f"{v:.6f}" for v in p[:4].tolist())
    b = ", ".join(f"{v:.6f}" for v in p[4:].tolist())
    out("Coefficients (constant, x, x^2, x^3 with x = material / 78):")
    out("")
    out("```cpp")
    out(f"constexpr double WdlA[4] = {{{a}}};")
    out(f"constexpr double WdlB[4] = {{{b}}};")
    out("```")
    text = "\n".join(lines)
    print(text)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text + "\n")
    for x in (8 / 78, 0.5, 1.0):
        X = np.array([1, x, x * x, x ** 3])
        if X @ p[4:].numpy() <= 0 or X @ p[:4].numpy() <= 0:
            print(f"warning: a or b not positive at x = {x:.2f}", file=sys.stderr)


if __name__ == "__main__":
    main()
