// The SPRT on game pairs. The expected figures were computed apart from
// this code, in Python, from the same definitions: pair frequencies with
// half a pair added to every outcome, per-game mean m and variance v of the
// pair scores 0, 1/4, 1/2, 3/4, 1, N the pairs played, and
//   LLR = N (s1 - s0) (2 m - s0 - s1) / (2 v),  s = 1 / (1 + 10^(-elo/400)).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Sprt, llrPentanomial, sprtBounds } from '../lib/sprt.js';

const close = (got, want, what) => assert.ok(Math.abs(got - want) < 1e-9, `${what}: ${got} != ${want}`);

test('bounds are log(beta/(1-alpha)) and log((1-beta)/alpha)', () => {
  const b = sprtBounds(0.05, 0.05);
  close(b.lower, -2.9444389791664403, 'lower');
  close(b.upper, 2.9444389791664403, 'upper');
  const c = sprtBounds(0.05, 0.1);
  close(c.lower, -2.251291798606495, 'lower');
  close(c.upper, 2.8903717578961645, 'upper');
});

test('LLR of fixed pair counts, logistic and normalised Elo', () => {
  const pairs = [10, 60, 180, 90, 20];
  close(llrPentanomial(pairs, 0, 5), 1.7306709048335354, 'logistic');
  close(llrPentanomial(pairs, 0, 5, 'normalized'), 1.1005506550452053, 'normalized');
  // Swapping the engines mirrors the counts: the same variance, the mean
  // below 0.5 instead of above it.
  close(llrPentanomial([...pairs].reverse(), 0, 5), -2.1338514381887848, 'mirrored');
});

test('a sequence of pairs stops at the known pair with the known verdict', () => {
  const cases = [
    // cycle of pair points, pair of the crossing, LLR there, counts there
    { cycle: [2, 1, 1.5, 1, 0.5, 1], at: 286, llr: 2.9463817603822453, pairs: [0, 47, 143, 48, 48], verdict: 'H1' },
    { cycle: [1, 0.5, 1, 1.5, 1, 0.5], at: 273, llr: -2.9446007237452743, pairs: [0, 91, 137, 45, 0], verdict: 'H0' },
    // Degenerate: every pair 1-1 (no variance but the prior's).
    { cycle: [1], at: 188, llr: -2.9664994519176515, pairs: [0, 0, 188, 0, 0], verdict: 'H0' },
    // Degenerate: every pair won 2-0; two such pairs no longer decide.
    { cycle: [2], at: 28, llr: 3.1574633332457913, pairs: [0, 0, 0, 0, 28], verdict: 'H1' },
  ];
  for (const c of cases) {
    const t = new Sprt({ elo0: 0, elo1: 5, alpha: 0.05, beta: 0.05 });
    let n = 0;
    while (!t.verdict && n < 1000) t.add(c.cycle[n++ % c.cycle.length]);
    assert.equal(n, c.at, `${c.cycle}: crossing`);
    assert.equal(t.verdict, c.verdict, `${c.cycle}`);
    close(t.decidedAt.llr, c.llr, `${c.cycle}: LLR`);
    assert.deepEqual(t.decidedAt.pairs, c.pairs, `${c.cycle}`);
    // Later pairs move the LLR but not the verdict.
    for (let k = 0; k < 50; k++) t.add(c.verdict === 'H1' ? 0 : 2);
    assert.equal(t.verdict, c.verdict);
    assert.deepEqual(t.decidedAt.pairs, c.pairs);
  }
});

test('degenerate starts: no pairs, one pair', () => {
  const t = new Sprt();
  assert.equal(t.llr, 0);
  assert.equal(llrPentanomial([0, 0, 0, 0, 0], 0, 5), 0);
  assert.equal(t.describe(), 'LLR 0.00 [-2.94, 2.94]');
  close(llrPentanomial([0, 0, 1, 0, 0], 0, 5), -0.0002899075244795829, 'one 1-1 pair');
  close(llrPentanomial([0, 0, 0, 0, 1], 0, 5), 0.007141414770001652, 'one 2-0 pair');
  assert.equal(new Sprt().add(2), null, 'one pair decides nothing');
  assert.throws(() => new Sprt({ elo0: 5, elo1: 0 }), /elo1 > elo0/);
  assert.throws(() => new Sprt({ alpha: 0 }), /alpha/);
});

// Error rates by simulation: equal engines and engines elo1 apart, each with
// three pair distributions (balanced, drawish, and wins and losses with few
// split pairs), every run played until the test decides. A seeded generator
// keeps the figures the same on every run. With 2500 runs a case the
// standard error of a 5% rate is 0.44%; the measured rates are 4.2-5.2%
// (20,000 runs: 4.6-5.0%), so alpha + 1% has room. The estimate this
// replaced (0.001 pairs for an unseen outcome) gave 6.5-9.1% here.
test('simulated error rates stay within alpha and beta + 1%', () => {
  let state = 20270103;
  const random = () => { state = (Math.imul(state, 1664525) + 1013904223) >>> 0; return state / 4294967296; };
  const meanOf = (p) => p.reduce((a, x, k) => a + x * k / 4, 0);
  // The distribution p tilted by exp(t k) until its mean per game is target.
  const tilt = (p, target) => {
    let lo = -20, hi = 20, q = p;
    for (let i = 0; i < 80; i++) {
      const t = (lo + hi) / 2;
      const w = p.map((x, k) => x * Math.exp(t * k / 4));
      const sum = w.reduce((a, b) => a + b, 0);
      q = w.map((x) => x / sum);
      if (meanOf(q) < target) lo = t; else hi = t;
    }
    return q;
  };
  const rate = (p, verdict, runs) => {
    const cumulative = [];
    p.reduce((a, x, k) => (cumulative[k] = a + x), 0);
    let hits = 0;
    for (let r = 0; r < runs; r++) {
      const t = new Sprt({ elo0: 0, elo1: 5, alpha: 0.05, beta: 0.05 });
      while (!t.verdict) {
        const u = random();
        let k = 0;
        while (k < 4 && u > cumulative[k]) k++;
        t.add(k / 2);
      }
      if (t.verdict === verdict) hits++;
    }
    return hits / runs;
  };
  const s1 = 1 / (1 + 10 ** (-5 / 400));
  for (const p of [[0.1, 0.2, 0.4, 0.2, 0.1], [0.02, 0.13, 0.7, 0.13, 0.02], [0.2, 0.05, 0.5, 0.05, 0.2]]) {
    const falseH1 = rate(p, 'H1', 2500);
    assert.ok(falseH1 <= 0.06, `equal engines, pairs ${p}: H1 accepted in ${(100 * falseH1).toFixed(2)}% of runs`);
    const falseH0 = rate(tilt(p, s1), 'H0', 2500);
    assert.ok(falseH0 <= 0.06, `elo1 better, pairs ${p}: H0 accepted in ${(100 * falseH0).toFixed(2)}% of runs`);
  }
});
