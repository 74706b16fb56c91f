// The analysis page in a real browser: Debian's chromium, headless, driven
// by puppeteer-core. Starts the page's own server on a free port of this
// machine, once with the cross-origin isolation headers (threads) and once
// without (one thread).
//
// VELTRANE_WEB_SITE   the folder scripts/web-build.sh filled
// VELTRANE_WEB_SHOTS  where the screenshots go (default: a temporary folder)
// VELTRANE_CHROMIUM   the browser (default /usr/bin/chromium)
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(path.join(root, 'web/package.json'));
const site = process.env.VELTRANE_WEB_SITE || path.join(root, 'build-web/site');
const shots = process.env.VELTRANE_WEB_SHOTS || fs.mkdtempSync(path.join(os.tmpdir(), 'veltrane-page-'));
const chromium = process.env.VELTRANE_CHROMIUM || '/usr/bin/chromium';
fs.mkdirSync(shots, { recursive: true });

// Without the browser, its driver or the built page every test is skipped
// with the reason.
let puppeteer, Chess, skip = false;
try {
  puppeteer = require('puppeteer-core');
  ({ Chess } = require('chess.js'));
} catch (e) {
  skip = 'the page\'s npm packages are missing (cd web && npm ci)';
}
if (!fs.existsSync(chromium)) skip = `no browser at ${chromium} (apt-get install chromium)`;
else if (!fs.existsSync(path.join(site, 'serve.js'))) skip = `no page in ${site} (scripts/web-build.sh ${site})`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function startServer(extra) {
  const server = spawn(process.execPath, [path.join(site, 'serve.js'), '--port', '0', ...extra],
                       { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    server.on('exit', (code) => reject(new Error(`serve.js ended with ${code}`)));
    server.stdout.on('data', (d) => { const m = String(d).match(/http:\/\/\S+/); if (m) resolve(m[0]); });
  });
  return { server, url };
}

// One browser and one page on the server; every request must stay on it.
async function openPage(url) {
  const browser = await puppeteer.launch({
    executablePath: chromium, headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  const elsewhere = [], errors = [];
  page.on('request', (r) => { if (!r.url().startsWith(url) && !r.url().startsWith('data:')) elsewhere.push(r.url()); });
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 60000 });
  return { browser, page, elsewhere, errors };
}

const state = (page) => page.evaluate(() => window.veltranePage.state());
const consoleText = (page) => page.$eval('#uci-output', (e) => e.textContent);

async function waitUntil(what, check, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// Focused before its text is selected: the page rewrites the box to the
// position shown whenever the board changes, unless the box has the focus.
async function setFen(page, fen) {
  await page.$eval('#fen', (e) => { e.focus(); e.select(); });
  await page.type('#fen', fen);
  await page.click('#set-fen');
}

// Waits until the analysis (which follows the position shown by itself)
// reaches depth and every line asked for is drawn (the table is redrawn a
// moment after the lines come); returns the best move and the first move
// of every line.
async function analyse(page, depth, ms) {
  await waitUntil(`depth ${depth}`, () => page.evaluate((depth) =>
    Number(document.querySelector('#analysis-depth').textContent) >= depth &&
    document.querySelector('#best-move').dataset.uci !== '' &&
    document.querySelectorAll('#analysis-lines tbody tr').length === Number(document.querySelector('#multipv').value),
  depth), ms);
  return page.evaluate(() => ({
    best: document.querySelector('#best-move').dataset.uci,
    lines: [...document.querySelectorAll('#analysis-lines tbody tr')].map((r) => r.dataset.uci.split(' ')[0]),
  }));
}

function isLegal(fen, uci) {
  const chess = new Chess(fen);
  try { chess.move({ from: uci.slice(0, 2), to: uci.slice(2, 4), promotion: uci[4] }); return true; }
  catch (e) { return false; }
}

// A piece dragged from one square to another, as a person moves it.
async function clickMove(page, from, to, orientation) {
  const box = await (await page.$('#board cg-board')).boundingBox();
  const size = box.width / 8;
  const centre = (square) => {
    let file = square.charCodeAt(0) - 97, rank = Number(square[1]) - 1;
    if (orientation === 'black') { file = 7 - file; rank = 7 - rank; }
    return [box.x + (file + 0.5) * size, box.y + (7 - rank + 0.5) * size];
  };
  await page.mouse.move(...centre(from));
  await page.mouse.down();
  await page.mouse.move(...centre(to), { steps: 8 });
  await page.mouse.up();
}

// A middlegame with many captures about: the lines must differ and be legal.
const MIDDLEGAME = 'r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R1BQKB1R w KQ - 0 8';

// A short game with one plain blunder: 3...Nf6?? allows mate in one.
const BLUNDER_GAME = `[Event "Casual game"]
[White "Anna"]
[Black "Ben"]
[Result "1-0"]

1. e4 e5 2. Bc4 Nc6 3. Qh5 Nf6 4. Qxf7# 1-0
`;

// The move list as the page shows it: the moves' texts and the one marked
// as the position shown.
const moveList = (page) => page.$$eval('#move-list li.move', (items) =>
  items.map((li) => ({ text: li.textContent, ply: Number(li.dataset.ply), current: li.classList.contains('current'),
                       kind: ['inaccuracy', 'mistake', 'blunder'].find((k) => li.classList.contains(k)) || '' })));

// The FEN of each position of a line of SAN moves.
function fensOf(moves, start) {
  const chess = new Chess(start);
  return [chess.fen(), ...moves.map((m) => { chess.move(m); return chess.fen(); })];
}

describe('page with threads (cross-origin isolated)', { skip }, () => {
  let server, browser, page, elsewhere, errors;
  before(async () => {
    const s = await startServer([]);
    server = s.server;
    ({ browser, page, elsewhere, errors } = await openPage(s.url));
  });
  after(async () => { if (browser) await browser.close(); if (server) server.kill(); });

  test('loads the threaded module with the network on, from this server only', async () => {
    const s = await state(page);
    assert.equal(s.script, 'veltrane.js');
    assert.equal(s.features.threads, true);
    assert.equal(await page.$eval('#isolation-note', (e) => e.hidden), true);
    assert.match(await consoleText(page), /UseNetwork on: network <embedded>/);
    assert.deepEqual(elsewhere, []);
    assert.deepEqual(errors, []);
  });

  test('analysis starts by itself, with the best move as an arrow and the evaluation bar', async () => {
    const { best } = await analyse(page, 8, 60000);
    const s = await state(page);
    assert.equal(s.analysing, true);
    assert.equal(s.searching, 'analysis');
    assert.ok(isLegal(s.fen, best), best);
    // chessground's own shape layer draws the arrow of the best move.
    await waitUntil('the arrow', async () => (await state(page)).arrows.length === 1, 5000);
    assert.deepEqual((await state(page)).arrows, [best.slice(0, 4)]);
    assert.ok(await page.$$eval('#board svg.cg-shapes line', (l) => l.length) >= 1);
    const bar = await page.$eval('#eval-bar', (e) => ({ score: e.dataset.score, white: Number(e.dataset.white),
      height: document.querySelector('#eval-bar-white').getBoundingClientRect().height, full: e.getBoundingClientRect().height }));
    assert.match(bar.score, /^[+-]?\d+\.\d\d$|^#-?\d+$/);
    assert.ok(bar.white > 0.3 && bar.white < 0.8, `the start position, White's share ${bar.white}`);
    assert.ok(Math.abs(bar.height / bar.full - bar.white) < 0.05, `${bar.height} of ${bar.full}`);
  });

  test('the console hides currmove lines unless asked', async () => {
    // The engine reports currmove lines once a search has run 2.5 s.
    await sleep(3500);
    assert.doesNotMatch(await consoleText(page), / currmove /);
    await page.click('#show-currmove');
    await waitUntil('currmove lines', async () => / currmove /.test(await consoleText(page)), 10000);
    await page.click('#show-currmove');
    await waitUntil('no currmove lines', async () => !/ currmove /.test(await consoleText(page)), 5000);
  });

  test('bench typed into the console gives the native node count, with the server gone', async () => {
    // Once loaded the page needs no connection: the bench's engine, a new
    // worker with its own module, comes from what the browser has kept, and
    // so does everything the tests after this one do.
    await new Promise((resolve) => { server.once('exit', resolve); server.kill(); });
    await page.type('#uci-input', 'bench 9 1 16');
    await page.keyboard.press('Enter');
    const line = await waitUntil('the benchmark', async () =>
      (await consoleText(page)).split('\n').find((l) => l.startsWith('OVERALL:')), 120000);
    assert.match(line, /\s456414 nodes/);
  });

  test('analysis of a set position reports legal, different lines on two threads', async () => {
    await page.select('#threads', '2');
    await setFen(page, MIDDLEGAME);
    assert.equal((await state(page)).fen, MIDDLEGAME);
    const { best, lines } = await analyse(page, 10, 60000);
    await page.screenshot({ path: path.join(shots, 'analysis-threads.png') });
    assert.ok(isLegal(MIDDLEGAME, best), best);
    assert.equal(lines.length, 3);
    assert.equal(new Set(lines).size, 3, lines.join(' '));
    for (const move of lines) assert.ok(isLegal(MIDDLEGAME, move), move);
    // The FEN box shows the whole FEN, nothing cut off.
    const box = await page.$eval('#fen', (e) => ({ value: e.value, scroll: e.scrollWidth, width: e.clientWidth,
      scrollH: e.scrollHeight, height: e.clientHeight }));
    assert.equal(box.value, MIDDLEGAME);
    assert.ok(box.scroll <= box.width && box.scrollH <= box.height, JSON.stringify(box));
    await page.click('#analyse');   // stop
    await waitUntil('the search to stop', async () => !(await state(page)).searching, 10000);
    assert.equal((await state(page)).analysing, false);
    await page.click('#analyse');   // and on again
    await waitUntil('the analysis again', async () => (await state(page)).searching === 'analysis', 10000);
  });

  test('an imported game is stepped through by clicks, keys and buttons, the analysis following', async () => {
    await page.click('#import summary');
    await page.$eval('#pgn-input', (e, text) => { e.value = text; }, BLUNDER_GAME);
    await page.click('#pgn-load');
    const sans = ['e4', 'e5', 'Bc4', 'Nc6', 'Qh5', 'Nf6', 'Qxf7#'];
    const fens = fensOf(sans);
    let s = await state(page);
    assert.deepEqual(s.line, sans);
    assert.equal(s.ply, 0);
    assert.deepEqual((await moveList(page)).map((m) => m.text), sans);
    await page.click('#move-list li.move[data-ply="3"]');
    s = await state(page);
    assert.equal(s.fen, fens[3]);
    assert.deepEqual((await moveList(page)).filter((m) => m.current).map((m) => m.ply), [3]);
    await page.click('h1');   // focus leaves the text areas
    for (const [key, to] of [['ArrowRight', 4], ['ArrowRight', 5], ['ArrowLeft', 4], ['End', 7], ['ArrowRight', 7],
                             ['Home', 0], ['ArrowLeft', 0], ['ArrowDown', 7], ['ArrowUp', 0]]) {
      await page.keyboard.press(key);
      s = await state(page);
      assert.equal(s.ply, to, key);
      assert.equal(s.fen, fens[to], key);
    }
    await page.click('#nav-last');
    assert.equal((await state(page)).ply, 7);
    await page.click('#nav-back');
    await page.click('#nav-back');
    assert.equal((await state(page)).ply, 5);
    // The analysis follows: it is of the position shown (5: after 3. Qh5).
    const { best } = await analyse(page, 6, 30000);
    assert.ok(isLegal(fens[5], best), best);
    assert.equal((await state(page)).fen, fens[5]);
    // A move played off the line cuts it there.
    await page.click('#nav-first');
    await clickMove(page, 'd2', 'd4', 'white');
    await waitUntil('the new line', async () => (await state(page)).line.length === 1, 5000);
    assert.deepEqual((await state(page)).line, ['d4']);
  });

  test('a broken PGN is refused and the game stays', async () => {
    await page.$eval('#pgn-input', (e) => { e.value = '1. e4 e5 2. Ke3 Qh4 *'; });
    await page.click('#pgn-load');
    assert.equal(await page.$eval('#pgn-error', (e) => e.hidden), false);
    assert.match(await page.$eval('#pgn-error', (e) => e.textContent), /Ke3/);
    assert.deepEqual((await state(page)).line, ['d4']);
  });

  test('a PGN file from a set position loads', async () => {
    const file = path.join(shots, 'from-position.pgn');
    const fen = '8/8/8/4k3/8/8/3QK3/8 b - - 3 40';
    fs.writeFileSync(file, `[SetUp "1"]\n[FEN "${fen}"]\n\n40... Kf5 41. Qd5+ *\n`);
    await (await page.$('#pgn-file')).uploadFile(file);
    await waitUntil('the game from the file', async () => (await state(page)).startFen === fen, 5000);
    assert.deepEqual((await state(page)).line, ['Kf5', 'Qd5+']);
    assert.equal(await page.$eval('#move-list li.number', (e) => e.textContent), '40…');
  });

  test('reviewing a game marks its blunder on a graph and in a PGN to download', async () => {
    await page.$eval('#pgn-input', (e, text) => { e.value = text; }, BLUNDER_GAME);
    // The game section stays where it is while a new analysis empties and
    // fills its lines (a shift would move the button under the pointer).
    const top = () => page.$eval('#pgn-load', (e) => e.getBoundingClientRect().top);
    const before = await top();
    await page.click((await state(page)).ply === 0 ? '#nav-last' : '#nav-first');
    const seen = new Set([before]);
    for (const end = Date.now() + 1500; Date.now() < end; await sleep(20)) seen.add(await top());
    assert.deepEqual([...seen], [before]);
    await page.click('#pgn-load');
    assert.equal((await state(page)).line.length, 7);
    await page.select('#review-depth', '6');
    await page.click('#review-start');
    // The progress bar counts the positions (eight, the last one mate).
    assert.equal(await page.$eval('#review-progress', (e) => e.max), 8);
    await waitUntil('the review', async () => (await state(page)).reviewDone, 120000);
    assert.equal(await page.$eval('#review-progress', (e) => e.value), 8);
    // The graph: a point per position, and the blunder's dot on 3...Nf6.
    const graph = await page.$eval('#review-graph', (svg) => ({
      points: Number(svg.dataset.points), line: !!svg.querySelector('path.graph-line'),
      blunders: [...svg.querySelectorAll('.mark.blunder')].map((c) => Number(c.dataset.ply)),
    }));
    assert.equal(graph.points, 8);
    assert.ok(graph.line);
    assert.ok(graph.blunders.includes(6), JSON.stringify(graph));
    const list = await moveList(page);
    assert.equal(list[5].text, 'Nf6??');
    assert.equal(list[5].kind, 'blunder');
    // White's moves leading to mate are no mistakes.
    for (const i of [0, 2, 6]) assert.notEqual(list[i].kind, 'blunder', list[i].text);
    assert.match(await page.$eval('#review-summary', (e) => e.textContent), /Black: 1 blunder,/);
    // The analysis came back, and a click on the graph goes to a position.
    await waitUntil('the analysis again', async () => (await state(page)).searching === 'analysis', 10000);
    // A move's entry stays the same element while the list is redrawn, so a
    // click that lands during a redraw still finds its move.
    const entry = await page.$('#move-list li.move[data-ply="6"]');
    const box = await (await page.$('#review-graph')).boundingBox();
    await page.mouse.click(box.x + box.width * (2 / 7), box.y + box.height / 2);
    assert.equal((await state(page)).ply, 2);
    assert.equal(await entry.evaluate((e) => e.isConnected), true);
    await page.click('#move-list li.move[data-ply="6"]');
    await sleep(800);   // the pieces and the bar move there first
    await page.screenshot({ path: path.join(shots, 'review.png') });

    // The annotated PGN, downloaded as a person would.
    const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'veltrane-download-'));
    const session = await browser.target().createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    await page.click('#review-download');
    const name = await waitUntil('the download', async () =>
      fs.readdirSync(downloads).find((f) => f.endsWith('.pgn')), 10000);
    assert.equal(name, 'Anna-Ben-reviewed.pgn');
    const pgn = fs.readFileSync(path.join(downloads, name), 'utf8');
    fs.copyFileSync(path.join(downloads, name), path.join(shots, name));
    assert.match(pgn, /^\[Event "Casual game"\]$/m);
    assert.match(pgn, /^\[Result "1-0"\]$/m);
    assert.match(pgn, /^\[Annotator "Veltrane 12\.25, depth 6"\]$/m);
    assert.match(pgn, /3\.\.\.\s+Nf6 \$4\s+\{\[%eval #1\] Blunder: the expected score falls by 0\.\d\d/);
    assert.match(pgn, /4\.\s+Qxf7#\s+1-0\s*$/);
    assert.equal((pgn.match(/\[%eval /g) || []).length, 6, 'an evaluation after every move but the mate');
    // It reads back as the same game.
    const back = new Chess();
    back.loadPgn(pgn);
    assert.deepEqual(back.history(), ['e4', 'e5', 'Bc4', 'Nc6', 'Qh5', 'Nf6', 'Qxf7#']);
    fs.rmSync(downloads, { recursive: true, force: true });
    assert.deepEqual(errors, []);
  });

  test('the play settings are separate labels', async () => {
    const [elo, time] = await page.evaluate(() => [document.querySelector('#elo').closest('label'),
      document.querySelector('#move-time').closest('label')].map((l) => {
      const r = l.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, text: l.textContent.replace(/\s+/g, ' ').trim() };
    }));
    assert.match(elo.text, /Elo$/);
    assert.match(time.text, /^Time per move/);
    const apart = time.top >= elo.bottom || time.left >= elo.right + 8 || elo.left >= time.right + 8;
    assert.ok(apart, `${JSON.stringify(elo)} ${JSON.stringify(time)}`);
  });


  test('a FEN that is not a position is refused and the board stays', async () => {
    const before = await state(page);
    await setFen(page, '8/8/8/8/8/8/8/8 w - - 0 1');
    assert.equal(await page.$eval('#fen-error', (e) => e.hidden), false);
    const after = await state(page);
    assert.equal(after.startFen, before.startFen);
    assert.deepEqual(after.line, before.line);
  });

  test('plays five moves against the engine at a limited strength', async () => {
    await page.select('#play-color', 'black');
    await page.$eval('#elo', (e) => { e.value = '1400'; });
    await page.select('#move-time', '300');
    await page.click('#play');
    const chess = new Chess();
    for (let n = 0; n < 5; n++) {
      // The engine (White) moves first, then the page waits for us.
      const s = await waitUntil('the engine move', async () => {
        const now = await state(page);
        return now.moves.length === 2 * n + 1 && !now.searching && now;
      }, 30000);
      chess.move(s.moves[2 * n]);   // throws when the engine's move is illegal
      const reply = chess.moves({ verbose: true }).find((m) => !m.promotion);
      await sleep(400);   // the engine's move is drawn moving first
      await clickMove(page, reply.from, reply.to, 'black');
      await waitUntil('our move on the board', async () => (await state(page)).moves.length >= 2 * n + 2, 5000);
      chess.move(reply.lan);
    }
    await waitUntil('the sixth engine move', async () => (await state(page)).moves.length === 11, 30000);
    const s = await state(page);
    chess.move(s.moves[10]);
    assert.equal(s.fen, chess.fen());
    assert.match(await consoleText(page), /setoption name UCI_LimitStrength value true/);
    assert.match(await consoleText(page), /setoption name UCI_Elo value 1400/);
    await page.screenshot({ path: path.join(shots, 'game.png') });
    assert.deepEqual(errors, []);
  });
});

describe('page without cross-origin isolation', { skip }, () => {
  let server, browser, page, errors;
  before(async () => {
    const s = await startServer(['--no-isolation']);
    server = s.server;
    ({ browser, page, errors } = await openPage(s.url));
  });
  after(async () => { if (browser) await browser.close(); if (server) server.kill(); });

  test('runs on one thread, says so, and still analyses', async () => {
    const s = await state(page);
    assert.equal(s.script, 'veltrane-single.js');
    assert.equal(await page.$eval('#isolation-note', (e) => e.hidden), false);
    assert.equal(await page.$eval('#threads', (e) => e.disabled), true);
    await setFen(page, MIDDLEGAME);
    const { best } = await analyse(page, 8, 60000);
    await page.screenshot({ path: path.join(shots, 'analysis-one-thread.png') });
    assert.ok(isLegal(MIDDLEGAME, best), best);
    // The one-thread analysis of a position ends by itself.
    await waitUntil('the analysis to end', async () => !(await state(page)).searching, 20000);
    assert.deepEqual(errors, []);
  });
});
