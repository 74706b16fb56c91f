// One game between two started engines, with clocks kept by the runner.
import { Chess } from 'chess.js';
import { EngineFault } from './uci-engine.js';

// Reads "info ... score cp N|mate N ... depth D" into a short PGN comment.
function lastScore(lines) {
  for (let i = lines.length - 1; i >= 0; i--) {
    const l = lines[i];
    if (!l.startsWith('info ') || !l.includes(' score ')) continue;
    const cp = / score cp (-?\d+)/.exec(l);
    const mate = / score mate (-?\d+)/.exec(l);
    const depth = / depth (\d+)/.exec(l);
    let text = cp ? (Number(cp[1]) / 100).toFixed(2) : mate ? `M${mate[1]}` : '?';
    if (cp && Number(cp[1]) > 0) text = '+' + text;
    return depth ? `${text}/${depth[1]}` : text;
  }
  return null;
}

function parseUciMove(text) {
  const m = /^([a-h][1-8])([a-h][1-8])([qrbn])?$/.exec(text || '');
  if (!m) return null;
  return { from: m[1], to: m[2], promotion: m[3] };
}

// How a fault ends a game: the termination is the engine's name and this.
export const FAULT_ENDINGS = { time: ' lost on time', crash: ' crashed', hang: ' hung', illegal: ' played an illegal move',
  protocol: ' broke the protocol' };

// The TimeControl tag of a game played under tc.
export function timeControlTag(tc) {
  return tc.nodes ? `nodes ${tc.nodes}` : `${tc.baseMs / 1000}+${tc.incMs / 1000}`;
}

// The first engine's points for a result, when it had White or not.
export function scoreOf(result, aWhite) {
  return result === '1/2-1/2' ? 0.5 : (result === '1-0') === aWhite ? 1 : 0;
}

// Plays one game. engines[0] has White. tc: { baseMs, incMs, marginMs,
// hangMs, maxPlies }. Returns { result, termination, faults: [{engine,
// kind, detail}], pgn, plies, engineNeedsRestart: [bool, bool] }.
export async function playGame(engines, startFen, tc, headers = {}) {
  const chess = new Chess(startFen);
  const clock = [tc.baseMs, tc.baseMs];
  const faults = [];
  const restart = [false, false];
  let result = null, termination = null;
  const uciMoves = [];
  const sideIndex = () => (chess.turn() === 'w' ? 0 : 1);

  const finish = (res, term) => { result = res; termination = term; };
  const lossFor = (side) => (side === 0 ? '0-1' : '1-0');

  for (const e of engines) await e.newGame();

  while (!result) {
    if (chess.isCheckmate()) { finish(lossFor(sideIndex()), 'checkmate'); break; }
    if (chess.isStalemate()) { finish('1/2-1/2', 'stalemate'); break; }
    if (chess.isInsufficientMaterial()) { finish('1/2-1/2', 'insufficient material'); break; }
    if (chess.isThreefoldRepetition()) { finish('1/2-1/2', 'threefold repetition'); break; }
    if (chess.isDrawByFiftyMoves()) { finish('1/2-1/2', 'fifty-move rule'); break; }
    if (tc.maxPlies && uciMoves.length >= tc.maxPlies) { finish('1/2-1/2', 'adjudicated: ply limit'); break; }

    const side = sideIndex();
    const engine = engines[side];
    // A bestmove before this go is a second answer to an earlier one: not
    // a move in this position.
    const unasked = engine.lines.find((l) => l.startsWith('bestmove'));
    if (unasked) {
      faults.push({ engine: engine.name, kind: 'protocol', detail: `"${unasked}" unasked (a second bestmove for one go) before ply ${uciMoves.length + 1}` });
      finish(lossFor(side), `${engine.name}${FAULT_ENDINGS.protocol}`);
      break;
    }
    const posCmd = `position fen ${startFen}` + (uciMoves.length ? ` moves ${uciMoves.join(' ')}` : '');
    engine.send(posCmd);
    const wtime = Math.max(0, Math.round(clock[0])), btime = Math.max(0, Math.round(clock[1]));
    const go = tc.nodes
      ? `go nodes ${tc.nodes}`
      : `go wtime ${wtime} btime ${btime} winc ${tc.incMs} binc ${tc.incMs}`;
    const t0 = process.hrtime.bigint();
    engine.send(go);
    const deadline = tc.nodes ? tc.hangMs : clock[side] + tc.marginMs;
    let lines;
    try {
      lines = await engine.waitFor((l) => l.startsWith('bestmove'), deadline, 'bestmove');
    } catch (err) {
      if (!(err instanceof EngineFault)) throw err;
      if (err.kind === 'crash') {
        faults.push({ engine: engine.name, kind: 'crash', detail: err.message });
        restart[side] = true;
        finish(lossFor(side), `${engine.name}${FAULT_ENDINGS.crash}`);
        break;
      }
      // Over its time: a loss. Ask it to stop and give it a little longer to
      // answer, so that the process can be kept; otherwise it hangs.
      if (!tc.nodes) {
        faults.push({ engine: engine.name, kind: 'time', detail: `no move within ${Math.round(clock[side])} ms (+${tc.marginMs} ms margin) at ply ${uciMoves.length + 1}` });
        finish(lossFor(side), `${engine.name}${FAULT_ENDINGS.time}`);
      }
      engine.send('stop');
      try {
        await engine.waitFor((l) => l.startsWith('bestmove'), tc.hangMs, 'bestmove after stop');
      } catch (err2) {
        faults.push({ engine: engine.name, kind: 'hang', detail: err2.message });
        restart[side] = true;
        engine.kill();
        if (!result) finish(lossFor(side), `${engine.name}${FAULT_ENDINGS.hang}`);
      }
      break;
    }
    const elapsedMs = Number(process.hrtime.bigint() - t0) / 1e6;
    if (!tc.nodes) {
      if (elapsedMs > clock[side] + tc.marginMs) {
        faults.push({ engine: engine.name, kind: 'time', detail: `${elapsedMs.toFixed(0)} ms used with ${Math.round(clock[side])} ms left at ply ${uciMoves.length + 1}` });
        finish(lossFor(side), `${engine.name}${FAULT_ENDINGS.time}`);
        break;
      }
      clock[side] = Math.max(0, clock[side] - elapsedMs) + tc.incMs;
    }
    const best = lines[lines.length - 1].split(/\s+/)[1];
    const parsed = parseUciMove(best);
    let made = null;
    if (parsed) {
      try { made = chess.move(parsed); } catch { made = null; }
    }
    if (!made) {
      faults.push({ engine: engine.name, kind: 'illegal', detail: `"${best}" in ${chess.fen()}` });
      finish(lossFor(side), `${engine.name}${FAULT_ENDINGS.illegal}`);
      break;
    }
    uciMoves.push(best);
    const score = lastScore(lines);
    chess.setComment(`${score ? score + ' ' : ''}${(elapsedMs / 1000).toFixed(2)}s`);
  }

  chess.setHeader('Event', headers.Event || 'Veltrane match');
  chess.setHeader('Site', headers.Site || '?');
  chess.setHeader('Date', new Date().toISOString().slice(0, 10).replace(/-/g, '.'));
  chess.setHeader('Round', String(headers.Round || '?'));
  chess.setHeader('White', engines[0].name);
  chess.setHeader('Black', engines[1].name);
  chess.setHeader('Result', result);
  if (startFen !== new Chess().fen()) {
    chess.setHeader('SetUp', '1');
    chess.setHeader('FEN', startFen);
  }
  chess.setHeader('TimeControl', timeControlTag(tc));
  chess.setHeader('Termination', termination);
  let pgn = chess.pgn();
  // chess.js writes "*" once a game has no natural end; put the result in.
  pgn = pgn.replace(/\s\*$/, '') + (pgn.trim().endsWith(result) ? '' : ` ${result}`);
  return { result, termination, faults, pgn, plies: uciMoves.length, restart };
}
