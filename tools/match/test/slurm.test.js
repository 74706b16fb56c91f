// The batch driver (slurm.js) with slurm.sbatch run as local processes in
// place of Slurm's array tasks; tests/match/slurm_test.sh runs the same
// through a one-node Slurm cluster.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { mkdtempSync, writeFileSync, readFileSync, existsSync, openSync, closeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { parseArgs, runBatches } from '../slurm.js';
import { runMatch, parseArgs as parseMatchArgs } from '../match.js';
import { batchResults, mergeResults } from '../lib/batches.js';

const here = (f) => fileURLToPath(new URL(f, import.meta.url));
const fake = here('./fake-engine.js');
const dir = mkdtempSync(join(tmpdir(), 'slurm-test-'));
const openings = join(dir, 'openings.epd');
// The first engine (Alpha 60) wins both games from the start position and
// from 1. e4, and none is played from bare kings: a pair's points show its
// opening.
writeFileSync(openings, 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -\n4k3/8/8/8/8/8/8/4K3 w - -\n' +
  'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -\n');
process.env.FAKE_OPTIMUM = 'Alpha=60';
process.env.FAKE_AT = '0';

const matchArgs = (extra) => ['--engine', 'name=a', `cmd=${process.execPath}`, `arg=${fake}`, 'option.Alpha=60',
  '--engine', 'name=b', `cmd=${process.execPath}`, `arg=${fake}`, 'option.Alpha=260',
  '--nodes', '1', '--maxplies', '40', '--openings', openings, '--shuffle', '5', '--quiet', ...extra];

// Array tasks as processes of this machine: each runs slurm.sbatch with its
// task id, as Slurm would.
function localScheduler() {
  const jobs = new Map();
  const sched = {
    submissions: [], cancelled: [],
    submit(batches, cfg) {
      const id = `job${jobs.size + 1}`;
      const children = new Map();
      for (const b of batches) {
        const out = openSync(join(cfg.dir, `batch-${b}.out`), 'w');
        const child = spawn('bash', [here('../slurm.sbatch'), here('../match.js'), cfg.dir, String(cfg.batchPairs),
          String(cfg.totalPairs), '--', ...cfg.batchArgs],
        { env: { ...process.env, SLURM_ARRAY_TASK_ID: String(b), SLURM_CPUS_PER_TASK: '2' }, stdio: ['ignore', out, out] });
        closeSync(out);
        children.set(b, child);
        child.on('exit', () => children.delete(b));
      }
      jobs.set(id, children);
      sched.submissions.push(batches);
      return id;
    },
    live: (id) => new Set(jobs.get(id).keys()),
    cancel(ids) {
      sched.cancelled.push(...ids);
      for (const id of ids) for (const c of jobs.get(id).values()) c.kill('SIGTERM');
    },
  };
  return sched;
}

const driver = (name, own, extra) => parseArgs(['--dir', join(dir, name), '--poll', '0.05', ...own, '--', ...matchArgs(extra)],
  (msg) => { throw new Error(msg); });

test('batches merge into the pairs of a direct run, and a second run resumes with nothing to play', async () => {
  const direct = await runMatch(parseMatchArgs(matchArgs(['--games', '14'])), () => {});
  assert.ok(new Set(direct.pairResults.map(([, p]) => p)).size > 1, 'pairs of different points');
  const cfg = driver('merge', ['--batch-pairs', '2', '--wave', '3'], ['--games', '14']);
  const sched = localScheduler();
  const lines = [];
  const s = await runBatches(cfg, sched, (l) => lines.push(l));
  assert.deepEqual(s.pairResults, direct.pairResults);
  assert.deepEqual(s.pairCounts, direct.eloPairs.pairs);
  assert.deepEqual([s.batches, s.batchesDone, s.failed, s.sprt], [4, 4, null, null]);
  // Three at a time, the fourth once one of them has ended.
  assert.deepEqual(sched.submissions.map((x) => x.length), [3, 1], lines.join('\n'));
  assert.equal(JSON.parse(readFileSync(join(cfg.dir, 'result.json'), 'utf8')).pairs, 7);

  const again = localScheduler();
  const s2 = await runBatches(driver('merge', ['--batch-pairs', '2', '--wave', '3'], ['--games', '14']), again, () => {});
  assert.deepEqual([again.submissions, s2.pairResults], [[], direct.pairResults]);
  // The folder of one match is not another's.
  await assert.rejects(runBatches(driver('merge', ['--batch-pairs', '3'], ['--games', '14']), again, () => {}),
    /holds batches of another match/);
});

test('the merged SPRT stops submitting at the crossing, with the verdict of a direct run', async () => {
  const sprt = ['--sprt', 'elo0=0', 'elo1=60', '--games', '60'];
  const direct = await runMatch(parseMatchArgs(matchArgs(sprt)), () => {});
  assert.equal(direct.sprt.verdict, 'H1');
  const decided = direct.sprt.pairs.reduce((a, b) => a + b, 0);
  const sched = localScheduler();
  const s = await runBatches(driver('sprt', ['--batch-pairs', '2', '--wave', '1'], sprt), sched, () => {});
  assert.deepEqual([s.sprt.verdict, s.sprt.pairs, s.sprt.llr], [direct.sprt.verdict, direct.sprt.pairs, direct.sprt.llr]);
  // One batch at a time: none after the one that crossed, of the 15.
  assert.deepEqual(s.submitted, [...Array(Math.ceil(decided / 2)).keys()]);
  assert.ok(s.batches === 15 && s.submitted.length < 15);
});

test('a run stopped under way cancels its batches and resumes, their games kept', async () => {
  const direct = await runMatch(parseMatchArgs(matchArgs(['--games', '8'])), () => {});
  // Each engine takes 0.9 s over its second move of a game (the same move).
  Object.assign(process.env, { FAKE_MODE: 'slow', FAKE_AT: '2' });
  const own = ['--batch-pairs', '2', '--wave', '2'];
  const cfg = driver('stop', own, ['--games', '8']);
  const sched = localScheduler(), control = {};
  const run = runBatches(cfg, sched, () => {}, control);
  const pgn = join(cfg.dir, 'batch-0.pgn');
  while (!(existsSync(pgn) && readFileSync(pgn, 'utf8').includes('[Result'))) await sleep(50);
  control.stop('SIGINT');
  const s = await run;
  Object.assign(process.env, { FAKE_MODE: 'good', FAKE_AT: '0' });
  assert.deepEqual([s.stopped, s.batchesDone, sched.cancelled], ['SIGINT', 0, ['job1']]);
  assert.deepEqual([...sched.live('job1')], [], 'tasks left running');
  assert.match(JSON.parse(readFileSync(join(cfg.dir, 'batch-0.json'), 'utf8')).stopped, /SIGTERM/);

  const s2 = await runBatches(driver('stop', own, ['--games', '8']), localScheduler(), () => {});
  assert.deepEqual(s2.pairResults, direct.pairResults);
  assert.match(readFileSync(join(cfg.dir, 'batch-0.out'), 'utf8'), /resumed: [1-4] games kept/);
});

test('a batch that fails stops the run, named with its log; bad command lines are refused', async () => {
  const cfg = driver('fail', ['--batch-pairs', '2'], ['--games', '8']);
  cfg.batchArgs = cfg.batchArgs.map((w) => (w === `cmd=${process.execPath}` ? 'cmd=/nonexistent/engine' : w));
  const s = await runBatches(cfg, localScheduler(), () => {});
  assert.match(s.failed, /^batch \d \(pairs \d-\d\) ended without its results: a worker stopped: .*batch-\d\.out\)$/);
  assert.equal(s.batchesDone, 0);

  for (const [own, extra, why] of [
    [['--batch-pairs', '0'], [], /--batch-pairs must be/],
    [['--wave', 'x'], [], /--wave must be/],
    [[], ['--pgn', 'x.pgn'], /--pgn is set by each batch/],
    [[], ['--concurrency', '4'], /--concurrency is set by each batch/],
  ]) assert.throws(() => driver('refused', own, extra), why);
  assert.throws(() => parseArgs(['--dir', dir], (m) => { throw new Error(m); }), /come after "--"/);
  const run = spawnSync(process.execPath, [here('../slurm.js'), '--', ...matchArgs([])], { encoding: 'utf8' });
  assert.equal(run.status, 2);
  assert.match(run.stderr, /--dir DIR is needed/);
});

test('batch results are counted only when whole and of their own pairs', () => {
  const whole = { pairRange: [3, 4], pairResults: [[3, 2], [4, 0.5]], errors: [], stopped: null };
  assert.deepEqual(batchResults(whole, [3, 4]).results, [[3, 2], [4, 0.5]]);
  for (const [summary, why] of [
    [null, /not a summary/],
    [{ ...whole, pairRange: [1, 2] }, /holds pairs 1-2, not 3-4/],
    [{ ...whole, stopped: 'SIGTERM' }, /stopped by SIGTERM/],
    [{ ...whole, pairResults: [[3, 2]] }, /1 of its 2 pairs/],
    [{ ...whole, pairResults: [[3, 2], [5, 1]] }, /where pair 4 should be/],
    [{ ...whole, pairResults: [[3, 2], [4, 3]] }, /where pair 4 should be/],
  ]) assert.match(batchResults(summary, [3, 4]).why, why);
  assert.deepEqual(mergeResults([[[3, 1]], [[1, 2], [2, 0]]]), [[1, 2], [2, 0], [3, 1]]);
  assert.throws(() => mergeResults([[[1, 2]], [[1, 2]]]), /pair 1 is in two batches/);
  assert.ok(!existsSync(join(dir, 'refused')));
});
