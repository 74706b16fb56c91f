"""Training records, input features, the network file and its integer forward pass.

Used by the exporter (export.py) and the pipeline test, which checks the
trainer against this module's integer forward pass and score-to-result fit.
Only numpy here.
"""
import math
import struct
import warnings
import zlib

import numpy as np

RECORD_BYTES = 32
INPUTS = 768
MAGIC = b"VLTRNNUE"
VERSION = 1
HEADER = struct.Struct("<8sIIIIIIIiii64s")  # 112 bytes
assert HEADER.size == 112


class Shape:
    """Layer sizes and quantisation of a network (see docs/network-format.md)."""

    def __init__(self, hidden=256, king_buckets=None, mirror=0, output_buckets=1,
                 activation=1, qa=255, qb=256, scale=400):
        self.hidden = hidden
        self.king_bucket_map = list(king_buckets) if king_buckets is not None else [0] * 64
        self.king_bucket_count = max(self.king_bucket_map) + 1
        self.mirror = mirror
        self.output_buckets = output_buckets
        self.activation = activation  # 0 clipped ReLU, 1 squared clipped ReLU
        self.qa, self.qb, self.scale = qa, qb, scale

    @property
    def features(self):
        return self.king_bucket_count * INPUTS

    def as_dict(self):
        return dict(hidden=self.hidden, king_buckets=self.king_bucket_map, mirror=self.mirror,
                    output_buckets=self.output_buckets, activation=self.activation,
                    qa=self.qa, qb=self.qb, scale=self.scale)

    @staticmethod
    def from_dict(d):
        return Shape(**d)


# ---------------------------------------------------------------------------
# Records

def load_records(paths, limit=None):
    """All records of the files, as an (N, 32) uint8 array (memory-mapped
    when there is one file). A file ending in a partial record (an
    interrupted copy) gives its whole records, with a warning."""
    arrays = []
    for p in paths:
        a = np.memmap(p, dtype=np.uint8, mode="r")
        n = a.size // RECORD_BYTES
        if a.size % RECORD_BYTES:
            warnings.warn(f"{p} ends in a partial record ({a.size % RECORD_BYTES} bytes past the last whole one), "
                          "which is left out", stacklevel=2)
        arrays.append(a[: n * RECORD_BYTES].reshape(n, RECORD_BYTES))
    data = arrays[0] if len(arrays) == 1 else np.concatenate(arrays)
    if limit:
        data = data[:limit]
    return data


def decode(batch):
    """Pieces of a batch of records.

    Returns (row, square, colour, type) arrays with one entry per piece, plus
    per record: score (int, side to move's view), result (0, 0.5, 1 for the
    side to move), side to move (0 white, 1 black) and piece count.
    """
    batch = np.ascontiguousarray(batch)
    occ_bits = np.unpackbits(batch[:, 0:8], axis=1, bitorder="little")  # (N, 64), bit s = square s
    row, square = np.nonzero(occ_bits)
    counts = occ_bits.sum(axis=1).astype(np.int64)
    starts = np.concatenate([[0], np.cumsum(counts)[:-1]])
    rank = np.arange(row.size) - starts[row]
    nibbles = np.empty((batch.shape[0], 32), dtype=np.uint8)
    nibbles[:, 0::2] = batch[:, 8:24] & 15
    nibbles[:, 1::2] = batch[:, 8:24] >> 4
    code = nibbles[row, rank].astype(np.int64)
    score = batch[:, 24:26].copy().view("<i2").reshape(-1).astype(np.int64)
    result = batch[:, 26].astype(np.float32) / 2.0
    stm = batch[:, 27].astype(np.int64)
    return row, square.astype(np.int64), code // 6, code % 6, score, result, stm, counts


def fen_to_pieces(fen):
    """(squares, colours, types, side to move) of a FEN."""
    fields = fen.split()
    squares, colours, types = [], [], []
    for r, rank_text in enumerate(fields[0].split("/")):
        f = 0
        for ch in rank_text:
            if ch.isdigit():
                f += int(ch)
                continue
            squares.append((7 - r) * 8 + f)
            colours.append(0 if ch.isupper() else 1)
            types.append("pnbrqk".index(ch.lower()))
            f += 1
    return squares, colours, types, 0 if fields[1] == "w" else 1


def feature_indices(shape, row, square, colour, ptype, n_rows):
    """Feature index of every piece from white's and from black's view."""
    out = []
    kings = np.zeros((2, n_rows), dtype=np.int64)
    is_king = ptype == 5
    kings[colour[is_king], row[is_king]] = square[is_king]
    bucket_map = np.array(shape.king_bucket_map, dtype=np.int64)
    for p in (0, 1):
        flip = 0 if p == 0 else 56
        s = square ^ flip
        k = kings[p][row] ^ flip
        if shape.mirror:
            m = (k & 7) >= 4
            s = np.where(m, s ^ 7, s)
            k = np.where(m, k ^ 7, k)
        rel = (colour != p).astype(np.int64)
        out.append(bucket_map[k] * INPUTS + rel * 384 + ptype * 64 + s)
    return out[0], out[1]


def output_bucket(shape, counts):
    ob = shape.output_buckets
    return np.minimum(ob - 1, ((counts - 2) * ob) // 31)


# ---------------------------------------------------------------------------
# Network file

def round_away(x):
    """Round half away from zero."""
    return np.sign(x) * np.floor(np.abs(x) + 0.5)


def quantise(shape, w1, b1, w2, b2):
    """Integer weights from the float model (w1: features x H, b1: H,
    w2: OB x 2H, b2: OB). Raises if anything leaves its integer range."""
    W1 = round_away(w1 * shape.qa)
    B1 = round_away(b1 * shape.qa)
    W2 = round_away(w2 * shape.qb)
    B2 = round_away(b2 * shape.qa * shape.qb)
    for name, a, lim in (("W1", W1, 32767), ("B1", B1, 32767), ("W2", W2, 32767), ("B2", B2, 2**31 - 1)):
        if np.abs(a).max() > lim:
            raise ValueError(f"{name} exceeds its integer range: {np.abs(a).max()}")
    if shape.activation == 1 and np.abs(W2).max() * shape.qa > 32767:
        raise ValueError("squared clipped ReLU: QA * max|W2| exceeds 32767")
    return W1.astype(np.int16), B1.astype(np.int16), W2.astype(np.int16), B2.astype(np.int32)


def write_network(path, shape, W1, B1, W2, B2):
    header = HEADER.pack(MAGIC, VERSION, INPUTS, shape.king_bucket_count, shape.mirror, shape.hidden,
                         shape.output_buckets, shape.activation, shape.qa, shape.qb, shape.scale,
                         bytes(shape.king_bucket_map))
    body = b"".join(np.ascontiguousarray(a).astype(a.dtype.newbyteorder("<")).tobytes()
                    for a in (W1, B1, W2, B2))
    data = header + body
    data += struct.pack("<I", zlib.crc32(data) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


def read_network(path):
    data = open(path, "rb").read()
    (magic, version, inputs, kb, mirror, hidden, ob, act, qa, qb, scale, buckets) = HEADER.unpack_from(data, 0)
    if magic != MAGIC or version != VERSION or inputs != INPUTS:
        raise ValueError("not a version 1 network file")
    if struct.unpack_from("<I", data, len(data) - 4)[0] != zlib.crc32(data[:-4]) & 0xFFFFFFFF:
        raise ValueError("wrong checksum")
    shape = Shape(hidden=hidden, king_buckets=list(buckets), mirror=mirror, output_buckets=ob,
                  activation=act, qa=qa, qb=qb, scale=scale)
    off = HEADER.size
    def take(dtype, count):
        nonlocal off
        a = np.frombuffer(data, dtype=dtype, count=count, offset=off)
        off += a.nbytes
        return a
    W1 = take("<i2", kb * INPUTS * hidden).reshape(kb * INPUTS, hidden)
    B1 = take("<i2", hidden)
    W2 = take("<i2", ob * 2 * hidden).reshape(ob, 2 * hidden)
    B2 = take("<i4", ob)
    return shape, W1, B1, W2, B2


def wrap(x, bits):
    m = 1 << bits
    return ((x + (m >> 1)) % m) - (m >> 1)


def trunc_div(a, b):
    """Integer division truncating toward zero, elementwise on int64 arrays."""
    q = np.abs(a) // b
    return np.where(a < 0, -q, q)


def integer_forward(shape, W1, B1, W2, B2, pieces_list):
    """The engine's integer value of each position (side to move's view).

    pieces_list: list of (squares, colours, types, stm)."""
    values = []
    H = shape.hidden
    for squares, colours, types, stm in pieces_list:
        sq = np.array(squares, dtype=np.int64)
        co = np.array(colours, dtype=np.int64)
        ty = np.array(types, dtype=np.int64)
        row = np.zeros_like(sq)
        fw, fb = feature_indices(shape, row, sq, co, ty, 1)
        acc = []
        for f in (fw, fb):
            a = B1.astype(np.int64) + W1[f].astype(np.int64).sum(axis=0)
            acc.append(wrap(a, 16))
        us, them = (acc[0], acc[1]) if stm == 0 else (acc[1], acc[0])
        ob = int(output_bucket(shape, np.array([len(squares)]))[0])
        w = W2[ob].astype(np.int64)
        a_us = np.clip(us, 0, shape.qa)
        a_them = np.clip(them, 0, shape.qa)
        if shape.activation == 0:
            total = int((a_us * w[:H]).sum() + (a_them * w[H:]).sum())
            total = int(wrap(total, 32))
        else:
            t = (a_us * wrap(a_us * w[:H], 16)).sum() + (a_them * wrap(a_them * w[H:], 16)).sum()
            total = int(wrap(int(t), 32))
            total = -(abs(total) // shape.qa) if total < 0 else total // shape.qa
        v = (total + int(B2[ob])) * shape.scale
        d = shape.qa * shape.qb
        v = -(abs(v) // d) if v < 0 else v // d
        values.append(max(-30000, min(30000, v)))
    return values


def fit_score_scale(score, result, lo=50.0, hi=1000.0):
    """K of the engine's score-to-result relation: the K minimising the mean
    squared error between sigmoid(score / K) and the game result."""
    score = score.astype(np.float64)
    result = result.astype(np.float64)
    def err(k):
        return float(np.mean((1.0 / (1.0 + np.exp(-score / k)) - result) ** 2))
    # Golden-section search over a unimodal error curve
    g = (math.sqrt(5) - 1) / 2
    a, b = lo, hi
    c, d = b - g * (b - a), a + g * (b - a)
    for _ in range(60):
        if err(c) < err(d):
            b = d
        else:
            a = c
        c, d = b - g * (b - a), a + g * (b - a)
    k = (a + b) / 2
    return k, err(k)
