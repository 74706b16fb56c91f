// The SPSA driver against scripted engines whose strength depends on their
// options (fake-engine.js: the farther from a hidden optimum, the more
// often a game is thrown away).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { mkdtempSync, readFileSync, writeFileSync, appendFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { parseArgs, readParams, runSpsa, gains, perturbation } from '../spsa.js';

const fake = fileURLToPath(new URL('./fake-engine.js', import.meta.url));
const dir = mkdtempSync(join(tmpdir(), 'spsa-test-'));
const env = { FAKE_OPTIMUM: 'Alpha=60,Beta=-60', FAKE_RANGE: '150' };

function config(name, paramText, extra = []) {
  const params = join(dir, `${name}.txt`);
  writeFileSync(params, paramText);
  const cfg = parseArgs(['--engine', `cmd=${process.execPath}`, `arg=${fake}`, '--params', params,
    '--log', join(dir, `${name}.jsonl`), '--nodes', '1', '--maxplies', '16', '--concurrency', '2', '--quiet', ...extra]);
  cfg.engine.env = env;
  return cfg;
}

// Gone, or a zombie that nobody has reaped yet.
function running(pid) {
  try { process.kill(pid, 0); } catch { return false; }
  try { return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8')); } catch { return false; }
}
const readLog = (cfg) => readFileSync(cfg.log, 'utf8').trim().split('\n').map((l) => JSON.parse(l));

test('parameter lists: blanks or commas, comments, and the errors', () => {
  const ps = readParams('# name start min max c r\nAlpha 10 -100 100 8 0.002 # a comment\n\nNull Margin, 5, 0, 50, 2, 0.01\n');
  assert.deepEqual(ps, [
    { name: 'Alpha', start: 10, min: -100, max: 100, c: 8, r: 0.002 },
    { name: 'Null Margin', start: 5, min: 0, max: 50, c: 2, r: 0.01 },
  ]);
  for (const [text, why] of [
    ['Alpha 10 -100 100 8', /want "name start min max c r"/],
    ['Alpha 10 -100 100 8 x', /not numbers/],
    ['Alpha 200 -100 100 8 0.1', /min <= start <= max/],
    ['Alpha 0 -100 100 0 0.1', /c > 0/],
    ['Alpha 0 -1 1 1 1\nAlpha 0 -1 1 1 1', /listed twice/],
    ['# nothing\n', /no parameters/],
  ]) assert.throws(() => readParams(text), why, text);
});

test('settings that cannot drive a run are refused', () => {
  for (const [extra, why] of [
    [['--nodes', '-5'], /--nodes must be/],
    [['--nodes', '2.5'], /--nodes must be/],
    [['--hang', '0'], /--hang must be/],
    [['--margin', '-1'], /--margin must be/],
    [['--A', '-10'], /--A must be/],
    [['--nodes', '0'], /one of --nodes N and --tc/],
    [['--pairs', '0'], /--pairs must be/],
  ]) assert.throws(() => config('refused', 'Alpha 0 -1 1 1 1\n', ['--iterations', '10', ...extra]), why, extra.join(' '));
});

test('gains: c and r are those of the last iteration', () => {
  const p = { c: 4, r: 0.002 };
  const s = { A: 100, alpha: 0.602, gamma: 0.101 };
  const last = gains(p, 1000, 1000, s);
  assert.ok(Math.abs(last.c - 4) < 1e-12 && Math.abs(last.a / (last.c * last.c) - 0.002) < 1e-15);
  // c_1 = 4 * 1000^0.101 and a_1 = 0.002 * 16 * 1100^0.602 / 101^0.602,
  // evaluated in Python.
  const one = gains(p, 1, 1000, s);
  assert.ok(Math.abs(one.c - 8.036371250434913) < 1e-12, String(one.c));
  assert.ok(Math.abs(one.a - 0.13473080596845086) < 1e-12, String(one.a));
});

test('the values move toward the optimum of a synthetic objective', async () => {
  // Start 60 from the optimum in each parameter. A run of 60 iterations
  // of one pair was simulated 30000 times in Python with these gains: the
  // total distance at the end had median 9 and maximum 44.
  const cfg = config('objective', 'Alpha 0 -200 200 30 0.05\nBeta 0 -200 200 30 0.05\n', ['--iterations', '60']);
  const s = await runSpsa(cfg, () => {});
  assert.deepEqual(s.errors, []);
  assert.equal(s.games, 120);
  assert.equal(s.faults.length, 0);
  const distance = Math.abs(s.theta.Alpha - 60) + Math.abs(s.theta.Beta + 60);
  assert.ok(distance < 60, `final ${JSON.stringify(s.theta)}`);
  const log = readLog(cfg);
  assert.equal(log.length, 61);
  const last = log.at(-1);
  assert.equal(last.iter, 60);
  assert.deepEqual(last.c, { Alpha: 30, Beta: 30 });
  assert.deepEqual(last.theta, s.theta);
});

test('a stopped run resumes at its next iteration from the logged values', async () => {
  const text = 'Alpha 0 -200 200 30 0.05\nBeta, 0, -200, 200, 30, 0.05\n';
  const cfg = config('resume', text, ['--iterations', '8', '--seed', '7', '--pairs', '2']);
  // Ctrl-C a moment after iteration 3, mostly in the middle of the first
  // two games of iteration 4 or 5: the engines are killed, none is started
  // for the iteration's other two games, and the iteration is dropped.
  cfg.quiet = false;
  const pids = join(dir, 'resume.pids');
  cfg.engine.env = { ...env, FAKE_PIDS: pids };
  const started = () => readFileSync(pids, 'utf8').trim().split('\n').map(Number);
  let atStop;
  const stopped = await runSpsa(cfg, (l) => {
    if (l.startsWith('iter 3/')) setTimeout(() => process.emit('SIGINT', 'SIGINT'), 20);
    if (l.startsWith('stopping')) atStop = started();
  });
  assert.equal(stopped.stopped, 'SIGINT');
  assert.deepEqual(started(), atStop);
  for (let t = 0; t < 40 && atStop.some(running); t++) await sleep(50);
  assert.deepEqual(atStop.filter(running), [], 'engines left running');
  let log = readLog(cfg);
  const done = log.length - 1;
  assert.ok(done >= 3 && done < 8, `${done} iterations`);
  assert.equal(stopped.games, 4 * done);
  assert.deepEqual(log.slice(1).map((r) => r.iter), [...Array(done).keys()].map((k) => k + 1));
  // A whole last line that is no record of this run is refused in one
  // line, the log left as it was; only a torn one is cut off.
  const whole = readFileSync(cfg.log, 'utf8');
  for (const [line, why] of [
    ['null', `line ${done + 2} is not iteration ${done + 1}`],
    [`{"iter":${done + 2},"theta":{"Alpha":1,"Beta":1}}`, `line ${done + 2} is not iteration ${done + 1}`],
    [`{"iter":${done + 1}}`, `line ${done + 2} (iteration ${done + 1}) has no value of Alpha`],
    [`{"iter":${done + 1},"theta":{"Alpha":1,"Beta":"x"}}`, `line ${done + 2} (iteration ${done + 1}) has no value of Beta`],
  ]) {
    writeFileSync(cfg.log, whole + line + '\n');
    await assert.rejects(runSpsa({ ...cfg, resume: true }), { message: `${cfg.log}: ${why}` }, line);
    assert.equal(readFileSync(cfg.log, 'utf8'), whole + line + '\n', line);
  }
  writeFileSync(cfg.log, whole);
  appendFileSync(cfg.log, `{"iter":${done + 1},"pairs":[1`); // torn by a kill while writing

  await assert.rejects(runSpsa({ ...cfg, resume: false }), /exists; --resume/);
  await assert.rejects(runSpsa({ ...cfg, resume: true, seed: 8 }), /other settings/);
  const lines = [];
  await runSpsa({ ...cfg, resume: true }, (l) => lines.push(l));
  assert.equal(lines[0], `resuming at iteration ${done + 1} of 8`);
  log = readLog(cfg);
  assert.deepEqual(log.slice(1).map((r) => r.iter), [1, 2, 3, 4, 5, 6, 7, 8]);
  for (let k = 1; k <= 8; k++) {
    const r = log[k], before = k === 1 ? { Alpha: 0, Beta: 0 } : log[k - 1].theta;
    const g = gains({ c: 30, r: 0.05 }, k, 8, cfg);
    for (const [i, name] of ['Alpha', 'Beta'].entries()) {
      const d = perturbation(7, k, i);
      assert.equal(r.delta[name], d, `iteration ${k}: the perturbation of seed 7`);
      assert.equal(r.plus[name], Math.round(before[name] + g.c * d), `iteration ${k} ${name}`);
      assert.equal(r.minus[name], Math.round(before[name] - g.c * d), `iteration ${k} ${name}`);
      const want = before[name] + (g.a * r.result * d) / g.c;
      assert.ok(Math.abs(r.theta[name] - want) < 1e-9, `iteration ${k} ${name}`);
    }
    assert.equal(r.result, r.pairs.reduce((a, b) => a + b, 0) * 2 - 2 * r.pairs.length);
  }
});

test('faults in tuning games are counted and lose the game', async () => {
  // Both sides play an illegal second move; White meets it first, so each
  // side loses the game it has White in.
  const cfg = config('faults', 'Alpha 0 -200 200 30 0.05\n', ['--iterations', '1']);
  cfg.engine.env = { ...env, FAKE_MODE: 'illegal', FAKE_AT: '2' };
  const s = await runSpsa(cfg, () => {});
  assert.deepEqual(s.faults.map((f) => [f.game, f.engine, f.kind]).sort(), [['1.1', 'plus', 'illegal'], ['1.2', 'minus', 'illegal']]);
  const [, rec] = readLog(cfg);
  assert.deepEqual([rec.pairs, rec.result, rec.faults], [[1], 0, 2]);
});
