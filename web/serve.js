// A static server for the page: node serve.js [--port N] [--host H] [--no-isolation]
// Serves the folder it is in. It sends the two headers that make the page
// cross-origin isolated, without which the browser gives it no
// SharedArrayBuffer and the engine runs on one thread; --no-isolation
// leaves them out (to see the page as an ordinary server would give it).
'use strict';
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const root = __dirname;
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const port = Number(option('--port', process.env.PORT || 8080));
const host = option('--host', '127.0.0.1');
const isolation = !args.includes('--no-isolation');
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.wasm': 'application/wasm', '.json': 'application/json',
  '.svg': 'image/svg+xml', '.png': 'image/png', '.txt': 'text/plain; charset=utf-8' };

const server = http.createServer((request, response) => {
  const url = new URL(request.url, 'http://localhost');
  // A malformed escape ("/%") would throw here and end the server.
  let name;
  try { name = decodeURIComponent(url.pathname); } catch { response.writeHead(400).end(); return; }
  let file = path.join(root, name);
  // Inside the folder itself: "/..%2Fsite-old/x" leads to a sibling folder
  // whose name merely begins with this one's.
  if (file !== root && !file.startsWith(root + path.sep)) { response.writeHead(403).end(); return; }
  if (url.pathname.endsWith('/')) file = path.join(file, 'index.html');
  fs.readFile(file, (error, data) => {
    if (error) { response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n'); return; }
    // Cached for a day: once loaded, the page starts engines (the console's
    // bench, more threads) without the server.
    const headers = { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
                      'Cache-Control': 'max-age=86400' };
    if (isolation) {
      headers['Cross-Origin-Opener-Policy'] = 'same-origin';
      headers['Cross-Origin-Embedder-Policy'] = 'require-corp';
    }
    response.writeHead(200, headers).end(data);
  });
});
server.listen(port, host, () => {
  const address = server.address();
  console.log(`serving ${root} at http://${host}:${address.port}/` + (isolation ? '' : ' (not isolated)'));
});
