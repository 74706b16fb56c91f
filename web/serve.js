// A static server for the page: node serve.js [--port N] [--host H] [--no-isolation]
// Serves the folder it is in. It sends the two headers that make the page
// cross-origin isolated, without which the browser gives it no
// SharedArrayBuffer and the engine runs on one thread; --no-isolation
// leaves them out (to see the page as an ordinary server would give it).
// Only GET and HEAD are answered, and only with files inside the folder:
// a symbolic link that leads out of it is not followed.
'use strict';
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const root = __dirname;
const rootReal = fs.realpathSync(root);
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const portText = String(option('--port', process.env.PORT || 8080));
const port = /^\d{1,5}$/.test(portText) ? Number(portText) : NaN;
if (!(port <= 65535)) {
  console.error(`serve.js: --port "${portText}" is not a port number (0 to 65535)`);
  process.exit(2);
}
const host = option('--host', '127.0.0.1');
const isolation = !args.includes('--no-isolation');
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.wasm': 'application/wasm', '.json': 'application/json',
  '.svg': 'image/svg+xml', '.png': 'image/png', '.txt': 'text/plain; charset=utf-8' };
const ISOLATION = isolation
  ? { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' }
  : {};
const REASONS = { 400: 'bad request', 403: 'forbidden', 404: 'not found', 405: 'method not allowed',
  500: 'server error' };

const inside = (file, folder) => file === folder || file.startsWith(folder + path.sep);

// Every reply, errors too, carries the isolation headers: a page whose
// request for a module fails must not lose its isolation with it.
function fail(request, response, status, extra = {}) {
  const body = `${REASONS[status]}\n`;
  response.writeHead(status, { ...ISOLATION, 'Content-Type': 'text/plain; charset=utf-8',
    'Content-Length': Buffer.byteLength(body), ...extra });
  response.end(request.method === 'HEAD' ? undefined : body);
}

// The file a request names, or the status that refuses it.
function resolveRequest(request) {
  if (request.method !== 'GET' && request.method !== 'HEAD') return { status: 405 };
  let name;
  try {
    // A malformed escape ("/%") throws, and a null byte ("/%00") would make
    // the file functions throw: both are requests no browser sends.
    name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
  } catch { return { status: 400 }; }
  if (name.includes('\0')) return { status: 400 };
  let file = path.join(root, name);
  // Inside the folder itself: "/..%2Fsite-old/x" leads to a sibling folder
  // whose name merely begins with this one's.
  if (!inside(file, root)) return { status: 403 };
  if (name.endsWith('/')) file = path.join(file, 'index.html');
  return { file };
}

const server = http.createServer((request, response) => {
  const { file, status } = resolveRequest(request);
  if (status) { fail(request, response, status, status === 405 ? { Allow: 'GET, HEAD' } : {}); return; }
  fs.realpath(file, (error, real) => {
    if (error) { fail(request, response, 404); return; }
    if (!inside(real, rootReal)) { fail(request, response, 403); return; }
    fs.readFile(real, (readError, data) => {
      if (readError) { fail(request, response, 404); return; }
      // Cached for a day: once loaded, the page starts engines (the console's
      // bench, more threads) without the server.
      response.writeHead(200, { ...ISOLATION, 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Content-Length': data.length, 'Cache-Control': 'max-age=86400' });
      response.end(request.method === 'HEAD' ? undefined : data);
    });
  });
});
// A request that is not HTTP at all: answered and closed, with the headers.
server.on('clientError', (error, socket) => {
  if (!socket.writable) { socket.destroy(); return; }
  const headers = Object.entries(ISOLATION).map(([k, v]) => `${k}: ${v}\r\n`).join('');
  socket.end(`HTTP/1.1 400 Bad Request\r\n${headers}Content-Length: 0\r\nConnection: close\r\n\r\n`);
});
server.on('error', (error) => {
  console.error(`serve.js: cannot serve at ${host}:${port}: ${error.message}`);
  process.exit(1);
});
server.listen(port, host, () => {
  const address = server.address();
  console.log(`serving ${root} at http://${host}:${address.port}/` + (isolation ? '' : ' (not isolated)'));
});
