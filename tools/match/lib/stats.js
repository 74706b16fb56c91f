// Elo from match scores, with a 95% interval.

export function eloFromScore(score) {
  if (score <= 0) return -Infinity;
  if (score >= 1) return Infinity;
  return -400 * Math.log10(1 / score - 1) + 0; // no -0 for an even score
}

const Z95 = 1.959963984540054;

// Interval of a mean score from independent samples (each a score in
// [0,1] with its count), mapped to Elo.
function intervalFromSamples(samples) {
  let n = 0, sum = 0;
  for (const [value, count] of samples) { n += count; sum += value * count; }
  if (n === 0) return null;
  const mean = sum / n;
  let variance = 0;
  for (const [value, count] of samples) variance += count * (value - mean) ** 2;
  variance /= n;
  const se = Math.sqrt(variance / n);
  return {
    n,
    score: mean,
    elo: eloFromScore(mean),
    low: eloFromScore(mean - Z95 * se),
    high: eloFromScore(mean + Z95 * se),
  };
}

// Per-game (trinomial) estimate from wins, draws and losses.
export function eloTrinomial(w, d, l) {
  return intervalFromSamples([[1, w], [0.5, d], [0, l]]);
}

// Per-pair (pentanomial) estimate: pairs[k] counts the game pairs in which
// the first engine scored k/2 points out of 2 (k = 0..4). Games of one
// opening with colours swapped are correlated; this accounts for it.
export function eloPentanomial(pairs) {
  return intervalFromSamples(pairs.map((count, k) => [k / 4, count]));
}

export function formatElo(r) {
  if (!r) return 'n/a';
  const f = (x) => (Number.isFinite(x) ? x.toFixed(1) : (x > 0 ? '+inf' : '-inf'));
  const sign = r.elo > 0 && Number.isFinite(r.elo) ? '+' : '';
  return `${sign}${f(r.elo)} [${f(r.low)}, ${f(r.high)}]`;
}
