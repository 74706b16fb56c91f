// Sequential probability ratio test on game pairs (pentanomial): each pair
// is two games of one opening with colours swapped, scored 0, ½, 1, 1½ or 2
// points for the first engine. The log-likelihood ratio uses the usual
// normal approximation of the generalised SPRT: with N pairs, mean pair
// score m and variance v (both per game, on a 0..1 scale),
//   LLR = N (s1 - s0) (2 m - s0 - s1) / (2 v)
// where s0 and s1 are the expected scores under the two hypotheses.

const LN10 = Math.log(10);

// Expected score of a logistic Elo difference.
export function scoreFromElo(elo) {
  return 1 / (1 + 10 ** (-elo / 400));
}

export function sprtBounds(alpha, beta) {
  return { lower: Math.log(beta / (1 - alpha)), upper: Math.log((1 - beta) / alpha) };
}

// The frequencies are regularised: every outcome counts PRIOR pairs more
// than were played (half a pair each, the Jeffreys prior of a five-way
// outcome). Without it the first few pairs decide: with a pseudo-count of
// 0.001 for outcomes not yet seen, two pairs won 2-0 have almost no variance
// and accept H1, and equal engines accepted H1 in 8-9% of simulated runs at
// alpha = 0.05. With it the error rates stay at alpha and beta (the
// simulation test), and the prior's weight (2.5 pairs) fades within a few
// dozen pairs.
export const PRIOR = 0.5;

// Mean and variance of the per-game score of pairs[k] pairs worth k/2
// points (k = 0..4), regularised as above; n is the number of pairs
// actually played.
export function pairMoments(pairs) {
  const n = pairs.reduce((a, b) => a + b, 0);
  const counts = pairs.map((c) => c + PRIOR);
  const total = counts.reduce((a, b) => a + b, 0);
  let mean = 0;
  counts.forEach((c, k) => { mean += (c / total) * (k / 4); });
  let variance = 0;
  counts.forEach((c, k) => { variance += (c / total) * (k / 4 - mean) ** 2; });
  return { n, total, mean, variance };
}

// LLR of H1 (elo1) against H0 (elo0). model 'logistic': elo0/elo1 are
// logistic Elo; 'normalized': they are normalised Elo, scaled by the
// measured spread of the results (800/ln 10 times the score excess over
// one standard deviation of a game, a game's deviation being √2 times that
// of a pair's mean).
export function llrPentanomial(pairs, elo0, elo1, model = 'logistic') {
  const { n, mean, variance } = pairMoments(pairs);
  if (n === 0) return 0;
  let s0, s1;
  if (model === 'normalized') {
    const perGameSd = Math.sqrt(2 * variance);
    s0 = 0.5 + (elo0 * LN10 / 800) * perGameSd;
    s1 = 0.5 + (elo1 * LN10 / 800) * perGameSd;
  } else {
    s0 = scoreFromElo(elo0);
    s1 = scoreFromElo(elo1);
  }
  return (n * (s1 - s0) * (2 * mean - s0 - s1)) / (2 * variance);
}

// A running test: add pair results one by one; decided once a bound is
// crossed, after which the verdict stays.
export class Sprt {
  constructor({ elo0 = 0, elo1 = 5, alpha = 0.05, beta = 0.05, model = 'logistic' } = {}) {
    if (!(elo1 > elo0)) throw new Error('SPRT needs elo1 > elo0');
    if (!(alpha > 0 && alpha < 1 && beta > 0 && beta < 1)) throw new Error('SPRT needs 0 < alpha, beta < 1');
    if (model !== 'logistic' && model !== 'normalized') throw new Error(`unknown Elo model "${model}"`);
    Object.assign(this, { elo0, elo1, alpha, beta, model }, sprtBounds(alpha, beta));
    this.pairs = [0, 0, 0, 0, 0];
    this.llr = 0;
    this.verdict = null; // 'H0' | 'H1' once decided
    this.decidedAt = null; // { pairs, llr } at the crossing
  }

  // points: the first engine's points in the pair (0, 0.5, 1, 1.5 or 2).
  add(points) {
    this.pairs[Math.round(points * 2)]++;
    this.llr = llrPentanomial(this.pairs, this.elo0, this.elo1, this.model);
    if (!this.verdict && (this.llr >= this.upper || this.llr <= this.lower)) {
      this.verdict = this.llr >= this.upper ? 'H1' : 'H0';
      this.decidedAt = { pairs: [...this.pairs], llr: this.llr };
    }
    return this.verdict;
  }

  describe() {
    return `LLR ${this.llr.toFixed(2)} [${this.lower.toFixed(2)}, ${this.upper.toFixed(2)}]`;
  }
}

// A test's state as the JSON summaries give it (null without a test): the
// LLR and pair counts where it was decided, or where it stands.
export function sprtSummary(sprt) {
  if (!sprt) return null;
  return {
    elo0: sprt.elo0, elo1: sprt.elo1, alpha: sprt.alpha, beta: sprt.beta, model: sprt.model,
    lower: sprt.lower, upper: sprt.upper,
    llr: sprt.verdict ? sprt.decidedAt.llr : sprt.llr,
    pairs: sprt.verdict ? sprt.decidedAt.pairs : sprt.pairs,
    verdict: sprt.verdict || 'inconclusive',
  };
}
