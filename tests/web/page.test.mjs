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

async function setFen(page, fen) {
  await page.$eval('#fen', (e) => { e.value = ''; });
  await page.type('#fen', fen);
  await page.click('#set-fen');
}

// Analyses until the first line reaches depth and every line asked for is
// drawn (the table is redrawn a moment after the lines come); returns the
// best move and the first move of every line.
async function analyse(page, depth, ms) {
  await page.click('#analyse');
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
    await page.click('#analyse');   // stop
    await waitUntil('the search to stop', async () => !(await state(page)).searching, 10000);
  });

  test('a FEN that is not a position is refused and the board stays', async () => {
    await setFen(page, '8/8/8/8/8/8/8/8 w - - 0 1');
    assert.equal(await page.$eval('#fen-error', (e) => e.hidden), false);
    assert.equal((await state(page)).startFen, MIDDLEGAME);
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
    // The one-thread analysis ends by itself.
    await waitUntil('the analysis to end', async () => !(await state(page)).analysing, 20000);
    assert.deepEqual(errors, []);
  });
});
