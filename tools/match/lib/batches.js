// A match's game pairs played in batches (match.js --pairs, one batch a job)
// and merged back into one count and one SPRT.
import { Sprt } from './sprt.js';

// Batch b (from 0) of a match of `total` pairs in batches of `size`: its
// first and last pair numbers (from 1).
export function batchPairs(b, size, total) {
  return [b * size + 1, Math.min(total, (b + 1) * size)];
}

export function batchCount(size, total) {
  return Math.ceil(total / size);
}

const POINTS = [0, 0.5, 1, 1.5, 2];

// The pair results of a batch's summary (the JSON of match.js --pairs) when
// it played every pair of [first, last]: { results } ([pair, points] in
// pair order), or { why } it cannot be counted.
export function batchResults(summary, [first, last]) {
  if (!summary || typeof summary !== 'object' || !Array.isArray(summary.pairResults)) {
    return { why: 'not a summary with pair results' };
  }
  const range = summary.pairRange;
  if (!Array.isArray(range) || range[0] !== first || range[1] !== last) {
    return { why: `holds pairs ${Array.isArray(range) ? range.join('-') : '(none)'}, not ${first}-${last}` };
  }
  if (summary.stopped) return { why: `was stopped by ${summary.stopped}` };
  if (summary.errors?.length) return { why: `a worker stopped: ${summary.errors[0]}` };
  const results = summary.pairResults;
  if (results.length !== last - first + 1) return { why: `has ${results.length} of its ${last - first + 1} pairs` };
  for (const [k, r] of results.entries()) {
    if (!Array.isArray(r) || r[0] !== first + k || !POINTS.includes(r[1])) {
      return { why: `has pair result ${JSON.stringify(r)} where pair ${first + k} should be` };
    }
  }
  return { results };
}

// The results of the batches (each [pair, points] in pair order), merged in
// pair order; throws when two hold the same pair.
export function mergeResults(batches) {
  const merged = batches.flat().sort((x, y) => x[0] - y[0]);
  for (let k = 1; k < merged.length; k++) {
    if (merged[k][0] === merged[k - 1][0]) throw new Error(`pair ${merged[k][0]} is in two batches`);
  }
  return merged;
}

// The pentanomial counts of merged results.
export function pairCounts(merged) {
  const counts = [0, 0, 0, 0, 0];
  for (const [, points] of merged) counts[Math.round(points * 2)]++;
  return counts;
}

// The SPRT of the merged pairs, taken in pair order as a run on one machine
// takes them: decided at the first pair that crosses a bound.
export function sprtOfPairs(merged, params) {
  const sprt = new Sprt(params);
  for (const [, points] of merged) sprt.add(points);
  return sprt;
}
