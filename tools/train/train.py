#!/usr/bin/python3
"""Trains the evaluation network on the engine's self-play records and
exports it in the engine's network format.

    /usr/bin/python3 tools/train/train.py --data /work/runs/d.bin --out net.vnn \
        --epochs 8 --hidden 256 --checkpoint /work/runs/ckpt

Loss: mean squared error between sigmoid(network / K) and
lambda * sigmoid(score / K) + (1 - lambda) * result, with K fitted to the
data's own score-to-result relation unless given. Adam; a held-out share of
the records gives the validation loss printed every epoch; the output
weights are clipped after every step so that the exported integers cannot
overflow. A checkpoint is written after every epoch (--resume continues).
"""
import argparse
import json
import os
import sys
import time

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netfile  # noqa: E402


class Network(torch.nn.Module):
    def __init__(self, shape):
        super().__init__()
        self.shape = shape
        H = shape.hidden
        g = torch.Generator().manual_seed(1)
        self.w1 = torch.nn.Parameter(torch.randn(shape.features, H, generator=g) * 0.05)
        self.b1 = torch.nn.Parameter(torch.zeros(H))
        self.w2 = torch.nn.Parameter(torch.randn(shape.output_buckets, 2 * H, generator=g) * (1.0 / (2 * H) ** 0.5))
        self.b2 = torch.nn.Parameter(torch.zeros(shape.output_buckets))

    def forward(self, x_us, x_them, bucket):
        """Centipawns from the side to move's view; x_us, x_them: sparse
        0/1 matrices of the active features (positions x features)."""
        us = torch.sparse.mm(x_us, self.w1) + self.b1
        them = torch.sparse.mm(x_them, self.w1) + self.b1
        a = torch.cat([us, them], dim=1).clamp(0.0, 1.0)
        if self.shape.activation == 1:
            a = a * a
        out = (a * self.w2[bucket]).sum(dim=1) + self.b2[bucket]
        return out * self.shape.scale

    def clip(self):
        # Integer limits: |W1|, |B1| * QA within int16; output weights so that
        # QA * |W2| stays within int16 for the squared activation.
        s = self.shape
        with torch.no_grad():
            lim1 = 32767 / s.qa * 0.99
            self.w1.clamp_(-lim1, lim1)
            self.b1.clamp_(-lim1, lim1)
            lim2 = (32767 / (s.qa * s.qb) if s.activation == 1 else 32767 / s.qb) * 0.99
            self.w2.clamp_(-lim2, lim2)


class Optimiser(torch.optim.Adam):
    def __init__(self, model, lr):
        super().__init__(model.parameters(), lr=lr)

    def set_lr(self, lr):
        for group in self.param_groups:
            group["lr"] = lr


def make_batch(shape, records):
    row, square, colour, ptype, score, result, stm, counts = netfile.decode(records)
    n = records.shape[0]
    fw, fb = netfile.feature_indices(shape, row, square, colour, ptype, n)
    black = stm[row] == 1
    values = torch.ones(row.size)
    size = (n, shape.features)
    xs = []
    for f in (np.where(black, fb, fw), np.where(black, fw, fb)):
        # Sorted by row, then feature, with no repeats: already coalesced.
        order = np.argsort(row * shape.features + f, kind="stable")
        idx = torch.from_numpy(np.stack([row[order], f[order]]))
        xs.append(torch.sparse_coo_tensor(idx, values, size)._coalesced_(True))
    bucket = torch.from_numpy(netfile.output_bucket(shape, counts))
    return xs[0], xs[1], bucket, torch.from_numpy(score).float(), torch.from_numpy(result)


def loss_of(model, batch, k, lam):
    x_us, x_them, bucket, score, result = batch
    pred = torch.sigmoid(model(x_us, x_them, bucket) / k)
    target = lam * torch.sigmoid(score / k) + (1.0 - lam) * result
    return torch.mean((pred - target) ** 2)


def evaluate(model, shape, data, k, lam, batch_size):
    model.eval()
    total, count = 0.0, 0
    with torch.no_grad():
        for i in range(0, data.shape[0], batch_size):
            recs = np.asarray(data[i:i + batch_size])
            total += float(loss_of(model, make_batch(shape, recs), k, lam)) * recs.shape[0]
            count += recs.shape[0]
    model.train()
    return total / max(count, 1)


def export(model, path):
    s = model.shape
    W1, B1, W2, B2 = netfile.quantise(
        s, model.w1.detach().numpy().astype(np.float64), model.b1.detach().numpy().astype(np.float64),
        model.w2.detach().numpy().astype(np.float64), model.b2.detach().numpy().astype(np.float64))
    return netfile.write_network(path, s, W1, B1, W2, B2)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", nargs="+", required=True, help="record files (datagen output)")
    ap.add_argument("--out", required=True, help="network file to write")
    ap.add_argument("--epochs", type=int, default=8)
    ap.add_argument("--batch", type=int, default=16384)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--lr-drop", type=float, default=0.3, help="learning rate factor for the last quarter of the epochs")
    ap.add_argument("--lambda", dest="lam", type=float, default=0.7, help="weight of the score against the result")
    ap.add_argument("--scale-k", type=float, default=0, help="sigmoid scale K in centipawns (0: fit to the data)")
    ap.add_argument("--hidden", type=int, default=256)
    ap.add_argument("--activation", choices=["crelu", "screlu"], default="screlu")
    ap.add_argument("--output-buckets", type=int, default=1)
    ap.add_argument("--validation", type=float, default=0.01, help="share of the records held out")
    ap.add_argument("--limit", type=int, default=0, help="use only the first N records")
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--checkpoint", help="directory for checkpoints (written every epoch)")
    ap.add_argument("--resume", action="store_true", help="continue from the checkpoint directory")
    ap.add_argument("--max-batches", type=int, default=0, help="batches per epoch (0: the whole set)")
    ap.add_argument("--log-every", type=int, default=200)
    ap.add_argument("--summary", help="JSON file for the run's figures")
    args = ap.parse_args(argv)

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)

    data = netfile.load_records(args.data, args.limit or None)
    n = data.shape[0]
    if n < 2:
        sys.exit("train: fewer than two records")
    # Validation: a fixed random share, taken out before training.
    perm = rng.permutation(n)
    n_val = max(1, int(n * args.validation))
    val_idx = np.sort(perm[:n_val])
    train_idx = perm[n_val:]
    val = np.asarray(data[val_idx])

    shape = netfile.Shape(hidden=args.hidden, output_buckets=args.output_buckets,
                          activation=1 if args.activation == "screlu" else 0)
    model = Network(shape)
    opt = Optimiser(model, args.lr)
    start_epoch = 0
    k = args.scale_k
    ckpt_path = os.path.join(args.checkpoint, "checkpoint.pt") if args.checkpoint else None
    if args.resume and ckpt_path and os.path.exists(ckpt_path):
        ck = torch.load(ckpt_path)
        shape = netfile.Shape.from_dict(ck["shape"])
        model = Network(shape)
        model.load_state_dict(ck["model"])
        opt = Optimiser(model, args.lr)
        opt.load_state_dict(ck["optimizer"])
        start_epoch = ck["epoch"]
        k = ck["k"]
        print(f"train: resumed from {ckpt_path} after epoch {start_epoch}", flush=True)

    if not k:
        sample = np.asarray(data[np.sort(rng.choice(n, size=min(n, 1_000_000), replace=False))])
        _, _, _, _, score, result, _, _ = netfile.decode(sample)
        k, err = netfile.fit_score_scale(score, result)
        print(f"train: score-to-result scale K = {k:.1f} cp (mean squared error {err:.5f})", flush=True)

    print(f"train: {n - n_val} training and {n_val} validation records, {shape.features}->{shape.hidden}x2->"
          f"{shape.output_buckets}, {args.activation}, lambda {args.lam}, batch {args.batch}", flush=True)
    val_loss = evaluate(model, shape, val, k, args.lam, args.batch)
    print(f"train: epoch {start_epoch} validation loss {val_loss:.6f}", flush=True)
    history = []
    train_loss = float("nan")

    for epoch in range(start_epoch, args.epochs):
        lr = args.lr * (args.lr_drop if args.epochs >= 4 and epoch >= args.epochs - args.epochs // 4 else 1.0)
        opt.set_lr(lr)
        order = train_idx[rng.permutation(train_idx.size)]
        batches = (order.size + args.batch - 1) // args.batch
        if args.max_batches:
            batches = min(batches, args.max_batches)
        t0 = time.time()
        running, seen = 0.0, 0
        for b in range(batches):
            idx = np.sort(order[b * args.batch:(b + 1) * args.batch])
            batch = make_batch(shape, np.asarray(data[idx]))
            loss = loss_of(model, batch, k, args.lam)
            opt.zero_grad()
            loss.backward()
            opt.step()
            model.clip()
            running += float(loss) * idx.size
            seen += idx.size
            if args.log_every and (b + 1) % args.log_every == 0:
                rate = seen / (time.time() - t0)
                print(f"train: epoch {epoch + 1} batch {b + 1}/{batches} loss {running / seen:.6f} "
                      f"{rate:.0f} positions/s", flush=True)
        train_loss = running / max(seen, 1)
        val_loss = evaluate(model, shape, val, k, args.lam, args.batch)
        rate = seen / (time.time() - t0)
        print(f"train: epoch {epoch + 1} training loss {train_loss:.6f} validation loss {val_loss:.6f} "
              f"lr {lr:g} {rate:.0f} positions/s", flush=True)
        history.append(dict(epoch=epoch + 1, train_loss=train_loss, validation_loss=val_loss, lr=lr,
                            positions_per_second=rate))
        if ckpt_path:
            os.makedirs(args.checkpoint, exist_ok=True)
            tmp = ckpt_path + ".tmp"
            torch.save(dict(model=model.state_dict(), optimizer=opt.state_dict(), epoch=epoch + 1, k=k,
                            shape=shape.as_dict()), tmp)
            os.replace(tmp, ckpt_path)

    size = export(model, args.out)
    print(f"train: wrote {args.out} ({size} bytes)", flush=True)
    if args.summary:
        with open(args.summary, "w") as f:
            json.dump(dict(records=int(n), training=int(n - n_val), validation=int(n_val), k=k, lam=args.lam,
                           shape=shape.as_dict(), epochs=args.epochs, history=history,
                           final_train_loss=train_loss, final_validation_loss=val_loss), f, indent=1)
    return val_loss


if __name__ == "__main__":
    main()
