#!/usr/bin/env node
// A scripted UCI engine for the runner's tests. It plays the first legal
// move, except at its faulty ply (FAKE_AT, counted in its own moves from 1),
// where FAKE_MODE decides: illegal (an impossible move), slow (sleeps past
// any clock, then answers), crash (exits), hang (never answers, not even
// to stop), garbage (an unparsable bestmove), twice (its bestmove twice).
//
// With FAKE_OPTIMUM (for example "Alpha=60,Beta=-30") it has those spin
// options and a strength that depends on them: each game it blunders with
// probability min(1, sum |value - optimum| / FAKE_RANGE (200)). From the
// start position a blunderer opens its king's diagonal (f- and g-pawn) and
// is mated at once by a sound opponent; a sound side plays its e-pawn and
// then moves a knight back and forth, so two sound sides (or two
// blunderers) draw by repetition. Every side plays a mate in one when it
// has one.
//
// FAKE_PIDS names a file it adds its process id to. With FAKE_DEAF=1 it
// ignores stop, quit and the end of its input, as an engine stuck in a
// search would: only a kill ends it.
import { Chess } from 'chess.js';
import { createInterface } from 'node:readline';
import { appendFileSync } from 'node:fs';

const mode = process.env.FAKE_MODE || 'good';
const at = parseInt(process.env.FAKE_AT || '1', 10);
const optimum = Object.fromEntries((process.env.FAKE_OPTIMUM || '').split(',').filter(Boolean)
  .map((kv) => kv.split('=')).map(([k, v]) => [k, Number(v)]));
const range = Number(process.env.FAKE_RANGE || 200);
const values = Object.fromEntries(Object.keys(optimum).map((k) => [k, 0]));
const graded = Object.keys(optimum).length > 0;
let chess = new Chess();
let myMoves = 0;
let blunders = false;
const out = (s) => process.stdout.write(s + '\n');
const deaf = process.env.FAKE_DEAF === '1';
if (process.env.FAKE_PIDS) appendFileSync(process.env.FAKE_PIDS, `${process.pid}\n`);
if (deaf) setInterval(() => {}, 60000);

const PLANS = {
  w: { blunder: ['f2f3', 'g2g4'], sound: ['e2e4'], shuffle: ['b1c3', 'c3b1'] },
  b: { blunder: ['f7f6', 'g7g5'], sound: ['e7e5'], shuffle: ['b8c6', 'c6b8'] },
};

function gradedMove() {
  if (myMoves === 1) {
    const distance = Object.keys(optimum).reduce((s, k) => s + Math.abs(values[k] - optimum[k]), 0);
    blunders = Math.random() < Math.min(1, distance / range);
  }
  const moves = chess.moves({ verbose: true });
  const mate = moves.find((m) => m.san.endsWith('#'));
  if (mate) return mate;
  const uci = (m) => `${m.from}${m.to}${m.promotion || ''}`;
  const plan = PLANS[chess.turn()];
  for (const want of [...(blunders ? plan.blunder : []), ...plan.sound, ...plan.shuffle]) {
    const m = moves.find((x) => uci(x) === want);
    if (m) return m;
  }
  return moves[0];
}

createInterface({ input: process.stdin }).on('line', (line) => {
  const f = line.trim().split(/\s+/);
  if (f[0] === 'uci') {
    out('id name Fake');
    for (const k of Object.keys(optimum)) out(`option name ${k} type spin default 0 min -1000 max 1000`);
    out('uciok');
  } else if (f[0] === 'isready') out('readyok');
  else if (f[0] === 'setoption' && f[1] === 'name' && f[3] === 'value' && f[2] in values) values[f[2]] = Number(f[4]);
  else if (f[0] === 'ucinewgame') myMoves = 0;
  else if (f[0] === 'position') {
    const mi = f.indexOf('moves');
    const fen = f[1] === 'startpos' ? undefined : f.slice(2, mi < 0 ? undefined : mi).join(' ');
    chess = new Chess(fen);
    if (mi >= 0) for (const m of f.slice(mi + 1)) chess.move({ from: m.slice(0, 2), to: m.slice(2, 4), promotion: m[4] });
  } else if (f[0] === 'go') {
    myMoves++;
    const m = graded ? gradedMove() : chess.moves({ verbose: true })[0];
    const good = `bestmove ${m.from}${m.to}${m.promotion || ''}`;
    if (mode === 'good' || myMoves !== at) { out('info depth 1 score cp 12 pv x'); out(good); return; }
    if (mode === 'illegal') out('bestmove a1a8');
    else if (mode === 'garbage') out('bestmove (none)');
    else if (mode === 'twice') out(`${good}\n${good}`);
    else if (mode === 'slow') setTimeout(() => out(good), 900);
    else if (mode === 'crash') process.exit(3);
    // hang: nothing at all
  } else if (f[0] === 'quit' && !deaf) process.exit(0);
});
