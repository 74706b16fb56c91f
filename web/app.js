// The analysis page: a board (chessground), the rules (chess.js) and the
// engine in a worker (engine.js), talking UCI.
import { Chessground } from './lib/chessground.js';
import { Chess, validateFen } from './lib/chess.js';
import { Engine, browserFeatures, moduleFor } from './engine.js';

const $ = (id) => document.getElementById(id);
const START = 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1';
const SINGLE_ANALYSIS_MS = 3000;

const features = browserFeatures();
const script = moduleFor(features);
const engine = new Engine(script);
let engineName = 'Veltrane';

// ---- The UCI console: everything sent ("> ") and received ----

const consoleLines = [];
let consoleTimer = null;
function toConsole(text) {
  consoleLines.push(text);
  if (consoleLines.length > 3000) consoleLines.splice(0, consoleLines.length - 3000);
  if (!consoleTimer) consoleTimer = setTimeout(flushConsole, 50);
}
function flushConsole() {
  consoleTimer = null;
  const out = $('uci-output');
  const atEnd = out.scrollTop + out.clientHeight >= out.scrollHeight - 8;
  out.textContent = consoleLines.join('\n');
  if (atEnd) out.scrollTop = out.scrollHeight;
}
function send(line) {
  toConsole('> ' + line);
  engine.send(line);
}

// ---- The position: a start position and the moves played from it ----

let startFen = START;
let game = new Chess(START);
let moves = [];          // long algebraic, for "position ... moves"
let lastMove;
let mode = 'analyse';    // or 'play'
let userColor = 'white';

function legalDestinations(chess) {
  const dests = new Map();
  for (const m of chess.moves({ verbose: true })) {
    if (!dests.has(m.from)) dests.set(m.from, []);
    dests.get(m.from).push(m.to);
  }
  return dests;
}

const board = Chessground($('board'), {
  fen: START,
  movable: { free: false, color: 'white', showDests: true, events: { after: onBoardMove } },
  premovable: { enabled: false },
  highlight: { lastMove: true, check: true },
});

function turnColor() { return game.turn() === 'w' ? 'white' : 'black'; }

function syncBoard() {
  const turn = turnColor();
  let color = turn;
  if (mode === 'play' && (turn !== userColor || game.isGameOver() || searchPurpose === 'play')) color = undefined;
  board.set({
    fen: game.fen(), turnColor: turn, lastMove, check: game.inCheck() ? turn : false,
    movable: { color, dests: color ? legalDestinations(game) : new Map() },
  });
  $('fen').value = game.fen();
  const fullMove = Number(startFen.split(' ')[5] || 1);
  const blackFirst = startFen.split(' ')[1] === 'b';
  const history = game.history();
  const parts = [];
  for (let i = 0; i < history.length; i++) {
    const ply = i + (blackFirst ? 1 : 0);
    if (ply % 2 === 0) parts.push(`${fullMove + ply / 2}.`);
    else if (i === 0) parts.push(`${fullMove}…`);
    parts.push(history[i]);
  }
  $('moves').textContent = parts.join(' ');
  $('game-status').textContent = mode === 'play' ? gameStatus() : '';
}

function gameStatus() {
  if (game.isCheckmate()) return `Checkmate: ${turnColor() === 'white' ? 'Black' : 'White'} wins.`;
  if (game.isStalemate()) return 'Stalemate: a draw.';
  if (game.isDraw()) return 'A draw.';
  return turnColor() === userColor ? 'Your move.' : `${engineName} is thinking…`;
}

function play(move) {
  const played = game.move(move);   // throws when illegal
  moves.push(played.lan);
  lastMove = [played.from, played.to];
  return played;
}

function onBoardMove(from, to) {
  const piece = game.get(from);
  const promotion = piece && piece.type === 'p' && (to[1] === '8' || to[1] === '1') ? 'q' : undefined;
  try { play({ from, to, promotion }); } catch (e) { syncBoard(); return; }
  positionChanged();
}

function setPosition(fen) {
  startFen = fen;
  game = new Chess(fen);
  moves = [];
  lastMove = undefined;
}

function positionCommand() {
  return `position fen ${startFen}` + (moves.length ? ' moves ' + moves.join(' ') : '');
}

function positionChanged() {
  syncBoard();
  if (mode === 'play') {
    if (!game.isGameOver() && turnColor() !== userColor) engineMove();
  } else if (analysing) {
    startAnalysis();
  }
}

// ---- Searches: one at a time; a new one waits for the last one's move ----

let searchPurpose = null;   // 'analysis' or 'play' while a search of ours runs
let afterSearch = null;     // what to do once it has ended
let stopSent = false;

function whenIdle(next) {
  if (!searchPurpose) { next(); return; }
  afterSearch = next;
  if (!stopSent) { stopSent = true; send('stop'); }
}

function startSearch(purpose, goCommand) {
  whenIdle(() => {
    send(positionCommand());
    send(goCommand);
    searchPurpose = purpose;
    stopSent = false;
    syncBoard();
  });
}

function onBestmove(line) {
  const purpose = searchPurpose, next = afterSearch;
  searchPurpose = null;
  afterSearch = null;
  const best = line.split(' ')[1];
  if (purpose === 'analysis') {
    showBestMove(best);
    if (!features.threads && !next) setAnalysing(false);
  }
  if (purpose === 'play' && !next && best && best !== '(none)') {
    play({ from: best.slice(0, 2), to: best.slice(2, 4), promotion: best[4] });
    syncBoard();
  }
  if (next) next();
  else syncBoard();
}

// ---- Analysis ----

let analysing = false;
let analysisFen = START;
let analysisLines = new Map();

// On one thread a search cannot be stopped: the button waits for its end.
function setAnalysing(on) {
  analysing = on;
  $('analyse').textContent = on ? (features.threads ? 'Stop' : 'Analysing…') : 'Analyse';
  $('analyse').disabled = on && !features.threads;
}

function startAnalysis() {
  analysisFen = game.fen();
  analysisLines = new Map();
  renderAnalysis();
  showBestMove('');
  startSearch('analysis', features.threads ? 'go infinite' : `go movetime ${SINGLE_ANALYSIS_MS}`);
}

function parseInfo(line) {
  const w = line.trim().split(/\s+/), info = {};
  for (let i = 1; i < w.length; i++) {
    switch (w[i]) {
      case 'string': return null;
      case 'depth': info.depth = Number(w[++i]); break;
      case 'seldepth': info.seldepth = Number(w[++i]); break;
      case 'multipv': info.multipv = Number(w[++i]); break;
      case 'nodes': info.nodes = Number(w[++i]); break;
      case 'nps': info.nps = Number(w[++i]); break;
      case 'score':
        info.kind = w[++i];
        info.score = Number(w[++i]);
        if (w[i + 1] === 'lowerbound' || w[i + 1] === 'upperbound') info.bound = w[++i];
        break;
      case 'pv': info.pv = w.slice(i + 1); i = w.length; break;
    }
  }
  return info;
}

// The score from White's side, as a person reads it.
function scoreText(info, whiteToMove) {
  const sign = whiteToMove ? 1 : -1;
  if (info.kind === 'mate') {
    const m = info.score * sign;
    return m > 0 ? `#${m}` : `#-${-m}`;
  }
  const pawns = (info.score * sign) / 100;
  return (pawns > 0 ? '+' : '') + pawns.toFixed(2) + (info.bound ? (info.bound === 'lowerbound' ? '↑' : '↓') : '');
}

function sanLine(fen, pv) {
  const chess = new Chess(fen), san = [];
  for (const uci of pv) {
    try { san.push(chess.move({ from: uci.slice(0, 2), to: uci.slice(2, 4), promotion: uci[4] }).san); }
    catch (e) { break; }
  }
  return san.join(' ');
}

function onInfo(line) {
  const info = parseInfo(line);
  if (!info) return;
  if (info.nodes !== undefined) $('analysis-nodes').textContent = info.nodes.toLocaleString('en');
  if (info.nps !== undefined) $('analysis-nps').textContent = info.nps.toLocaleString('en');
  if (!info.pv || info.depth === undefined) return;
  const k = info.multipv || 1;
  analysisLines.set(k, { depth: info.depth, score: scoreText(info, analysisFen.split(' ')[1] === 'w'),
                         san: sanLine(analysisFen, info.pv), uci: info.pv.join(' ') });
  if (k === 1) {
    $('analysis-depth').textContent = String(info.depth);
    if (!info.bound) showBestMove(info.pv[0]);
  }
  scheduleRender();
}

let renderTimer = null;
function scheduleRender() { if (!renderTimer) renderTimer = setTimeout(renderAnalysis, 60); }
function renderAnalysis() {
  renderTimer = null;
  const body = $('analysis-lines').tBodies[0];
  body.replaceChildren();
  for (const k of [...analysisLines.keys()].sort((a, b) => a - b)) {
    const l = analysisLines.get(k), row = body.insertRow();
    row.dataset.uci = l.uci;
    for (const text of [k, l.depth, l.score, l.san]) row.insertCell().textContent = String(text);
  }
  if (!analysisLines.size) $('analysis-depth').textContent = '–';
}

function showBestMove(uci) {
  const el = $('best-move');
  el.dataset.uci = uci || '';
  el.textContent = uci ? sanLine(analysisFen, [uci]) || uci : '–';
}

// ---- Playing against the engine ----

function engineMove() {
  startSearch('play', `go movetime ${$('move-time').value}`);
}

function clearAnalysis() {
  analysisLines = new Map();
  renderAnalysis();
  showBestMove('');
  for (const id of ['analysis-nodes', 'analysis-nps']) $(id).textContent = '–';
}

function newGame() {
  setAnalysing(false);
  clearAnalysis();
  $('fen-error').hidden = true;
  mode = 'play';
  userColor = $('play-color').value;
  const elo = Math.max(1350, Math.min(2850, Number($('elo').value) || 1500));
  $('elo').value = String(elo);
  whenIdle(() => {
    send('ucinewgame');
    send(`setoption name UCI_LimitStrength value ${$('limit-strength').checked}`);
    send(`setoption name UCI_Elo value ${elo}`);
    setPosition(START);
    board.set({ orientation: userColor });
    positionChanged();
  });
}

// ---- Settings ----

function setOption(name, value) {
  const wasAnalysing = analysing && searchPurpose === 'analysis';
  whenIdle(() => {
    send(`setoption name ${name} value ${value}`);
    if (wasAnalysing) startAnalysis();
  });
}

function fillThreads() {
  const select = $('threads');
  const most = features.threads ? Math.min(features.cores, 64) : 1;
  for (let n = 1; n <= most; n++) select.add(new Option(String(n), String(n)));
  select.value = String(Math.max(1, Math.min(8, Math.floor(features.cores / 2))));
  if (!features.threads) { select.value = '1'; select.disabled = true; }
}

// ---- Wiring ----

engine.onLine((line, error) => {
  toConsole(line);
  if (error) return;
  if (line.startsWith('id name ')) engineName = line.slice(8).split(' (')[0];
  if (line.startsWith('bestmove')) onBestmove(line);
  else if (line.startsWith('info') && searchPurpose === 'analysis') onInfo(line);
});
engine.onExit((status) => { $('status').textContent = `the engine has ended (status ${status}); reload the page`; });

$('fen-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const fen = $('fen').value.trim().replace(/\s+/g, ' ');
  const check = validateFen(fen);
  if (!check.ok) {
    $('fen-error').textContent = check.error;
    $('fen-error').hidden = false;
    return;
  }
  $('fen-error').hidden = true;
  mode = 'analyse';
  setPosition(fen);
  positionChanged();
});
$('start-position').addEventListener('click', () => {
  $('fen-error').hidden = true;
  mode = 'analyse';
  setPosition(START);
  positionChanged();
});
$('flip').addEventListener('click', () => board.toggleOrientation());
$('analyse').addEventListener('click', () => {
  if (analysing) { setAnalysing(false); whenIdle(() => {}); return; }
  mode = 'analyse';
  setAnalysing(true);
  syncBoard();
  startAnalysis();
});
$('multipv').addEventListener('change', (e) => setOption('MultiPV', e.target.value));
$('threads').addEventListener('change', (e) => setOption('Threads', e.target.value));
$('hash').addEventListener('change', (e) => setOption('Hash', e.target.value));
$('use-network').addEventListener('change', (e) => setOption('UseNetwork', e.target.checked));
$('play').addEventListener('click', newGame);

$('uci-input').addEventListener('keydown', (event) => {
  if (event.key !== 'Enter') return;
  const line = event.target.value.trim();
  event.target.value = '';
  if (!line) return;
  // The benchmark is a command line of its own: a second engine runs it.
  if (/^bench(\s|$)/.test(line)) {
    toConsole('> ' + line);
    const bench = new Engine(script, line.split(/\s+/));
    let done = false;
    const end = () => { if (!done) { done = true; bench.terminate(); } };
    bench.onLine((l) => { toConsole(l); if (l.startsWith('OVERALL:')) setTimeout(end, 2000); });
    bench.onExit(end);
    return;
  }
  send(line);
});

async function start() {
  fillThreads();
  if (!features.threads) $('isolation-note').hidden = false;
  syncBoard();
  send('uci');
  await engine.waitFor((l) => l === 'uciok');
  send('setoption name UseNetwork value true');
  send(`setoption name Threads value ${$('threads').value}`);
  send(`setoption name Hash value ${$('hash').value}`);
  send(`setoption name MultiPV value ${$('multipv').value}`);
  send('isready');
  await engine.waitFor((l) => l === 'readyok');
  $('status').textContent = `${engineName} · ${script} · ` +
    (features.threads ? `threads (${features.cores} logical processors)` : 'one thread') +
    (features.simd ? ' · WebAssembly SIMD' : ' · no SIMD') + ' · ready';
  document.body.dataset.ready = 'true';
}

// What the page holds, for people and tests poking at it from the console.
window.veltranePage = {
  state: () => ({ fen: game.fen(), startFen, moves: [...moves], mode, userColor,
                  searching: searchPurpose, analysing, script, features }),
};

start();
