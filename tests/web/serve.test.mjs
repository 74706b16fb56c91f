// The page's static server against requests a browser would never send.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, symlinkSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

// A raw request path: the client must not normalise it.
const ask = (port, path, method = 'GET') => new Promise((done, fail) => {
  request({ host: '127.0.0.1', port, path, method }, (response) => {
    let body = '';
    response.on('data', (chunk) => { body += chunk; });
    response.on('end', () => done({ status: response.statusCode, headers: response.headers, body }));
  }).on('error', fail).end();
});

// Bytes that are no HTTP request: the whole reply, as text.
const raw = (port, bytes) => new Promise((done, fail) => {
  let text = '';
  const socket = connect(port, '127.0.0.1', () => socket.write(bytes));
  socket.on('data', (chunk) => { text += chunk; });
  socket.on('end', () => done(text));
  socket.on('error', fail);
});

test('only files of the served folder are sent, and bad requests do not end the server', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'serve-test-'));
  const site = join(dir, 'site');
  mkdirSync(site);
  mkdirSync(join(dir, 'site-private'));
  copyFileSync(fileURLToPath(new URL('../../web/serve.js', import.meta.url)), join(site, 'serve.js'));
  writeFileSync(join(site, 'index.html'), 'page');
  writeFileSync(join(dir, 'site-private', 'secret.txt'), 'secret');
  // Links inside the folder: one out of it (to a file and to a folder),
  // one to a file of the folder itself.
  symlinkSync(join(dir, 'site-private', 'secret.txt'), join(site, 'pw.txt'));
  symlinkSync(join(dir, 'site-private'), join(site, 'private'));
  symlinkSync('index.html', join(site, 'home.html'));

  const server = spawn(process.execPath, [join(site, 'serve.js'), '--port', '0']);
  try {
    const port = await new Promise((done, fail) => {
      server.stdout.on('data', (text) => { const m = /:(\d+)\//.exec(String(text)); if (m) done(Number(m[1])); });
      server.on('exit', (code) => fail(new Error(`server exited with ${code}`)));
    });
    for (const [path, status, method = 'GET'] of [
      ['/', 200],
      ['/%', 400],
      ['/%E0%A4%A', 400],
      ['/%00', 400],
      ['/index.html%00.js', 400],
      ['/..%2Fsite-private%2Fsecret.txt', 403],
      ['/..%2F..%2Fetc%2Fpasswd', 403],
      ['/pw.txt', 403],
      ['/private/secret.txt', 403],
      ['/home.html', 200],
      ['/missing.js', 404],
      ['/index.html', 405, 'POST'],
      ['/index.html', 405, 'PUT'],
      ['/index.html', 405, 'DELETE'],
      ['/index.html', 405, 'TRACE'],
      ['/index.html', 405, 'OPTIONS'],
      ['/pw.txt', 403, 'HEAD'],
      ['/index.html', 200, 'HEAD'],
      ['/index.html', 200],
    ]) {
      const what = `${method} ${path}`;
      const answer = await ask(port, path, method);
      assert.equal(answer.status, status, what);
      assert.ok(!answer.body.includes('secret'), what);
      assert.equal(answer.headers['cross-origin-opener-policy'], 'same-origin', what);
      assert.equal(answer.headers['cross-origin-embedder-policy'], 'require-corp', what);
      if (status === 200) assert.equal(answer.body, method === 'HEAD' ? '' : 'page', what);
      if (status === 405) assert.equal(answer.headers.allow, 'GET, HEAD', what);
    }
    const garbage = await raw(port, 'NOT HTTP AT ALL\r\n\r\n');
    assert.match(garbage, /^HTTP\/1\.1 400 /);
    assert.match(garbage, /\r\nCross-Origin-Embedder-Policy: require-corp\r\n/);
    assert.equal((await ask(port, '/')).status, 200, 'still serving');
  } finally {
    server.kill();
  }
});
