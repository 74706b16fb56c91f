// The SPRT on game pairs. The expected figures were computed apart from
// this code, in Python, from the same definitions: pair frequencies (an
// outcome never seen counting 0.001), per-game mean m and variance v of
// the pair scores 0, 1/4, 1/2, 3/4, 1, and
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
  // 360 pairs: mean 0.534722, variance 0.045669.
  const pairs = [10, 60, 180, 90, 20];
  close(llrPentanomial(pairs, 0, 5), 1.7652984924861743, 'logistic');
  close(llrPentanomial(pairs, 0, 5, 'normalized'), 1.1158839993147183, 'normalized');
  // Swapping the engines mirrors the counts: the same variance, the mean
  // below 0.5 instead of above it.
  close(llrPentanomial([...pairs].reverse(), 0, 5), -2.1733819277590487, 'mirrored');
});

test('a sequence of pairs stops at the known pair with the known verdict', () => {
  const cases = [
    // cycle of pair points, pair of the crossing, LLR there, counts there
    { cycle: [2, 1, 1.5, 1, 0.5, 1], at: 280, llr: 2.946752524032694, pairs: [0, 46, 140, 47, 47], verdict: 'H1' },
    { cycle: [1, 0.5, 1, 1.5, 1, 0.5], at: 266, llr: -2.9810325376991327, pairs: [0, 89, 133, 44, 0], verdict: 'H0' },
    // Degenerate: every pair 1-1 (no variance but the unseen outcomes').
    { cycle: [1], at: 9, llr: -3.3576267804470183, pairs: [0, 0, 9, 0, 0], verdict: 'H0' },
    // Degenerate: every pair won 2-0.
    { cycle: [2], at: 2, llr: 7.643530485205743, pairs: [0, 0, 0, 0, 2], verdict: 'H1' },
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
  close(llrPentanomial([0, 0, 1, 0, 0], 0, 5), -0.04174734617082887, 'one 1-1 pair');
  close(llrPentanomial([0, 0, 0, 0, 1], 0, 5), 1.9168852250773345, 'one 2-0 pair');
  assert.equal(new Sprt().add(2), null, 'one pair decides nothing');
  assert.throws(() => new Sprt({ elo0: 5, elo1: 0 }), /elo1 > elo0/);
  assert.throws(() => new Sprt({ alpha: 0 }), /alpha/);
});
