#!/usr/bin/env node
// Tunes UCI spin options of one engine by SPSA: each iteration plays game
// pairs between the engine at theta + c_k * delta and at theta - c_k * delta
// (delta a random +-1 per parameter), then moves theta along the result.
// Every iteration is one line of the log; --resume continues from it.
//
//   node tools/match/spsa.js --engine cmd=build/veltrane-pext option.Hash=16 \
//     --params tune.txt --iterations 2000 --pairs 2 --concurrency 4 --nodes 5000 \
//     --openings tools/match/openings.epd --log /work/runs/spsa.jsonl [--resume]
import { readFileSync, existsSync, appendFileSync, truncateSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { parseEngine, readOpenings, seededOrder, SIGNAL_STATUS } from './match.js';
import { Table } from './lib/table.js';
import { UciEngine } from './lib/uci-engine.js';

const USAGE = `usage: spsa.js --engine cmd=PATH [arg=A]... [option.NAME=VALUE]... (the engine under test)
               --params FILE (one parameter a line: name start min max c r)
               --iterations N --log FILE [--resume]
               [--pairs N (game pairs per iteration, 1)] [--concurrency N (1)]
               [--nodes N | --tc BASE+INC (seconds)] [--margin MS (100)] [--hang MS (5000)]
               [--openings FILE] [--seed N (1): perturbations and opening order]
               [--A N (10% of the iterations)] [--alpha X (0.602)] [--gamma X (0.101)]
               [--maxplies N] [--quiet]`;

class UsageError extends Error {}
const fail = (msg) => { throw new UsageError(msg); };

// Parameter file: one parameter a line, "name start min max c r", fields
// separated by blanks, or by commas when the name holds blanks; '#' starts
// a comment. c and r are the perturbation and the learning rate wanted at
// the last iteration (r = a_k / c_k^2 there).
export function readParams(text) {
  const out = [];
  text.split('\n').forEach((raw, n) => {
    const line = raw.replace(/#.*/, '').trim();
    if (!line) return;
    const f = line.includes(',') ? line.split(',').map((x) => x.trim()) : line.split(/\s+/);
    if (f.length !== 6) fail(`parameter line ${n + 1}: want "name start min max c r", got "${line}"`);
    const [start, min, max, c, r] = f.slice(1).map(Number);
    if (![start, min, max, c, r].every(Number.isFinite)) fail(`parameter line ${n + 1}: not numbers: "${line}"`);
    if (!(min <= start && start <= max) || !(c > 0) || !(r > 0)) {
      fail(`parameter line ${n + 1}: want min <= start <= max, c > 0, r > 0: "${line}"`);
    }
    if (out.some((p) => p.name === f[0])) fail(`parameter line ${n + 1}: ${f[0]} is listed twice`);
    out.push({ name: f[0], start, min, max, c, r });
  });
  if (!out.length) fail('no parameters');
  return out;
}

export function parseArgs(argv) {
  const cfg = { engine: null, params: null, iterations: 0, log: null, resume: false, pairs: 1,
    concurrency: 1, nodes: 0, tc: null, margin: 100, hang: 5000, openings: null, seed: 1,
    A: null, alpha: 0.602, gamma: 0.101, maxplies: 0, quiet: false };
  const num = (a, v) => { const x = Number(v); if (v === undefined || !Number.isFinite(x)) fail(`${a} needs a number`); return x; };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => { if (i + 1 >= argv.length) fail(`${a} needs a value`); return argv[++i]; };
    if (a === '--engine') { const [spec, last] = parseEngine(argv, i, 1, fail); i = last; cfg.engine = spec; }
    else if (a === '--params') cfg.params = next();
    else if (a === '--log') cfg.log = next();
    else if (a === '--resume') cfg.resume = true;
    else if (a === '--openings') cfg.openings = next();
    else if (a === '--tc') cfg.tc = next();
    else if (a === '--quiet') cfg.quiet = true;
    else if (['--iterations', '--pairs', '--concurrency', '--nodes', '--margin', '--hang', '--seed', '--A', '--alpha', '--gamma', '--maxplies'].includes(a)) {
      cfg[a.slice(2)] = num(a, next());
    } else if (a === '--help' || a === '-h') { console.log(USAGE); process.exit(0); }
    else fail(`unknown argument "${a}"`);
  }
  if (!cfg.engine) fail('--engine is needed');
  if (!cfg.params) fail('--params is needed');
  if (!cfg.log) fail('--log is needed');
  for (const k of ['iterations', 'pairs', 'concurrency']) {
    if (!Number.isInteger(cfg[k]) || cfg[k] < 1) fail(`--${k} must be a positive integer`);
  }
  for (const k of ['nodes', 'maxplies', 'margin']) {
    if (!Number.isInteger(cfg[k]) || cfg[k] < 0) fail(`--${k} must be a whole number, 0 or more`);
  }
  if (!Number.isInteger(cfg.hang) || cfg.hang < 1) fail('--hang must be a positive integer');
  // A negative A makes the first gains (A + k)^alpha of a negative number: NaN.
  if (cfg.A != null && !(cfg.A >= 0)) fail('--A must be 0 or more');
  if (!cfg.nodes === !cfg.tc) fail('give one of --nodes N and --tc BASE+INC');
  if (cfg.tc) {
    const m = /^(\d+(?:\.\d+)?)(?:\+(\d+(?:\.\d+)?))?$/.exec(cfg.tc);
    if (!m) fail(`--tc "${cfg.tc}" is not BASE+INC in seconds`);
    cfg.baseMs = Math.round(parseFloat(m[1]) * 1000);
    cfg.incMs = Math.round(parseFloat(m[2] || '0') * 1000);
  }
  if (cfg.A == null) cfg.A = Math.round(cfg.iterations / 10);
  return cfg;
}

// The gains of iteration k (1-based) of n: c_k = c / k^gamma and
// a_k = a / (A + k)^alpha, with c and a chosen so that the last iteration
// has c_n = p.c and a_n / c_n^2 = p.r.
export function gains(p, k, n, { A, alpha, gamma }) {
  const c = p.c * n ** gamma;
  const a = p.r * p.c * p.c * (A + n) ** alpha;
  return { c: c / k ** gamma, a: a / (A + k) ** alpha };
}

// +1 or -1 for parameter i at iteration k, the same for every run of one
// seed (so that a resumed run draws what the first one would have).
export function perturbation(seed, k, i) {
  let h = (Math.imul(seed >>> 0, 0x9e3779b1) ^ Math.imul(k, 0x85ebca77) ^ Math.imul(i + 1, 0xc2b2ae3d)) >>> 0;
  h ^= h >>> 16; h = Math.imul(h, 0x7feb352d) >>> 0;
  h ^= h >>> 15; h = Math.imul(h, 0x846ca68b) >>> 0;
  h ^= h >>> 16;
  return h & 1 ? 1 : -1;
}

const clamp = (x, p) => Math.min(p.max, Math.max(p.min, x));

// The values an engine is given: theta moved by offset, rounded, clamped.
export function engineValues(params, theta, offsets) {
  return Object.fromEntries(params.map((p, i) => [p.name, clamp(Math.round(theta[p.name] + offsets[i]), p)]));
}

// One update: theta_i += a_k * result * delta_i / c_k, clamped; result is
// the plus side's wins minus losses over the iteration's games.
export function update(params, theta, g, delta, result) {
  return Object.fromEntries(params.map((p, i) => [p.name, clamp(theta[p.name] + g[i].a * result * delta[i] / g[i].c, p)]));
}

function header(cfg, params) {
  return { spsa: 1, params, iterations: cfg.iterations, pairs: cfg.pairs, A: cfg.A, alpha: cfg.alpha,
    gamma: cfg.gamma, seed: cfg.seed, openings: cfg.openings, tc: cfg.nodes ? `nodes ${cfg.nodes}` : cfg.tc };
}

// Reads a log: its header and the iterations it holds. A torn last line
// (the run stopped while writing it) is cut off the file; anything else
// that is not a record of the log's own parameters refuses the log, which
// is then left as it was.
export function readLog(file) {
  const text = readFileSync(file, 'utf8');
  const lines = text.split('\n');
  let keep = text.length;
  if (!text.endsWith('\n')) keep -= lines[lines.length - 1].length;
  lines.pop(); // after the last '\n', or the torn tail
  const records = [];
  for (let n = 0; n < lines.length; n++) {
    try { records.push(JSON.parse(lines[n])); } catch {
      if (n !== lines.length - 1) fail(`${file}: line ${n + 1} is not JSON`);
      keep -= lines[n].length + 1; // an unfinished last record
    }
  }
  const isObject = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);
  const [head, ...iters] = records;
  if (!isObject(head) || !head.spsa || !Array.isArray(head.params) || !head.params.every(isObject)) {
    fail(`${file} is not an SPSA log`);
  }
  iters.forEach((r, n) => {
    if (!isObject(r) || r.iter !== n + 1) fail(`${file}: line ${n + 2} is not iteration ${n + 1}`);
    const bad = head.params.find((p) => !isObject(r.theta) || !Number.isFinite(r.theta[p.name]));
    if (bad) fail(`${file}: line ${n + 2} (iteration ${n + 1}) has no value of ${bad.name}`);
  });
  if (keep < text.length) truncateSync(file, Buffer.byteLength(text.slice(0, keep)));
  return { head, iters };
}

export async function runSpsa(cfg, log = console.log) {
  const params = readParams(readFileSync(cfg.params, 'utf8'));
  const head = header(cfg, params);
  let theta = Object.fromEntries(params.map((p) => [p.name, p.start]));
  let first = 1;
  if (cfg.resume && existsSync(cfg.log)) {
    const prev = readLog(cfg.log);
    if (JSON.stringify(prev.head) !== JSON.stringify(head)) {
      fail(`${cfg.log} was written with other settings:\n  log:  ${JSON.stringify(prev.head)}\n  now:  ${JSON.stringify(head)}`);
    }
    if (prev.iters.length) theta = prev.iters[prev.iters.length - 1].theta;
    first = prev.iters.length + 1;
    if (!cfg.quiet) log(`resuming at iteration ${first} of ${cfg.iterations}`);
  } else {
    if (existsSync(cfg.log) && readFileSync(cfg.log, 'utf8').length) fail(`${cfg.log} exists; --resume continues it`);
    writeFileSync(cfg.log, JSON.stringify(head) + '\n');
  }

  const START = 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1';
  const openings = cfg.openings ? readOpenings(cfg.openings) : [START];
  if (!openings.length) fail(`no openings in ${cfg.openings}`);
  const order = seededOrder(openings.length, cfg.seed);
  const tc = { baseMs: cfg.baseMs, incMs: cfg.incMs, marginMs: cfg.margin, hangMs: cfg.hang,
    maxPlies: cfg.maxplies, nodes: cfg.nodes };

  // Stopped by a signal, the run kills its engines (each in its process
  // group, which Ctrl-C does not reach), starts no other and drops the
  // iteration under way, which a resumed run plays again.
  const tables = [];
  let probe = null, stopping = null;
  const onSignal = (sig) => {
    if (stopping) return;
    stopping = sig;
    log('stopping: the iteration under way is dropped');
    if (probe) probe.kill();
    for (const t of tables) t.stop(0);
  };
  process.on('SIGINT', onSignal);
  process.on('SIGTERM', onSignal);
  const total = { games: 0, w: 0, d: 0, l: 0, faults: [] };
  const errors = [];
  try {
    // Every parameter must be a spin option of the engine, over the range given.
    probe = new UciEngine({ ...cfg.engine });
    await probe.start().catch((err) => { if (!stopping) throw err; });
    await probe.quit();
    for (const p of stopping ? [] : params) {
      const o = probe.uciOptions[p.name];
      if (!o || o.type !== 'spin') fail(`${cfg.engine.cmd} has no spin option "${p.name}"`);
      if (p.min < o.min || p.max > o.max) fail(`${p.name}: range ${p.min}..${p.max} is outside the engine's ${o.min}..${o.max}`);
    }

    const nTables = Math.min(cfg.concurrency, 2 * cfg.pairs);
    for (let i = 0; i < nTables; i++) {
      tables.push(new Table({ ...cfg.engine, name: 'plus' }, { ...cfg.engine, name: 'minus' }));
    }
    for (let k = first; k <= cfg.iterations && !stopping; k++) {
      const g = params.map((p) => gains(p, k, cfg.iterations, cfg));
      const delta = params.map((p, i) => perturbation(cfg.seed, k, i));
      const plus = engineValues(params, theta, g.map((x, i) => x.c * delta[i]));
      const minus = engineValues(params, theta, g.map((x, i) => -x.c * delta[i]));
      // Pair j: one opening, plus with White, then with Black.
      const jobs = [];
      for (let j = 0; j < cfg.pairs; j++) {
        const fen = openings[order[((k - 1) * cfg.pairs + j) % openings.length]];
        jobs.push({ fen, plusWhite: true, pair: j }, { fen, plusWhite: false, pair: j });
      }
      const scores = new Array(jobs.length);
      const faults = [];
      let nextJob = 0;
      const settled = await Promise.allSettled(tables.map(async (table) => {
        while (nextJob < jobs.length && !stopping) {
          const n = nextJob++;
          const job = jobs[n];
          const gameId = `${k}.${n + 1}`;
          try {
            const r = await table.play(job.fen, job.plusWhite, tc, gameId, [plus, minus]);
            scores[n] = r.aScore;
            faults.push(...r.faults);
          } catch (err) {
            if (err.fault) faults.push(err.fault);
            throw err;
          }
        }
      }));
      if (stopping) break;
      const failed = settled.filter((s) => s.status === 'rejected');
      total.faults.push(...faults);
      if (failed.length) {
        errors.push(...failed.map((s) => s.reason.message));
        break; // an engine that does not start: the iteration is not logged
      }
      const pairs = [];
      for (let j = 0; j < cfg.pairs; j++) pairs.push(scores[2 * j] + scores[2 * j + 1]);
      const w = scores.filter((s) => s === 1).length, l = scores.filter((s) => s === 0).length;
      const result = w - l;
      theta = update(params, theta, g, delta, result);
      Object.assign(total, { games: total.games + scores.length, w: total.w + w, l: total.l + l, d: total.d + scores.length - w - l });
      const rec = {
        iter: k, pairs, result, faults: faults.length,
        c: Object.fromEntries(params.map((p, i) => [p.name, g[i].c])),
        a: Object.fromEntries(params.map((p, i) => [p.name, g[i].a])),
        delta: Object.fromEntries(params.map((p, i) => [p.name, delta[i]])),
        plus, minus, theta,
      };
      appendFileSync(cfg.log, JSON.stringify(rec) + '\n');
      if (!cfg.quiet) {
        log(`iter ${k}/${cfg.iterations} pairs ${pairs.join(' ')} result ${result > 0 ? '+' : ''}${result}` +
          (faults.length ? ` faults ${faults.length}` : '') + ' | ' +
          params.map((p) => `${p.name} ${theta[p.name].toFixed(2)}`).join(' '));
      }
    }
  } finally {
    process.off('SIGINT', onSignal);
    process.off('SIGTERM', onSignal);
    await Promise.all(tables.map((t) => t.close()));
  }
  return { theta, values: engineValues(params, theta, params.map(() => 0)), ...total, errors, stopped: stopping };
}

const isMain = process.argv[1] && resolve(process.argv[1]) === resolve(new URL(import.meta.url).pathname);
if (isMain) {
  let cfg;
  try { cfg = parseArgs(process.argv.slice(2)); } catch (err) {
    console.error(err.message); console.error(USAGE); process.exit(2);
  }
  runSpsa(cfg).then((s) => {
    console.log(`\n${s.games} games this run: plus +${s.w} =${s.d} -${s.l}; faults ${s.faults.length}`);
    for (const f of s.faults) console.log(`  game ${f.game}: ${f.engine} ${f.kind}: ${f.detail}`);
    console.log(`values: ${Object.entries(s.values).map(([k, v]) => `${k}=${v}`).join(' ')}`);
    for (const e of s.errors) console.log(`stopped: ${e}`);
    if (s.stopped) console.log(`stopped by ${s.stopped}; --resume continues from ${cfg.log}`);
    process.exit(s.errors.length ? 1 : s.stopped ? SIGNAL_STATUS[s.stopped] : 0);
  }, (err) => {
    console.error(err instanceof UsageError ? err.message : err);
    process.exit(err instanceof UsageError ? 2 : 1);
  });
}
