// Speed of the WebAssembly modules in headless chromium against a native
// program, run in pairs back to back (native, then browser) so that both
// see the same load on the machine:
//   node scripts/web-speed.mjs SITE NATIVE [DEPTH [ROUNDS]]
// SITE is a folder of scripts/web-build.sh, NATIVE a program such as
// build/veltrane-pext. Each round runs `bench DEPTH THREADS 16 <embedded>`
// (the network on) natively and in the page's console, for the threaded
// module with SIMD and the plain one, on one thread and on four; it prints
// every pair's nodes per second and then the medians and their ratio.
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(root, 'web/package.json'));
const puppeteer = require('puppeteer-core');

const [site, native, depth = '13', rounds = '3'] = process.argv.slice(2);
if (!site || !native) {
  console.error('usage: node scripts/web-speed.mjs SITE NATIVE [DEPTH [ROUNDS]]');
  process.exit(2);
}
const overallNps = (text) => Number(/OVERALL:.*\s(\d+) nps/.exec(text)?.[1] || 0);

const server = spawn(process.execPath, [path.join(site, 'serve.js'), '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((resolve) =>
  server.stdout.on('data', (d) => { const m = String(d).match(/http:\/\/\S+/); if (m) resolve(m[0]); }));
const browser = await puppeteer.launch({ executablePath: process.env.VELTRANE_CHROMIUM || '/usr/bin/chromium',
                                         headless: true, args: ['--no-sandbox', '--disable-gpu'] });

async function browserBench(module, threads) {
  const page = await browser.newPage();
  await page.goto(`${url}?module=${module}`);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 60000 });
  await page.type('#uci-input', `bench ${depth} ${threads} 16 <embedded>`);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => /OVERALL:/.test(document.querySelector('#uci-output').textContent),
                             { timeout: 600000, polling: 200 });
  const nps = overallNps(await page.$eval('#uci-output', (e) => e.textContent));
  await page.close();
  return nps;
}

const nativeBench = (threads) =>
  overallNps(execFileSync(native, ['bench', depth, String(threads), '16', '<embedded>'], { encoding: 'utf8' }));

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const results = [];
for (let r = 0; r < Number(rounds); r++) {
  for (const module of ['veltrane.js', 'veltrane-plain.js']) {
    for (const threads of [1, 4]) {
      const a = nativeBench(threads), b = await browserBench(module, threads);
      results.push({ module, threads, native: a, browser: b });
      console.log(`round ${r + 1} ${module} threads ${threads}: native ${a} nps, browser ${b} nps`);
    }
  }
}
console.log(`\nbench ${depth} THREADS 16 <embedded>, medians of ${rounds} pairs`);
console.log('| module | threads | native nps | browser nps | browser / native |');
console.log('|---|---|---|---|---|');
for (const module of ['veltrane.js', 'veltrane-plain.js']) {
  for (const threads of [1, 4]) {
    const rows = results.filter((x) => x.module === module && x.threads === threads);
    const n = median(rows.map((x) => x.native)), b = median(rows.map((x) => x.browser));
    const ratio = median(rows.map((x) => x.browser / x.native));
    console.log(`| ${module} | ${threads} | ${n} | ${b} | ${ratio.toFixed(2)} |`);
  }
}
await browser.close();
server.kill();
