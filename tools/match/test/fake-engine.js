#!/usr/bin/env node
// A scripted UCI engine for the runner's tests. It plays the first legal
// move, except at its faulty ply (FAKE_AT, counted in its own moves from 1),
// where FAKE_MODE decides: illegal (an impossible move), slow (sleeps past
// any clock, then answers), crash (exits), hang (never answers, not even
// to stop), garbage (an unparsable bestmove).
import { Chess } from 'chess.js';
import { createInterface } from 'node:readline';

const mode = process.env.FAKE_MODE || 'good';
const at = parseInt(process.env.FAKE_AT || '1', 10);
let chess = new Chess();
let myMoves = 0;
const out = (s) => process.stdout.write(s + '\n');

createInterface({ input: process.stdin }).on('line', (line) => {
  const f = line.trim().split(/\s+/);
  if (f[0] === 'uci') { out('id name Fake'); out('uciok'); }
  else if (f[0] === 'isready') out('readyok');
  else if (f[0] === 'ucinewgame') myMoves = 0;
  else if (f[0] === 'position') {
    const mi = f.indexOf('moves');
    const fen = f[1] === 'startpos' ? undefined : f.slice(2, mi < 0 ? undefined : mi).join(' ');
    chess = new Chess(fen);
    if (mi >= 0) for (const m of f.slice(mi + 1)) chess.move({ from: m.slice(0, 2), to: m.slice(2, 4), promotion: m[4] });
  } else if (f[0] === 'go') {
    myMoves++;
    const m = chess.moves({ verbose: true })[0];
    const good = `bestmove ${m.from}${m.to}${m.promotion || ''}`;
    if (mode === 'good' || myMoves !== at) { out('info depth 1 score cp 12 pv x'); out(good); return; }
    if (mode === 'illegal') out('bestmove a1a8');
    else if (mode === 'garbage') out('bestmove (none)');
    else if (mode === 'slow') setTimeout(() => out(good), 900);
    else if (mode === 'crash') process.exit(3);
    // hang: nothing at all
  } else if (f[0] === 'quit') process.exit(0);
});
