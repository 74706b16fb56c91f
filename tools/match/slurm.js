#!/usr/bin/env node
// A match spread over a Slurm cluster: its game pairs in batches, each batch
// an array task of tools/match/slurm.sbatch (match.js --pairs), at most
// --wave batches submitted at a time. Each finished batch's pair results are
// merged with the others in pair order into one pentanomial count and one
// SPRT; once a bound is crossed no batch is submitted and those pending or
// running are cancelled. The same command run again resumes: finished
// batches are kept, the others played (keeping the games their PGNs hold).
//
//   node tools/match/slurm.js --dir /shared/runs/m1 --batch-pairs 16 --wave 20 \
//     --sbatch --cpus-per-task=4 -- \
//     --engine name=new cmd=/shared/new option.Hash=64 --engine name=old cmd=/shared/old option.Hash=64 \
//     --tc 10+0.1 --openings tools/match/openings.epd --shuffle 1 --sprt elo0=0 elo1=5
//
// Everything after "--" is a match.js command line (--games is the most, as
// with --sprt); DIR, the engines and the openings must be at the same paths
// on every node.
import { mkdirSync, readFileSync, writeFileSync, renameSync, existsSync } from 'node:fs';
import { resolve, join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { parseArgs as parseMatchArgs, RunError } from './match.js';
import { batchPairs, batchCount, batchResults, mergeResults, pairCounts, sprtOfPairs } from './lib/batches.js';
import { sprtSummary } from './lib/sprt.js';
import { eloPentanomial, formatElo } from './lib/stats.js';

const HERE = dirname(fileURLToPath(import.meta.url));
const USAGE = `usage: slurm.js --dir DIR [--batch-pairs N (8)] [--wave N (8): batches submitted at a time]
                [--poll SECONDS (5)] [--sbatch ARG]... (words for sbatch, e.g. --sbatch --partition=p)
                -- MATCH_ARGS (a match.js command line, without --pgn, --json, --resume,
                   --pairs and --concurrency: each batch plays as many games at once as its task has processors)`;

function die(msg) {
  console.error(msg);
  console.error(USAGE);
  process.exit(2);
}

export function parseArgs(argv, fail = die) {
  const cut = argv.indexOf('--');
  if (cut < 0) fail('the match\'s own arguments come after "--"');
  const cfg = { dir: null, batchPairs: 8, wave: 8, poll: 5, sbatch: [], matchArgs: argv.slice(cut + 1) };
  const own = argv.slice(0, cut);
  for (let i = 0; i < own.length; i++) {
    const a = own[i];
    const next = () => { if (i + 1 >= own.length) fail(`${a} needs a value`); return own[++i]; };
    if (a === '--dir') cfg.dir = next();
    else if (a === '--batch-pairs') cfg.batchPairs = Number(next());
    else if (a === '--wave') cfg.wave = Number(next());
    else if (a === '--poll') cfg.poll = Number(next());
    else if (a === '--sbatch') cfg.sbatch.push(next());
    else if (a === '--help' || a === '-h') { console.log(USAGE); process.exit(0); }
    else fail(`unknown argument "${a}"`);
  }
  if (!cfg.dir) fail('--dir DIR is needed: the folder of the batches, the same path on every node');
  for (const k of ['batchPairs', 'wave']) {
    if (!Number.isSafeInteger(cfg[k]) || cfg[k] < 1) fail(`--${k === 'wave' ? 'wave' : 'batch-pairs'} must be a whole number from 1`);
  }
  if (!(cfg.poll > 0)) fail('--poll must be a number of seconds above 0');
  for (const word of ['--pgn', '--json', '--resume', '--pairs', '--concurrency']) {
    if (cfg.matchArgs.includes(word)) fail(`${word} is set by each batch: leave it out of the match's arguments`);
  }
  cfg.match = parseMatchArgs(cfg.matchArgs);
  // Each batch plays all its pairs: the words of --games and --sprt are the
  // driver's only.
  cfg.batchArgs = [];
  for (let i = 0; i < cfg.matchArgs.length; i++) {
    const w = cfg.matchArgs[i];
    if (w === '--games') i++;
    else if (w === '--sprt') while (i + 1 < cfg.matchArgs.length && !cfg.matchArgs[i + 1].startsWith('--')) i++;
    else cfg.batchArgs.push(w);
  }
  cfg.totalPairs = cfg.match.games / 2;
  cfg.batches = batchCount(cfg.batchPairs, cfg.totalPairs);
  cfg.dir = resolve(cfg.dir);
  return cfg;
}

// Terminal states of a job: its task no longer runs.
const ENDED = new Set(['COMPLETED', 'FAILED', 'CANCELLED', 'TIMEOUT', 'NODE_FAIL', 'OUT_OF_MEMORY', 'PREEMPTED',
  'BOOT_FAIL', 'DEADLINE', 'REVOKED', 'SPECIAL_EXIT']);

function run(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8' });
  if (r.error) throw new RunError(`${cmd}: ${r.error.message}`);
  return r;
}

// The cluster, through Slurm's commands.
export const slurm = {
  // Submits batches (array task ids) as one array job; returns its id.
  submit(batches, cfg) {
    const r = run('sbatch', ['--parsable', `--array=${batches.join(',')}`, `--output=${join(cfg.dir, 'batch-%a.out')}`,
      ...cfg.sbatch, join(HERE, 'slurm.sbatch'), join(HERE, 'match.js'), cfg.dir, String(cfg.batchPairs),
      String(cfg.totalPairs), '--', ...cfg.batchArgs]);
    if (r.status !== 0) throw new RunError(`sbatch failed: ${r.stderr.trim()}`);
    return r.stdout.trim().split(';')[0];
  },
  // The array task ids of a job still pending or running; null when Slurm
  // could not be asked (asked again at the next poll).
  live(job) {
    const r = run('squeue', ['-h', '-r', '-j', job, '-o', '%K %T']);
    if (r.status !== 0) return /Invalid job id/i.test(r.stderr) ? new Set() : null;
    const live = new Set();
    for (const line of r.stdout.split('\n')) {
      const [task, state] = line.trim().split(/\s+/);
      if (/^\d+$/.test(task || '') && !ENDED.has(state)) live.add(Number(task));
    }
    return live;
  },
  cancel(jobs) {
    if (jobs.length) run('scancel', jobs);
  },
};

function readJson(file) {
  try { return JSON.parse(readFileSync(file, 'utf8')); } catch { return null; }
}

// The folder's settings: a folder of another match is refused, since its
// batches would mix two matches.
function claimDir(cfg) {
  mkdirSync(cfg.dir, { recursive: true });
  const file = join(cfg.dir, 'match.json');
  const settings = { matchArgs: cfg.matchArgs, batchPairs: cfg.batchPairs, cwd: process.cwd() };
  if (existsSync(file)) {
    const old = readJson(file);
    if (JSON.stringify(old) !== JSON.stringify(settings)) {
      throw new RunError(`${cfg.dir} holds batches of another match (its match.json differs: other arguments, ` +
        'batch size or folder they were started from): name another --dir');
    }
    return;
  }
  writeFileSync(file, JSON.stringify(settings, null, 2) + '\n');
}

// Plays the match; returns the summary (also written to DIR/result.json).
// control.stop(reason) cancels the batches under way and ends the run.
export async function runBatches(cfg, scheduler = slurm, log = console.log, control = {}) {
  claimDir(cfg);
  const t = cfg.match.sprt;
  const done = new Map(); // batch -> its results
  const why = new Map();
  const batchFile = (b) => join(cfg.dir, `batch-${b}.json`);
  const check = (b) => {
    const r = batchResults(readJson(batchFile(b)), batchPairs(b, cfg.batchPairs, cfg.totalPairs));
    if (r.results) done.set(b, r.results); else why.set(b, r.why);
    return !!r.results;
  };
  for (let b = 0; b < cfg.batches; b++) if (existsSync(batchFile(b))) check(b);
  const state = () => {
    const merged = mergeResults([...done.keys()].sort((x, y) => x - y).map((b) => done.get(b)));
    return { merged, sprt: t ? sprtOfPairs(merged, t) : null };
  };
  const describe = ({ merged, sprt }) => `merged ${merged.length} pairs (${pairCounts(merged).join(' ')})` +
    (sprt ? ` | ${sprt.describe()}${sprt.verdict ? ` ${sprt.verdict} accepted` : ''}` : '');
  let now = state();
  if (done.size) log(`resumed: ${done.size} of ${cfg.batches} batches done in ${cfg.dir} | ${describe(now)}`);

  const inflight = new Map(); // job -> Set of its batches not yet seen ended
  const submitted = [];
  let next = 0, failed = null, stopped = null;
  // Cancels the jobs under way and waits (a minute at most) until their
  // tasks have ended, so that a run started next does not find a task of
  // this one still writing its batch.
  const cancelAll = async () => {
    const jobs = [...inflight.keys()];
    scheduler.cancel(jobs);
    inflight.clear();
    for (let t = 0; t < 600; t++) {
      if (!jobs.some((j) => { const l = scheduler.live(j); return l === null || l.size > 0; })) break;
      await sleep(100);
    }
    return jobs;
  };
  control.stop = (reason) => { stopped = reason; };
  const running = () => [...inflight.values()].reduce((n, s) => n + s.size, 0);
  let cancelled = [];
  while (!stopped) {
    if (now.sprt?.verdict) {
      cancelled = await cancelAll();
      break;
    }
    // Submit batches for the free places of the wave.
    const batches = [];
    while (next < cfg.batches && running() + batches.length < cfg.wave) {
      if (!done.has(next)) batches.push(next);
      next++;
    }
    if (batches.length) {
      const job = scheduler.submit(batches, cfg);
      inflight.set(job, new Set(batches));
      submitted.push(...batches);
      log(`submitted batch${batches.length > 1 ? 'es' : ''} ${batches.join(',')} as job ${job}`);
    }
    if (!running()) break;
    await sleep(cfg.poll * 1000);
    if (stopped) break;
    for (const [job, left] of inflight) {
      const live = scheduler.live(job);
      if (live === null) continue;
      for (const b of [...left]) {
        if (live.has(b)) continue;
        left.delete(b);
        const [first, last] = batchPairs(b, cfg.batchPairs, cfg.totalPairs);
        if (!check(b)) {
          failed = `batch ${b} (pairs ${first}-${last}) ended without its results: ${why.get(b)} ` +
            `(see ${join(cfg.dir, `batch-${b}.out`)})`;
          continue;
        }
        now = state();
        log(`batch ${b} (pairs ${first}-${last}) done: ${pairCounts(done.get(b)).join(' ')} | ${describe(now)}`);
      }
      if (!left.size) inflight.delete(job);
    }
    if (failed) {
      cancelled = await cancelAll();
      break;
    }
  }
  if (stopped) cancelled = await cancelAll();

  const { merged, sprt } = now;
  const counts = pairCounts(merged);
  const penta = merged.length ? eloPentanomial(counts) : null;
  const summary = {
    engines: [cfg.match.engines[0].name, cfg.match.engines[1].name],
    batches: cfg.batches, batchPairs: cfg.batchPairs, batchesDone: done.size, submitted,
    cancelledJobs: cancelled, pairs: merged.length, maxPairs: cfg.totalPairs, pairCounts: counts,
    eloPairs: penta ? { value: penta.elo, low95: penta.low, high95: penta.high } : null,
    sprt: sprtSummary(sprt),
    failed, stopped, pairResults: merged,
  };
  writeFileSync(join(cfg.dir, 'result.json.part'), JSON.stringify(summary, null, 2) + '\n');
  renameSync(join(cfg.dir, 'result.json.part'), join(cfg.dir, 'result.json'));
  return summary;
}

export function printSummary(s, log = console.log) {
  const [a, b] = s.engines;
  log(`\n${a} vs ${b}: ${s.pairs} of ${s.maxPairs} pairs, ${s.batchesDone} of ${s.batches} batches of ${s.batchPairs}`);
  log(`  pairs 0,½,1,1½,2 points: ${s.pairCounts.join(' ')}`);
  if (s.eloPairs) log(`  Elo (per pair, 95%):  ${formatElo({ elo: s.eloPairs.value, low: s.eloPairs.low95, high: s.eloPairs.high95 })}`);
  if (s.sprt) {
    const t = s.sprt;
    log(`  SPRT elo0 ${t.elo0} elo1 ${t.elo1} alpha ${t.alpha} beta ${t.beta} (${t.model} Elo): ` +
      `LLR ${t.llr.toFixed(2)} [${t.lower.toFixed(2)}, ${t.upper.toFixed(2)}] after ${t.pairs.reduce((x, y) => x + y, 0)} ` +
      `pairs (${t.pairs.join(' ')}): ${t.verdict !== 'inconclusive' ? `${t.verdict} accepted` : 'inconclusive'}`);
  }
  if (s.cancelledJobs.length) log(`  cancelled jobs ${s.cancelledJobs.join(' ')} (their batches' pending and running tasks)`);
  if (s.failed) log(`  stopped: ${s.failed}; the same command resumes`);
  if (s.stopped) log(`  stopped by ${s.stopped}; the same command resumes`);
}

const isMain = process.argv[1] && resolve(process.argv[1]) === resolve(fileURLToPath(import.meta.url));
if (isMain) {
  const cfg = parseArgs(process.argv.slice(2));
  const control = {};
  const status = { SIGINT: 130, SIGTERM: 143 };
  // The first SIGINT or SIGTERM cancels the batches under way and prints
  // the summary; a second one exits at once.
  let signalled = false;
  for (const sig of ['SIGINT', 'SIGTERM']) {
    process.on(sig, () => {
      if (signalled) process.exit(status[sig]);
      signalled = true;
      control.stop(sig);
    });
  }
  runBatches(cfg, slurm, console.log, control).then((s) => {
    printSummary(s);
    process.exit(s.stopped ? status[s.stopped] : s.failed ? 1 : 0);
  }, (err) => {
    console.error(err instanceof RunError ? err.message : err);
    process.exit(err instanceof RunError ? 2 : 1);
  });
}
