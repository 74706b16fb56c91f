#!/usr/bin/env python3
"""How promptly a search ends: the milliseconds from a `stop` to the
`bestmove` line, and from the end of a `go movetime` to it.

    scripts/stop-latency.py [--samples N] [--threads T] ENGINE [ENGINE ...]

Each engine runs as one process for the whole measurement; the engines take
turns sample by sample, so that a change in the machine's load touches them
alike. For every position and sample: `go infinite` is stopped after a random
50 to 300 ms, and `go movetime M` runs with a random M of 50 to 250 ms. The
time is taken when the line arrives here, so the pipe's own latency is part
of every figure. Printed per engine and kind: median, 90th percentile and
maximum over all samples, then per position. Nothing here is a test: the
figures depend on the machine and its load.
"""

import argparse
import queue
import random
import statistics
import subprocess
import threading
import time

POSITIONS = [
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N2N2/PP2BPPP/R2QKB1R w KQ - 0 9",
    "6k1/5p2/1p1r2pp/p2n4/P2P4/1P3NP1/5P1P/2R3K1 w - - 0 30",
]


class Engine:
    def __init__(self, path, threads):
        self.path = path
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.send("uci")
        self.wait_for("uciok")
        self.send(f"setoption name Threads value {threads}")
        self.send("isready")
        self.wait_for("readyok")

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put((time.monotonic(), line.strip()))
        self.lines.put((time.monotonic(), None))

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def wait_for(self, prefix, timeout=30):
        """The arrival time of the next line starting with prefix."""
        deadline = time.monotonic() + timeout
        while True:
            stamp, line = self.lines.get(timeout=max(0.001, deadline - time.monotonic()))
            if line is None:
                raise RuntimeError(f"{self.path} ended")
            if line.startswith(prefix):
                return stamp

    def new_position(self, fen):
        self.send("ucinewgame")
        self.send(f"position fen {fen}")
        self.send("isready")
        self.wait_for("readyok")

    def after_stop(self, delay):
        self.send("go infinite")
        time.sleep(delay)
        sent = time.monotonic()
        self.send("stop")
        return (self.wait_for("bestmove") - sent) * 1000

    def after_movetime(self, movetime):
        sent = time.monotonic()
        self.send(f"go movetime {movetime}")
        return (self.wait_for("bestmove") - sent) * 1000 - movetime

    def close(self):
        self.send("quit")
        self.proc.wait(timeout=10)


def summary(values):
    ordered = sorted(values)
    p90 = ordered[min(len(ordered) - 1, int(0.9 * len(ordered)))]
    return f"median {statistics.median(ordered):7.2f}  p90 {p90:7.2f}  max {ordered[-1]:7.2f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("engines", nargs="+")
    parser.add_argument("--samples", type=int, default=40, help="per position and kind")
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    engines = [Engine(path, args.threads) for path in args.engines]
    # results[engine][kind][position] = list of milliseconds
    results = [{"stop": [[] for _ in POSITIONS], "movetime": [[] for _ in POSITIONS]} for _ in engines]

    for p, fen in enumerate(POSITIONS):
        for _ in range(args.samples):
            delay = rng.uniform(0.05, 0.3)
            movetime = rng.randint(50, 250)
            for e, engine in enumerate(engines):
                engine.new_position(fen)
                results[e]["stop"][p].append(engine.after_stop(delay))
                engine.new_position(fen)
                results[e]["movetime"][p].append(engine.after_movetime(movetime))

    for e, engine in enumerate(engines):
        print(f"{engine.path} (Threads {args.threads}, {args.samples} samples per position and kind)")
        for kind, label in (("stop", "stop to bestmove"), ("movetime", "movetime end to bestmove")):
            everything = [v for per in results[e][kind] for v in per]
            print(f"  {label:26s} all        {summary(everything)}  ms")
            for p in range(len(POSITIONS)):
                print(f"  {'':26s} position {p + 1} {summary(results[e][kind][p])}  ms")
        engine.close()


if __name__ == "__main__":
    main()
