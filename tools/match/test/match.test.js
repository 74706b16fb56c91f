// End-to-end runs of the match runner against scripted engines.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { chmodSync, mkdtempSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { setTimeout as sleep } from 'node:timers/promises';
import { runMatch, parseArgs, readOpenings, printSummary, readPgnGames } from '../match.js';
import { eloTrinomial, eloPentanomial } from '../lib/stats.js';

const fake = fileURLToPath(new URL('./fake-engine.js', import.meta.url));
const dir = mkdtempSync(join(tmpdir(), 'match-test-'));

function config(modeB, extra = []) {
  const cfg = parseArgs(['--engine', 'name=good', `cmd=${process.execPath}`, `arg=${fake}`,
    '--engine', 'name=bad', `cmd=${process.execPath}`, `arg=${fake}`,
    '--tc', '0.6+0', '--margin', '100', '--hang', '500', '--quiet', ...extra]);
  process.env.FAKE_MODE = modeB; // inherited by both fakes; the good one reads FAKE_AT=0
  return cfg;
}

// Only the second engine misbehaves: its environment differs.
async function faultMatch(mode, games = 2) {
  const cfg = config(mode, ['--games', String(games), '--pgn', join(dir, `${mode}.pgn`)]);
  cfg.engines[0].env = { FAKE_AT: '0' };
  process.env.FAKE_AT = '3';
  return runMatch(cfg, () => {});
}

test('each fault is detected, charged to the faulty engine and scored as its loss', async () => {
  const cases = [
    ['illegal', 'illegal'], ['garbage', 'illegal'], ['slow', 'time'], ['crash', 'crash'], ['hang', 'time'],
    ['twice', 'protocol'],
  ];
  for (const [mode, kind] of cases) {
    const s = await faultMatch(mode);
    assert.equal(s.games, 2, mode);
    assert.deepEqual([s.wins, s.draws, s.losses], [2, 0, 0], `${mode}: the good engine wins both`);
    assert.ok(s.faultList.every((f) => f.engine === 'bad'), mode);
    assert.deepEqual(s.faults, mode === 'hang' ? { time: 2, hang: 2 } : { [kind]: 2 }, `${mode}: a hung engine is also reported as hung, no other is`);
    assert.deepEqual(s.errors, [], mode);
    const pgn = readFileSync(join(dir, `${mode}.pgn`), 'utf8');
    assert.equal((pgn.match(/\[Result "(1-0|0-1)"\]/g) || []).length, 2, mode);
  }
});

test('openings are played twice with colours swapped, over several workers', async () => {
  const file = join(dir, 'open.epd');
  writeFileSync(file, '# two openings\nrnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - c0 "e4";\n\n' +
    '4k3/8/8/8/8/8/4P3/4K3 w - - 0 1\n');
  assert.equal(readOpenings(file).length, 2);
  const cfg = config('good', ['--games', '4', '--concurrency', '3', '--openings', file,
    '--pgn', join(dir, 'open.pgn'), '--maxplies', '16']);
  process.env.FAKE_AT = '0';
  const s = await runMatch(cfg, () => {});
  assert.equal(s.games, 4);
  assert.deepEqual(s.faults, {});
  const pgn = readFileSync(join(dir, 'open.pgn'), 'utf8');
  const games = pgn.split('[Event ').slice(1);
  const seats = games.map((g) => [/\[White "(\w+)"/.exec(g)[1], /\[FEN "([^"]+)"/.exec(g)[1]]);
  for (const fen of ['rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1', '4k3/8/8/8/8/8/4P3/4K3 w - - 0 1']) {
    const whites = seats.filter(([, f]) => f === fen).map(([w]) => w).sort();
    assert.deepEqual(whites, ['bad', 'good'], fen);
  }
  // The games from 1. e4 never end by themselves: the limit ends them after
  // exactly 16 plies (a clock comment on each).
  const fromE4 = games.filter((g) => g.includes('[FEN "rnbqkbnr/pppppppp/8/8/4P3/'));
  assert.equal(fromE4.length, 2);
  for (const g of fromE4) {
    assert.match(g, /\[Termination "adjudicated: ply limit"\]/);
    assert.equal(g.match(/\{[^}]*\}/g).length, 16, g);
  }
  assert.equal(s.eloPairs.pairs.reduce((a, b) => a + b, 0), 2);
});

test('Elo and its interval', () => {
  const even = eloTrinomial(10, 20, 10);
  assert.equal(even.elo, 0);
  assert.ok(even.low < 0 && even.high > 0);
  const r = eloTrinomial(60, 20, 20); // 70%: +147 Elo
  assert.ok(Math.abs(r.elo - 147.2) < 0.1, String(r.elo));
  assert.ok(r.low < r.elo && r.elo < r.high);
  // Pairs of the same opening that split 1-1 carry less noise than the
  // same games taken one by one.
  const p = eloPentanomial([0, 0, 20, 0, 0]);
  assert.equal(p.elo, 0);
  assert.equal(p.low, 0);
});

// Engines whose strength is set by an option (see fake-engine.js): Alpha 60
// never blunders, 260 blunders in every game, so the verdict does not
// depend on the fake engine's random draws (at 160, every other game, a run
// of drawn pairs at the start accepted H0 now and then).
function gradedMatch(alphaA, alphaB, extra) {
  const cfg = config('good', ['--nodes', '1', '--maxplies', '40', ...extra]);
  cfg.engines[0].options.Alpha = String(alphaA);
  cfg.engines[1].options.Alpha = String(alphaB);
  for (const e of cfg.engines) e.env = { FAKE_OPTIMUM: 'Alpha=60', FAKE_AT: '0' };
  cfg.quiet = false;
  const lines = [];
  return runMatch(cfg, (l) => lines.push(l)).then((s) => ({ s, lines }));
}

test('SPRT: the match stops once a bound is crossed, and runs out its limit otherwise', async () => {
  const { s, lines } = await gradedMatch(60, 260, ['--games', '200', '--concurrency', '3', '--sprt', 'elo0=0', 'elo1=20']);
  assert.equal(s.sprt.verdict, 'H1');
  assert.ok(s.sprt.llr >= s.sprt.upper, String(s.sprt.llr));
  const decided = s.sprt.pairs.reduce((a, b) => a + b, 0);
  // No game starts after the crossing. Beyond the deciding pairs there are
  // at most the pairs of the two games still running (each with its
  // partner) and one pair whose second game had not started.
  assert.ok(s.games >= 2 * decided && s.games <= 2 * decided + 5, `${s.games} games, decided after ${decided} pairs`);
  assert.equal(s.losses, 0);
  assert.ok(lines.every((l) => / \| LLR -?\d+\.\d\d \[-2\.94, 2\.94\]/.test(l)), lines[0]);
  assert.match(lines.at(-1), /H1 accepted/);

  // Two pairs of draws: LLR -0.000745..., computed like the figures of
  // sprt.test.js; the game limit comes first.
  const even = await gradedMatch(60, 60, ['--games', '4', '--sprt']);
  assert.equal(even.s.games, 4);
  assert.equal(even.s.sprt.verdict, 'inconclusive');
  assert.deepEqual(even.s.sprt.pairs, [0, 0, 2, 0, 0]);
  assert.ok(Math.abs(even.s.sprt.llr - -0.0007454764915189274) < 1e-9, String(even.s.sprt.llr));
  const out = [];
  printSummary(even.s, (l) => out.push(l));
  assert.ok(out.includes('  SPRT elo0 0 elo1 5 alpha 0.05 beta 0.05 (logistic Elo): LLR -0.00 [-2.94, 2.94] after 2 pairs (0 0 2 0 0): inconclusive, game limit reached'), out.join('\n'));
});

test('command lines that cannot be read are refused before any game', () => {
  const runner = fileURLToPath(new URL('../match.js', import.meta.url));
  const engines = ['--engine', `cmd=${process.execPath}`, `arg=${fake}`, '--engine', `cmd=${process.execPath}`, `arg=${fake}`];
  for (const [extra, why] of [
    [['--nodes', 'many'], /--nodes must be/],
    [['--nodes', '-5'], /--nodes must be/],
    [['--maxplies', 'none'], /--maxplies must be/],
    [['--shuffle', 'x'], /--shuffle must be/],
    [['--games', '0'], /--games must be/],
    [['--sprt', 'elo0=5', 'elo1=5'], /elo1 > elo0/],
    [['--sprt', 'alpha=0.5'], /alpha, beta < 0.5/],
    [['--sprt', 'elo1'], /is not elo0=/],
    [['--tc', '10m'], /is not BASE\+INC/],
    [['--resume'], /--resume needs --pgn/],
    [['--pairs', '3-2'], /--pairs "3-2" is not FIRST-LAST/],
    [['--pairs', '0-4'], /--pairs "0-4" is not/],
    [['--pairs', '5'], /--pairs "5" is not/],
    [['--pairs', '1-2', '--games', '4'], /--pairs and --games both/],
  ]) {
    const run = spawnSync(process.execPath, [runner, ...engines, ...extra], { encoding: 'utf8', timeout: 10000 });
    assert.equal(run.status, 2, `${extra.join(' ')}: ${run.stderr}`);
    assert.match(run.stderr, why, extra.join(' '));
    assert.equal(run.stdout, '', extra.join(' '));
  }
});

// Gone, or a zombie that nobody has reaped yet.
function running(pid) {
  try { process.kill(pid, 0); } catch { return false; }
  try { return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8')); } catch { return false; }
}

test('a hung engine is killed with the processes it started', async () => {
  // A wrapper that runs the engine as its child (no exec): killing the
  // shell alone would leave the deaf engine running.
  const pids = join(dir, 'wrapped.pids');
  const wrapper = join(dir, 'wrapped-engine.sh');
  writeFileSync(wrapper, `#!/bin/sh\necho $$ >> "${pids}"\n"${process.execPath}" "${fake}"\necho wrapper done\n`);
  chmodSync(wrapper, 0o755);
  const cfg = config('hang', ['--games', '2']);
  cfg.engines[0].env = { FAKE_AT: '0' };
  Object.assign(cfg.engines[1], { cmd: wrapper, args: [], env: { FAKE_AT: '1', FAKE_DEAF: '1', FAKE_PIDS: pids } });
  const s = await runMatch(cfg, () => {});
  const started = readFileSync(pids, 'utf8').trim().split('\n').map(Number);
  try {
    assert.deepEqual([s.games, s.faults.hang], [2, 2]);
    assert.equal(started.length, 4, 'a shell and an engine for each game');
    for (let t = 0; t < 40 && started.some(running); t++) await sleep(50);
    assert.deepEqual(started.filter(running), [], 'processes left running');
  } finally {
    for (const pid of started) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
});

test('a match stopped by a signal keeps the finished games only and leaves no engine running', async () => {
  const runner = fileURLToPath(new URL('../match.js', import.meta.url));
  // Deaf engines answer neither stop nor quit and must be killed. A second
  // signal, sent once the first has been taken, exits without a summary.
  for (const [signals, deaf, status] of [[['SIGINT'], '0', 130], [['SIGTERM'], '1', 143], [['SIGINT', 'SIGTERM'], '1', 143]]) {
    const name = `stop-${signals.join('-')}`;
    const [pgn, json, pids] = ['pgn', 'json', 'pids'].map((x) => join(dir, `${name}.${x}`));
    const child = spawn(process.execPath, [runner,
      '--engine', 'name=good', `cmd=${process.execPath}`, `arg=${fake}`,
      '--engine', 'name=bad', `cmd=${process.execPath}`, `arg=${fake}`,
      '--nodes', '1', '--maxplies', '200', '--games', '100', '--concurrency', '2', '--sprt',
      '--pgn', pgn, '--json', json,
    ], { env: { ...process.env, FAKE_MODE: 'good', FAKE_AT: '0', FAKE_PIDS: pids, FAKE_DEAF: deaf } });
    let out = '', err = '', sent = 0;
    child.stderr.on('data', (d) => { err += d; });
    child.stdout.on('data', (d) => {
      out += d;
      if (sent === 0 && (out.match(/^game /gm) || []).length >= 3) child.kill(signals[sent++]);
      else if (sent === 1 && signals[1] && /^stopping \(SIGINT\)/m.test(out)) child.kill(signals[sent++]);
    });
    const [code] = await once(child, 'exit');
    const started = readFileSync(pids, 'utf8').trim().split('\n').map(Number);
    try {
      assert.equal(code, status, `${name}: ${out}${err}`);
      assert.equal(started.length, 4, `${name}: two tables of two engines`);
      for (let t = 0; t < 40 && started.some(running); t++) await sleep(50);
      assert.deepEqual(started.filter(running), [], `${name}: engines left running`);
      if (signals.length > 1) {
        assert.doesNotMatch(out, /games at nodes/, name);
        assert.match(err, /SIGTERM again: engines killed/, name);
        assert.equal(existsSync(json), false, name);
        continue;
      }
      // The games reported one by one, the PGN, the summary and the JSON
      // hold the same finished games; the dropped ones (whose engines quit
      // or were killed mid-game) leave no fault.
      const reported = [...out.matchAll(/^game (\d+)\/100 /gm)].map((m) => Number(m[1])).sort((a, b) => a - b);
      const rounds = [...readFileSync(pgn, 'utf8').matchAll(/\[Round "(\d+)"\]/g)].map((m) => Number(m[1])).sort((a, b) => a - b);
      assert.deepEqual(rounds, reported, name);
      const s = JSON.parse(readFileSync(json, 'utf8'));
      assert.equal(s.stopped, signals[0], name);
      assert.equal(s.games, rounds.length, name);
      assert.ok(s.games >= 3 && s.games < 18, `${name}: ${s.games} games`); // 9 drawn pairs would accept H0
      assert.deepEqual([s.faults, s.errors, s.sprt.verdict], [{}, [], 'inconclusive'], name);
      assert.match(out, new RegExp(`\n\\S+ vs \\S+, ${s.games} games at nodes 1\n`), name);
      assert.match(out, /: LLR -?\d\.\d\d \[-2\.94, 2\.94\] after \d+ pairs \([\d ]+\): inconclusive, stopped before either bound was crossed\n/, name);
      assert.match(out, new RegExp(`\n  stopped by ${signals[0]} after ${s.games} of 100 games; `), name);
    } finally {
      for (const pid of started) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    }
  }
});

test('a stopped match resumes from its PGN: whole games kept, the rest played, another match refused', async () => {
  // Alpha 60 never blunders and 260 always does: the first engine wins
  // every game with either colour, so a colour read back wrongly shows.
  const full = join(dir, 'resume-full.pgn');
  const first = await gradedMatch(60, 260, ['--games', '8', '--pgn', full]);
  assert.equal(first.s.wins, 8);
  const games = readPgnGames(readFileSync(full, 'utf8')).games;
  assert.equal(games.length, 8);
  const byRound = new Map(games.map((g) => [g.round, g.text]));

  // Games 1, 2, 3 and 5 whole (pair 2 and pair 3 half played), game 6 cut
  // off in its moves, as a kill while writing leaves it.
  const part = join(dir, 'resume.pgn');
  const cut = byRound.get(6);
  writeFileSync(part, [1, 2, 3, 5].map((r) => byRound.get(r) + '\n\n').join('') + cut.slice(0, cut.length - 30));
  const { s, lines } = await gradedMatch(60, 260, ['--games', '8', '--pgn', part, '--resume']);
  assert.equal(lines[0], `resumed: 4 games kept from ${part}, 1 cut off and dropped; 4 left to play`);
  const replayed = lines.filter((l) => l.startsWith('game ')).map((l) => Number(/^game (\d+)/.exec(l)[1])).sort((a, b) => a - b);
  assert.deepEqual(replayed, [4, 6, 7, 8]);
  assert.deepEqual([s.games, s.wins, s.draws, s.losses, s.resumed], [8, 8, 0, 0, 4]);
  assert.deepEqual(s.eloPairs.pairs, [0, 0, 0, 0, 4]);
  const after = readPgnGames(readFileSync(part, 'utf8'));
  assert.equal(after.broken, 0);
  assert.deepEqual(after.games.map((g) => g.round).sort((a, b) => a - b), [1, 2, 3, 4, 5, 6, 7, 8]);
  for (const r of [1, 2, 3, 5]) assert.equal(after.games.find((g) => g.round === r).text, byRound.get(r), `game ${r} kept as it was`);

  // Kept games that already decide the test: none is played. Four pairs
  // won 2-0 decide only a wide test (LLR 1.56 against bounds of +-1.39).
  const decided = await gradedMatch(60, 260, ['--games', '8', '--pgn', part, '--resume', '--sprt', 'elo0=0', 'elo1=150', 'alpha=0.2', 'beta=0.2']);
  assert.deepEqual([decided.s.games, decided.s.sprt.verdict], [8, 'H1']);
  assert.equal(decided.lines.filter((l) => l.startsWith('game ')).length, 0);

  // A file of another match is refused before any game, and left as it was.
  const before = readFileSync(full, 'utf8');
  const other = join(dir, 'resume-openings.epd');
  writeFileSync(other, 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -\n');
  for (const [change, why] of [
    [(c) => { [c.engines[0].name, c.engines[1].name] = [c.engines[1].name, c.engines[0].name]; }, /game 1 of .* has White "good" where this match plays "bad"/],
    [(c) => { c.games = 6; }, /game [78] of .* is beyond --games 6/],
    [(c) => { c.nodes = 2; }, /has TimeControl "nodes 1" where this match plays "nodes 2"/],
    [(c) => { c.openings = other; }, /game 1 of .* has FEN \(none\) where this match plays "rnbqkbnr\/pppppppp\/8\/8\/4P3/],
  ]) {
    const cfg = config('good', ['--nodes', '1', '--maxplies', '40', '--games', '8', '--pgn', full, '--resume']);
    change(cfg);
    await assert.rejects(runMatch(cfg, () => {}), why);
    assert.equal(readFileSync(full, 'utf8'), before);
  }

  // Neither a PGN of other games nor a new run on a file with games may
  // replace it: refused in one line, the file as it was.
  const runner = fileURLToPath(new URL('../match.js', import.meta.url));
  const plain = join(dir, 'plain.pgn');
  const game = (round, result) => `[Event "club"]\n[Round "${round}"]\n[White "a"]\n[Black "b"]\n[Result "${result}"]\n\n1. e4 e5 ${result}\n\n`;
  for (const [text, args, why] of [
    [game(1, '1-0') + game(2, '0-1'), ['--resume'], /^--resume: game 1 of \S+ has no Termination tag \(and 1 more games are not this runner's\): not a run of this match/],
    [game(1, '*'), ['--resume'], /^--resume: game 1 of \S+ has no Termination tag: not a run/],
    [before + game(9, '1-0'), ['--resume'], /^--resume: game 9 of \S+ has no Termination tag: not a run/],
    [before.slice(0, -40) + '\n\n' + before, ['--resume'], /^--resume: game 8 of \S+ does not end in its result: not a run/],
    [before, [], /already holds games: --resume continues that match/],
  ]) {
    writeFileSync(plain, text);
    const run = spawnSync(process.execPath, [runner, '--engine', 'name=good', `cmd=${process.execPath}`, `arg=${fake}`,
      '--engine', 'name=bad', `cmd=${process.execPath}`, `arg=${fake}`, '--nodes', '1', '--maxplies', '40',
      '--games', '8', '--pgn', plain, ...args], { encoding: 'utf8', timeout: 10000 });
    assert.equal(run.status, 2, run.stderr);
    assert.match(run.stderr, why);
    assert.equal(run.stderr.trim().split('\n').length, 1, run.stderr);
    assert.equal(readFileSync(plain, 'utf8'), text);
  }
});


test('--pairs plays a batch of the match: its pairs, their openings and colours, their points', async () => {
  // The first engine wins both games from the start position and from 1.
  // e4, and no game is played from bare kings: the points of a pair show
  // which opening it had.
  const file = join(dir, 'batch.epd');
  writeFileSync(file, `${'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -'}\n4k3/8/8/8/8/8/8/4K3 w - -\n` +
    'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -\n');
  const common = ['--openings', file, '--shuffle', '5'];
  const direct = await gradedMatch(60, 260, ['--games', '14', ...common]);
  assert.equal(direct.s.pairResults.length, 7);
  assert.ok(direct.s.pairResults.some(([, p]) => p === 1) && direct.s.pairResults.some(([, p]) => p === 2));
  const merged = [], rounds = [];
  for (const range of ['1-2', '3-6', '7-7']) {
    const pgn = join(dir, `batch-${range}.pgn`);
    const { s } = await gradedMatch(60, 260, ['--pairs', range, '--pgn', pgn, '--concurrency', '2', ...common]);
    const [first, last] = range.split('-').map(Number);
    assert.deepEqual([s.games, s.maxGames, s.pairRange], [2 * (last - first + 1), 2 * (last - first + 1), [first, last]], range);
    merged.push(...s.pairResults);
    const text = readFileSync(pgn, 'utf8');
    rounds.push(...readPgnGames(text).games.map((g) => g.round));
    // Resumed, the batch keeps its games and plays none.
    const again = await gradedMatch(60, 260, ['--pairs', range, '--pgn', pgn, '--resume', ...common]);
    assert.deepEqual([again.s.resumed, again.s.pairResults], [s.games, s.pairResults], range);
    assert.equal(readFileSync(pgn, 'utf8'), text, range);
    // Another batch's games are not this one's.
    if (range === '3-6') {
      await assert.rejects(gradedMatch(60, 260, ['--pairs', '1-2', '--pgn', pgn, '--resume', ...common]),
        /game [5-8] of .* is outside --pairs 1-2/);
    }
  }
  assert.deepEqual(merged, direct.s.pairResults);
  assert.deepEqual(rounds.sort((a, b) => a - b), [...Array(14).keys()].map((g) => g + 1));
});
