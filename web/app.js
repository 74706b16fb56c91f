// The analysis page: a board (chessground), the rules (chess.js) and the
// engine in a worker (engine.js), talking UCI. The page holds one line of
// moves from a start position and shows one position of it; the analysis
// follows the position shown, and a review analyses every position of the
// line in turn.
import { Chessground } from './lib/chessground.js';
import { Chess, validateFen } from './lib/chess.js';
import { Engine, browserFeatures, moduleFor } from './engine.js';

const $ = (id) => document.getElementById(id);
const START = 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1';
const SINGLE_ANALYSIS_MS = 3000;
// Drops of the mover's expected score (0 to 1) that mark a move.
const JUDGEMENTS = [
  { name: 'blunder', drop: 0.3, symbol: '??', nag: '$4', word: 'Blunder' },
  { name: 'mistake', drop: 0.2, symbol: '?', nag: '$2', word: 'Mistake' },
  { name: 'inaccuracy', drop: 0.1, symbol: '?!', nag: '$6', word: 'Inaccuracy' },
];

const features = browserFeatures();
const script = moduleFor(features);
const engine = new Engine(script);
let engineName = 'Veltrane';
let ready = false;

// ---- The UCI console: everything sent ("> ") and received ----

const consoleLines = [];
let consoleTimer = null;
const isCurrmove = (text) => / currmove /.test(text);
function toConsole(text) {
  consoleLines.push(text);
  if (consoleLines.length > 3000) consoleLines.splice(0, consoleLines.length - 3000);
  if (!consoleTimer) consoleTimer = setTimeout(flushConsole, 50);
}
function flushConsole() {
  consoleTimer = null;
  const out = $('uci-output');
  const atEnd = out.scrollTop + out.clientHeight >= out.scrollHeight - 8;
  const all = $('show-currmove').checked;
  out.textContent = (all ? consoleLines : consoleLines.filter((l) => !isCurrmove(l))).join('\n');
  if (atEnd) out.scrollTop = out.scrollHeight;
}
function send(line) {
  toConsole('> ' + line);
  engine.send(line);
}

// ---- The line: a start position, the moves played from it, the one shown ----

let startFen = START;
let headers = {};         // of an imported game
let line = [];            // moves: {san, lan, from, to, fen (after it)}
let ply = 0;              // positions shown: 0 is the start, i after line[i - 1]
let game = new Chess(START);
let mode = 'analyse';     // or 'play'
let userColor = 'white';

const fenAt = (p) => (p === 0 ? startFen : line[p - 1].fen);
const whiteToMoveAt = (p) => fenAt(p).split(' ')[1] === 'w';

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
  drawable: { enabled: true },
});

function turnColor() { return game.turn() === 'w' ? 'white' : 'black'; }

function syncBoard() {
  const turn = turnColor();
  let color = turn;
  if (mode === 'play' && (turn !== userColor || game.isGameOver() || searchPurpose === 'play' || ply < line.length))
    color = undefined;
  const last = ply > 0 ? [line[ply - 1].from, line[ply - 1].to] : undefined;
  board.set({
    fen: game.fen(), turnColor: turn, lastMove: last, check: game.inCheck() ? turn : false,
    movable: { color, dests: color ? legalDestinations(game) : new Map() },
  });
  if (document.activeElement !== $('fen')) $('fen').value = game.fen();
  renderMoveList();
  drawGraph();
  showEvaluation();
  $('game-status').textContent = mode === 'play' ? gameStatus() : '';
}

function gameStatus() {
  if (game.isCheckmate()) return `Checkmate: ${turnColor() === 'white' ? 'Black' : 'White'} wins.`;
  if (game.isStalemate()) return 'Stalemate: a draw.';
  if (game.isDraw()) return 'A draw.';
  return turnColor() === userColor ? 'Your move.' : `${engineName} is thinking…`;
}

// A move from the position shown: the next move of the line when it is
// that one, else the line is cut there and goes on with it.
function play(move) {
  const played = game.move(move);   // throws when illegal
  if (ply < line.length && line[ply].lan === played.lan) {
    ply++;
    return played;
  }
  line.length = ply;
  review.length = Math.min(review.length, ply + 1);
  reviewDone = false;
  line.push({ san: played.san, lan: played.lan, from: played.from, to: played.to, fen: game.fen() });
  ply++;
  return played;
}

function onBoardMove(from, to) {
  const piece = game.get(from);
  const promotion = piece && piece.type === 'p' && (to[1] === '8' || to[1] === '1') ? 'q' : undefined;
  cancelReview();
  try { play({ from, to, promotion }); } catch (e) { syncBoard(); return; }
  positionChanged();
}

function setLine(fen, moves = [], gameHeaders = {}) {
  cancelReview();
  startFen = fen;
  headers = gameHeaders;
  const chess = new Chess(fen);
  line = moves.map((m) => {
    const played = chess.move(m);
    return { san: played.san, lan: played.lan, from: played.from, to: played.to, fen: chess.fen() };
  });
  ply = 0;
  game = new Chess(fen);
  review = [];
  reviewDone = false;
  $('review-download').disabled = true;
  $('review-summary').textContent = '';
  $('review-status').textContent = '';
}

function goTo(p) {
  p = Math.max(0, Math.min(line.length, p));
  if (p === ply) return;
  ply = p;
  game = new Chess(fenAt(p));
  positionChanged();
}

function positionCommand(p = ply) {
  const moves = line.slice(0, p).map((m) => m.lan);
  return `position fen ${startFen}` + (moves.length ? ' moves ' + moves.join(' ') : '');
}

function positionChanged() {
  syncBoard();
  if (mode === 'play') {
    if (ply === line.length && !game.isGameOver() && turnColor() !== userColor) engineMove();
  } else if (analysing && !reviewing) {
    startAnalysis();
  }
}

// ---- The move list ----

// The number of the move that leads from position p to p + 1, and its
// label in the list: "12." before White's move, "12…" before Black's first.
function fullMoveNumber(p) {
  const fields = startFen.split(' ');
  return Number(fields[5] || 1) + Math.floor((p + (fields[1] === 'b' ? 1 : 0)) / 2);
}
function moveNumberText(p) {
  const whiteMove = (p + (startFen.split(' ')[1] === 'b' ? 1 : 0)) % 2 === 0;
  return whiteMove ? `${fullMoveNumber(p)}.` : p === 0 ? `${fullMoveNumber(p)}…` : '';
}

// The list is updated in place: a redraw while a person (or a test) clicks
// a move must not swap the element under the pointer for a copy, or the
// click lands on the list itself and is lost.
function renderMoveList() {
  const list = $('move-list');
  const wanted = [];
  for (let i = 0; i < line.length; i++) {
    const number = moveNumberText(i);
    if (number) wanted.push({ className: 'number', text: number, title: '' });
    const judged = judgement(i);
    wanted.push({ className: 'move' + (judged ? ` ${judged.name}` : '') + (i + 1 === ply ? ' current' : ''),
                  text: line[i].san + (judged ? judged.symbol : ''), ply: String(i + 1),
                  title: judged ? `${judged.word}: ${judged.text}` : '' });
  }
  while (list.children.length > wanted.length) list.lastElementChild.remove();
  wanted.forEach((w, k) => {
    let item = list.children[k];
    if (!item) list.append(item = document.createElement('li'));
    if (item.className !== w.className) item.className = w.className;
    if (item.textContent !== w.text) item.textContent = w.text;
    if (item.title !== w.title) item.title = w.title;
    if (w.ply) { if (item.dataset.ply !== w.ply) item.dataset.ply = w.ply; }
    else delete item.dataset.ply;
  });
  const current = list.querySelector('.current');
  if (current) {
    const top = current.offsetTop - list.offsetTop;
    if (top < list.scrollTop || top > list.scrollTop + list.clientHeight - 20) list.scrollTop = top - 20;
  } else if (ply === 0) {
    list.scrollTop = 0;
  }
}

// ---- Searches: one at a time; a new one waits for the last one's move ----

let searchPurpose = null;   // 'analysis', 'play' or 'review' while a search of ours runs
let afterSearch = null;     // what to do once it has ended
let stopSent = false;

function whenIdle(next) {
  if (!searchPurpose) { next(); return; }
  afterSearch = next;
  if (!stopSent) { stopSent = true; send('stop'); }
}

function startSearch(purpose, position, goCommand, onStart) {
  whenIdle(() => {
    if (onStart) onStart();
    send(position);
    send(goCommand);
    searchPurpose = purpose;
    stopSent = false;
    syncBoard();
  });
}

function onBestmove(text) {
  const purpose = searchPurpose, next = afterSearch;
  searchPurpose = null;
  afterSearch = null;
  const best = text.split(' ')[1];
  if (purpose === 'analysis' && !analysisStale) showBestMove(best);
  if (purpose === 'review' && reviewWaiter) { const w = reviewWaiter; reviewWaiter = null; w(best); }
  if (purpose === 'play' && !next && best && best !== '(none)' && ply === line.length) {
    play({ from: best.slice(0, 2), to: best.slice(2, 4), promotion: best[4] });
    syncBoard();
  }
  if (next) next();
  else syncBoard();
}

function parseInfo(text) {
  const w = text.trim().split(/\s+/), info = {};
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
      case 'wdl': info.wdl = [Number(w[i + 1]), Number(w[i + 2]), Number(w[i + 3])]; i += 3; break;
      case 'pv': info.pv = w.slice(i + 1); i = w.length; break;
    }
  }
  return info;
}

// The side to move's expected score, 0 to 1: the engine's win/draw/loss
// chances when it gave them, else a logistic curve of the score.
function expectedScore(info) {
  if (info.wdl && info.wdl.every(Number.isFinite)) return (info.wdl[0] + info.wdl[1] / 2) / 1000;
  if (info.kind === 'mate') return info.score > 0 ? 1 : 0;
  return 1 / (1 + Math.pow(10, -info.score / 400));
}

// The score from White's side, as a person reads it.
function scoreText(info, whiteToMove) {
  const sign = whiteToMove ? 1 : -1;
  if (info.kind === 'mate') {
    const m = info.score * sign;
    return m > 0 ? `#${m}` : `#-${Math.abs(m)}`;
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

// ---- Analysis of the position shown ----

let analysing = true;       // follows the position shown (the button turns it off)
let analysisFen = START;
let analysisLines = new Map();
let analysisEval = null;    // {white: White's expected score, text} of the first line
// Set from the moment another position is asked for until its search
// starts: what the search before it still says is not about that one.
let analysisStale = false;

function setAnalysing(on) {
  analysing = on;
  $('analyse').textContent = on ? 'Stop analysis' : 'Analyse';
}

function startAnalysis() {
  const fen = game.fen();
  analysisStale = true;
  analysisFen = fen;
  analysisLines = new Map();
  analysisEval = null;
  renderAnalysis();
  showBestMove('');
  if (game.isGameOver()) { whenIdle(() => {}); return; }
  startSearch('analysis', positionCommand(), features.threads ? 'go infinite' : `go movetime ${SINGLE_ANALYSIS_MS}`,
              () => {
                analysisStale = false;
                analysisFen = fen;
                analysisLines = new Map();
                analysisEval = null;
              });
}

function onInfo(text) {
  const info = parseInfo(text);
  if (!info || analysisStale) return;
  if (info.nodes !== undefined) $('analysis-nodes').textContent = info.nodes.toLocaleString('en');
  if (info.nps !== undefined) $('analysis-nps').textContent = info.nps.toLocaleString('en');
  if (!info.pv || info.depth === undefined) return;
  const k = info.multipv || 1;
  const whiteToMove = analysisFen.split(' ')[1] === 'w';
  analysisLines.set(k, { depth: info.depth, score: scoreText(info, whiteToMove),
                         san: sanLine(analysisFen, info.pv), uci: info.pv.join(' ') });
  if (k === 1) {
    $('analysis-depth').textContent = String(info.depth);
    if (!info.bound) {
      const e = expectedScore(info);
      analysisEval = { white: whiteToMove ? e : 1 - e, text: scoreText(info, whiteToMove) };
      showBestMove(info.pv[0]);
      showEvaluation();
    }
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
    row.cells[3].title = l.san;
  }
  if (!analysisLines.size) $('analysis-depth').textContent = '–';
  // The box keeps the tallest height it has had for this number of lines:
  // a new search empties the table for a moment.
  const box = $('analysis-lines-box'), lines = $('multipv').value;
  if (box.dataset.lines !== lines) { box.dataset.lines = lines; box.style.minHeight = ''; }
  const height = Math.ceil(box.getBoundingClientRect().height);   // whole pixels, never below the content
  if (height > parseFloat(box.style.minHeight || '0')) box.style.minHeight = `${height}px`;
}

function showBestMove(uci) {
  const el = $('best-move');
  el.dataset.uci = uci && uci !== '(none)' ? uci : '';
  el.textContent = el.dataset.uci ? sanLine(analysisFen, [uci]) || uci : '–';
  drawArrow();
}

// The best move as an arrow: the analysis's when it is of this position,
// else the review's.
function drawArrow() {
  let uci = analysisFen === game.fen() ? $('best-move').dataset.uci : '';
  if (!uci && review[ply] && review[ply].best) uci = review[ply].best;
  if (mode === 'play' || !uci || uci.length < 4) { board.setAutoShapes([]); return; }
  board.setAutoShapes([{ orig: uci.slice(0, 2), dest: uci.slice(2, 4), brush: 'paleBlue' }]);
}

// The bar: White's share of the expected score, from the analysis of the
// position shown or its review.
function showEvaluation() {
  let e = analysisFen === game.fen() ? analysisEval : null;
  if (!e && review[ply]) e = { white: review[ply].white, text: review[ply].text };
  const bar = $('eval-bar');
  bar.classList.toggle('flipped', board.state.orientation === 'black');
  if (!e) { bar.dataset.score = ''; $('eval-bar-text').textContent = '–'; return; }
  bar.dataset.score = e.text;
  bar.dataset.white = e.white.toFixed(3);
  $('eval-bar-white').style.height = `${(e.white * 100).toFixed(1)}%`;
  $('eval-bar-text').textContent = e.text;
  drawArrow();
}

// ---- Review: every position of the line searched to a set depth ----

let review = [];            // per position: {white, text, best}
let reviewing = false;
let reviewCancelled = false;
let reviewDone = false;
let reviewDepth = 12;
let reviewWaiter = null;
let reviewInfo = null;

function searchForReview(p, depth) {
  return new Promise((resolve) => {
    whenIdle(() => {
      reviewInfo = null;
      reviewWaiter = resolve;
      send(positionCommand(p));
      send(`go depth ${depth}`);
      searchPurpose = 'review';
      stopSent = false;
    });
  });
}

function onReviewInfo(text) {
  const info = parseInfo(text);
  if (info && info.pv && info.score !== undefined && !info.bound && (info.multipv || 1) === 1) reviewInfo = info;
}

async function runReview() {
  if (reviewing) { cancelReview(); return; }
  leavePlay();
  reviewing = true;
  reviewCancelled = false;
  reviewDone = false;
  reviewDepth = Number($('review-depth').value);
  review = [];
  $('review-start').textContent = 'Stop the review';
  $('review-download').disabled = true;
  $('review-summary').textContent = '';
  const progress = $('review-progress');
  progress.hidden = false;
  progress.max = line.length + 1;
  progress.value = 0;
  send('setoption name MultiPV value 1');
  for (let p = 0; p <= line.length && !reviewCancelled; p++) {
    $('review-status').textContent = `position ${p + 1} of ${line.length + 1}`;
    const chess = new Chess(fenAt(p));
    const whiteToMove = whiteToMoveAt(p);
    let entry;
    if (chess.isCheckmate()) {
      entry = { white: whiteToMove ? 0 : 1, text: whiteToMove ? '0-1' : '1-0', best: '' };
    } else if (chess.isGameOver()) {
      entry = { white: 0.5, text: '½-½', best: '' };
    } else {
      const best = await searchForReview(p, reviewDepth);
      if (reviewCancelled) break;
      const info = reviewInfo || { kind: 'cp', score: 0 };
      const e = expectedScore(info);
      entry = { white: whiteToMove ? e : 1 - e, text: scoreText(info, whiteToMove),
                pawns: info.kind === 'mate' ? null : (info.score * (whiteToMove ? 1 : -1)) / 100,
                mate: info.kind === 'mate' ? info.score * (whiteToMove ? 1 : -1) : null,
                best: best && best !== '(none)' ? best : '' };
    }
    review[p] = entry;
    progress.value = p + 1;
    drawGraph();
    renderMoveList();
    if (p === ply) showEvaluation();
  }
  reviewing = false;
  $('review-start').textContent = 'Review this game';
  send(`setoption name MultiPV value ${$('multipv').value}`);
  progress.hidden = true;
  if (!reviewCancelled) {
    reviewDone = true;
    $('review-status').textContent = `reviewed at depth ${reviewDepth}`;
    $('review-download').disabled = false;
    $('review-summary').textContent = reviewSummary();
  } else {
    $('review-status').textContent = 'review stopped';
  }
  syncBoard();
  if (analysing && mode === 'analyse') startAnalysis();
}

function cancelReview() {
  if (!reviewing) return;
  reviewCancelled = true;
  if (searchPurpose === 'review' && !stopSent) { stopSent = true; send('stop'); }
}

// The judgement of move i (from position i to i + 1), once both positions
// are reviewed: the drop of the mover's expected score.
function judgement(i) {
  const before = review[i], after = review[i + 1];
  if (!before || !after) return null;
  const whiteMoved = whiteToMoveAt(i);
  const mover = (e) => (whiteMoved ? e.white : 1 - e.white);
  const drop = before.best === line[i].lan ? 0 : mover(before) - mover(after);
  const j = JUDGEMENTS.find((x) => drop >= x.drop);
  if (!j) return null;
  const bestSan = before.best ? sanLine(fenAt(i), [before.best]) : '';
  return { ...j, drop,
           text: `the expected score falls by ${drop.toFixed(2)} (${before.text} to ${after.text})` +
                 (bestSan ? `; ${bestSan} was best` : '') };
}

function reviewSummary() {
  const count = { white: {}, black: {} };
  for (let i = 0; i < line.length; i++) {
    const j = judgement(i);
    if (!j) continue;
    const side = whiteToMoveAt(i) ? 'white' : 'black';
    count[side][j.name] = (count[side][j.name] || 0) + 1;
  }
  const plural = { blunder: 'blunders', mistake: 'mistakes', inaccuracy: 'inaccuracies' };
  const text = (side) => JUDGEMENTS.map((j) => {
    const n = count[side][j.name] || 0;
    return `${n} ${n === 1 ? j.name : plural[j.name]}`;
  }).join(', ');
  return `White: ${text('white')}. Black: ${text('black')}.`;
}

// The graph: White's expected score after every move, the moves judged as
// dots, the position shown as a line. A click goes to that position.
function drawGraph() {
  const svg = $('review-graph');
  const W = Math.max(100, Math.round(svg.clientWidth || 600)), H = 120, NS = 'http://www.w3.org/2000/svg';
  svg.setAttribute('viewBox', `0 0 ${W} ${H}`);
  const n = line.length;
  const x = (p) => (n === 0 ? 0 : (p / n) * W);
  const y = (e) => 5 + (1 - e) * (H - 10);
  const element = (name, attributes) => {
    const el = document.createElementNS(NS, name);
    for (const [k, v] of Object.entries(attributes)) el.setAttribute(k, String(v));
    svg.append(el);
    return el;
  };
  svg.replaceChildren();
  element('rect', { x: 0, y: 0, width: W, height: H, class: 'graph-back' });
  element('line', { x1: 0, y1: H / 2, x2: W, y2: H / 2, class: 'graph-middle' });
  const points = [];
  for (let p = 0; p <= n; p++) if (review[p]) points.push([x(p), y(review[p].white)]);
  if (points.length) {
    const path = points.map(([a, b], k) => `${k ? 'L' : 'M'}${a.toFixed(1)},${b.toFixed(1)}`).join(' ');
    element('path', { d: `${path} L${points[points.length - 1][0].toFixed(1)},${H} L${points[0][0].toFixed(1)},${H} Z`,
                      class: 'graph-area' });
    element('path', { d: path, class: 'graph-line' });
  } else {
    const note = element('text', { x: W / 2, y: H / 2 - 6, 'text-anchor': 'middle', class: 'graph-note' });
    note.textContent = reviewing ? 'reviewing…' : 'Review the game to plot its evaluation here';
  }
  for (let i = 0; i < n; i++) {
    const j = judgement(i);
    if (!j) continue;
    const dot = element('circle', { cx: x(i + 1), cy: y(review[i + 1].white), r: 4, class: `mark ${j.name}` });
    dot.dataset.ply = String(i + 1);
    const title = document.createElementNS(NS, 'title');
    title.textContent = `${moveNumberText(i) || '…'} ${line[i].san}${j.symbol}: ${j.text}`;
    dot.append(title);
  }
  if (n > 0) element('line', { x1: x(ply), y1: 0, x2: x(ply), y2: H, class: 'graph-now' });
  svg.dataset.points = String(points.length);
}

// The line as PGN, each reviewed position's evaluation as [%eval] and each
// judged move with its NAG and a comment.
function annotatedPgn() {
  const result = headers.Result || (() => {
    const last = new Chess(fenAt(line.length));
    if (last.isCheckmate()) return last.turn() === 'w' ? '0-1' : '1-0';
    return last.isDraw() ? '1/2-1/2' : '*';
  })();
  const tags = { Event: '?', Site: '?', Date: '????.??.??', Round: '?', White: '?', Black: '?', ...headers, Result: result };
  if (startFen !== START) { tags.SetUp = '1'; tags.FEN = startFen; }
  tags.Annotator = `${engineName}, depth ${reviewDepth}`;
  const out = Object.entries(tags).map(([k, v]) => `[${k} "${String(v).replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"]`);
  const words = [];
  let commented = false;
  for (let i = 0; i < line.length; i++) {
    // Black's move gets its number at the start and after a comment.
    const number = moveNumberText(i) || (commented ? `${fullMoveNumber(i)}…` : '');
    if (number) words.push(number.replace('…', '...'));
    commented = false;
    const j = judgement(i);
    words.push(line[i].san + (j ? ` ${j.nag}` : ''));
    const after = review[i + 1];
    if (!after) continue;
    const value = after.mate !== null && after.mate !== undefined ? `#${after.mate}`
      : after.pawns !== undefined && after.pawns !== null ? after.pawns.toFixed(2) : null;
    const parts = [];
    if (value !== null) parts.push(`[%eval ${value}]`);
    if (j) parts.push(`${j.word}: ${j.text}.`);
    if (parts.length) { words.push(`{${parts.join(' ')}}`); commented = true; }
  }
  words.push(result);
  const lines = [];
  let current = '';
  for (const w of words) {
    if (current && current.length + 1 + w.length > 79) { lines.push(current); current = w; }
    else current = current ? `${current} ${w}` : w;
  }
  if (current) lines.push(current);
  return `${out.join('\n')}\n\n${lines.join('\n')}\n`;
}

function downloadPgn() {
  const blob = new Blob([annotatedPgn()], { type: 'application/x-chess-pgn' });
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  const name = [headers.White, headers.Black].filter((s) => s && s !== '?').join('-').replace(/[^\w.-]+/g, '_');
  a.download = `${name || 'game'}-reviewed.pgn`;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

// ---- Importing a game ----

function loadPgn(text) {
  const chess = new Chess();
  try {
    // The first game of the text.
    const first = text.replace(/\r/g, '').split(/\n\s*\n(?=\s*\[)/)[0];
    chess.loadPgn(first);
  } catch (e) {
    $('pgn-error').textContent = `Not a game this page can read: ${e.message}`;
    $('pgn-error').hidden = false;
    return false;
  }
  $('pgn-error').hidden = true;
  $('fen-error').hidden = true;
  const h = chess.getHeaders();
  const fen = h.SetUp === '1' && h.FEN ? h.FEN : START;
  const moves = chess.history({ verbose: true }).map((m) => m.lan);
  const kept = {};
  for (const [k, v] of Object.entries(h)) if (k !== 'SetUp' && k !== 'FEN' && k !== 'Annotator' && v !== '?' && v !== '????.??.??') kept[k] = v;
  leavePlay();
  setLine(fen, moves.map((lan) => ({ from: lan.slice(0, 2), to: lan.slice(2, 4), promotion: lan[4] })), kept);
  positionChanged();
  return true;
}

// ---- Playing against the engine ----

function engineMove() {
  startSearch('play', positionCommand(), `go movetime ${$('move-time').value}`);
}

function clearAnalysis() {
  analysisLines = new Map();
  analysisEval = null;
  renderAnalysis();
  showBestMove('');
  for (const id of ['analysis-nodes', 'analysis-nps']) $(id).textContent = '–';
}

function newGame() {
  cancelReview();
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
    setLine(START);
    board.set({ orientation: userColor });
    positionChanged();
  });
}

// Back to analysis from a game: full strength again, and the analysis on.
function leavePlay() {
  if (mode !== 'play') return;
  mode = 'analyse';
  send('setoption name UCI_LimitStrength value false');
  setAnalysing(true);
}

// ---- Settings ----

function setOption(name, value) {
  const wasAnalysing = searchPurpose === 'analysis';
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

engine.onLine((text, error) => {
  toConsole(text);
  if (error) return;
  if (text.startsWith('id name ')) engineName = text.slice(8).split(' (')[0];
  if (text.startsWith('bestmove')) onBestmove(text);
  else if (text.startsWith('info') && searchPurpose === 'analysis') onInfo(text);
  else if (text.startsWith('info') && searchPurpose === 'review') onReviewInfo(text);
});
engine.onExit((status) => { $('status').textContent = `the engine has ended (status ${status}); reload the page`; });

function submitFen() {
  const fen = $('fen').value.trim().replace(/\s+/g, ' ');
  const check = validateFen(fen);
  if (!check.ok) {
    $('fen-error').textContent = check.error;
    $('fen-error').hidden = false;
    return;
  }
  $('fen-error').hidden = true;
  leavePlay();
  setLine(fen);
  $('fen').blur();
  positionChanged();
}
$('fen-form').addEventListener('submit', (event) => { event.preventDefault(); submitFen(); });
$('fen').addEventListener('keydown', (event) => {
  if (event.key === 'Enter') { event.preventDefault(); submitFen(); }
});
$('start-position').addEventListener('click', () => {
  $('fen-error').hidden = true;
  leavePlay();
  setLine(START);
  positionChanged();
});
$('flip').addEventListener('click', () => { board.toggleOrientation(); showEvaluation(); });
window.addEventListener('resize', () => drawGraph());
$('analyse').addEventListener('click', () => {
  if (analysing) { setAnalysing(false); if (searchPurpose === 'analysis') whenIdle(() => {}); return; }
  leavePlay();
  setAnalysing(true);
  syncBoard();
  if (!reviewing) startAnalysis();
});
$('multipv').addEventListener('change', (e) => { if (!reviewing) setOption('MultiPV', e.target.value); });
$('threads').addEventListener('change', (e) => setOption('Threads', e.target.value));
$('hash').addEventListener('change', (e) => setOption('Hash', e.target.value));
$('use-network').addEventListener('change', (e) => setOption('UseNetwork', e.target.checked));
$('play').addEventListener('click', newGame);
$('show-currmove').addEventListener('change', flushConsole);

const navigable = () => mode !== 'play';
$('nav-first').addEventListener('click', () => navigable() && goTo(0));
$('nav-back').addEventListener('click', () => navigable() && goTo(ply - 1));
$('nav-forward').addEventListener('click', () => navigable() && goTo(ply + 1));
$('nav-last').addEventListener('click', () => navigable() && goTo(line.length));
$('move-list').addEventListener('click', (event) => {
  const item = event.target.closest('li.move');
  if (item && navigable()) goTo(Number(item.dataset.ply));
});
$('review-graph').addEventListener('click', (event) => {
  if (!navigable() || !line.length) return;
  const box = $('review-graph').getBoundingClientRect();
  goTo(Math.round(((event.clientX - box.left) / box.width) * line.length));
});
document.addEventListener('keydown', (event) => {
  const t = event.target;
  if (t instanceof HTMLElement && (t.closest('input, textarea, select') || t.isContentEditable)) return;
  if (!navigable() || event.altKey || event.ctrlKey || event.metaKey) return;
  const to = { ArrowLeft: ply - 1, ArrowRight: ply + 1, Home: 0, ArrowUp: 0, End: line.length, ArrowDown: line.length }[event.key];
  if (to === undefined) return;
  event.preventDefault();
  goTo(to);
});

$('pgn-load').addEventListener('click', () => loadPgn($('pgn-input').value));
$('pgn-file').addEventListener('change', async (event) => {
  const file = event.target.files[0];
  if (!file) return;
  if (file.size > 4 << 20) {
    $('pgn-error').textContent = `${file.name} is larger than 4 MB: not one game`;
    $('pgn-error').hidden = false;
    return;
  }
  const text = await file.text();
  $('pgn-input').value = text;
  loadPgn(text);
  event.target.value = '';
});
$('review-start').addEventListener('click', () => { if (ready) runReview(); });
$('review-download').addEventListener('click', downloadPgn);

$('uci-input').addEventListener('keydown', (event) => {
  if (event.key !== 'Enter') return;
  const text = event.target.value.trim();
  event.target.value = '';
  if (!text) return;
  // The benchmark is a command line of its own: a second engine runs it.
  if (/^bench(\s|$)/.test(text)) {
    toConsole('> ' + text);
    const bench = new Engine(script, text.split(/\s+/));
    let done = false;
    const end = () => { if (!done) { done = true; bench.terminate(); } };
    bench.onLine((l) => { toConsole(l); if (l.startsWith('OVERALL:')) setTimeout(end, 2000); });
    bench.onExit(end);
    return;
  }
  send(text);
});

async function start() {
  fillThreads();
  if (!features.threads) $('isolation-note').hidden = false;
  syncBoard();
  send('uci');
  await engine.waitFor((l) => l === 'uciok');
  send('setoption name UseNetwork value true');
  send('setoption name UCI_ShowWDL value true');
  send(`setoption name Threads value ${$('threads').value}`);
  send(`setoption name Hash value ${$('hash').value}`);
  send(`setoption name MultiPV value ${$('multipv').value}`);
  send('isready');
  await engine.waitFor((l) => l === 'readyok');
  $('status').textContent = `${engineName} · ${script} · ` +
    (features.threads ? `threads (${features.cores} logical processors)` : 'one thread') +
    (features.simd ? ' · WebAssembly SIMD' : ' · no SIMD') + ' · ready';
  ready = true;
  document.body.dataset.ready = 'true';
  // The analysis starts with the page and follows every position shown.
  if (analysing && mode === 'analyse' && !reviewing) startAnalysis();
}

// What the page holds, for people and tests poking at it from the console.
window.veltranePage = {
  state: () => ({ fen: game.fen(), startFen, moves: line.slice(0, ply).map((m) => m.lan),
                  arrows: board.state.drawable.autoShapes.map((a) => a.orig + a.dest),
                  line: line.map((m) => m.san), ply, mode, userColor, searching: searchPurpose, analysing,
                  reviewing, reviewDone, script, features }),
  annotatedPgn,
};

start();
