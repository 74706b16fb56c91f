// The page's static server against requests a browser would never send.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

// A raw request path: the client must not normalise it.
const get = (port, path) => new Promise((done, fail) => {
  request({ host: '127.0.0.1', port, path }, (response) => {
    let body = '';
    response.on('data', (chunk) => { body += chunk; });
    response.on('end', () => done({ status: response.statusCode, body }));
  }).on('error', fail).end();
});

test('only files of the served folder are sent, and bad paths do not end the server', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'serve-test-'));
  const site = join(dir, 'site');
  mkdirSync(site);
  mkdirSync(join(dir, 'site-private'));
  copyFileSync(fileURLToPath(new URL('../../web/serve.js', import.meta.url)), join(site, 'serve.js'));
  writeFileSync(join(site, 'index.html'), 'page');
  writeFileSync(join(dir, 'site-private', 'secret.txt'), 'secret');

  const server = spawn(process.execPath, [join(site, 'serve.js'), '--port', '0']);
  try {
    const port = await new Promise((done, fail) => {
      server.stdout.on('data', (text) => { const m = /:(\d+)\//.exec(String(text)); if (m) done(Number(m[1])); });
      server.on('exit', (code) => fail(new Error(`server exited with ${code}`)));
    });
    for (const [path, status] of [
      ['/', 200],
      ['/%', 400],
      ['/%E0%A4%A', 400],
      ['/..%2Fsite-private%2Fsecret.txt', 403],
      ['/..%2F..%2Fetc%2Fpasswd', 403],
      ['/missing.js', 404],
      ['/index.html', 200],
    ]) {
      const answer = await get(port, path);
      assert.equal(answer.status, status, path);
      assert.ok(!answer.body.includes('secret'), path);
    }
  } finally {
    server.kill();
  }
});
