// The start of every engine module's script (linked in with --pre-js).
// Text for the protocol loop goes in through Module.veltraneInput(text or
// bytes) and Module.veltraneInputEnd(); the C side is input.cpp. Under
// Node the module is a program: its standard input is read here, the
// machine's folders are the module's, and the .wasm file beside the script
// is read from disk. Threads of the module (pthreads) skip all of this.
if (!Module['ENVIRONMENT_IS_PTHREAD']) (function () {
  var isNode = typeof process == 'object' && typeof process.versions == 'object' &&
               typeof process.versions.node == 'string';
  var pending = [];        // Uint8Arrays not yet handed over
  var ended = false;       // no more input will come
  var ready = false;       // the runtime can take input
  var waiter = null;       // the one-thread module's wait for input

  function bytesOf(text) {
    return typeof text == 'string' ? new TextEncoder().encode(text) : new Uint8Array(text);
  }

  // Threaded module: hand everything to the C queue at once.
  function deliver() {
    if (!ready || !Module['_webInput']) return;
    while (pending.length) {
      var bytes = pending.shift();
      var at = Module['_malloc'](bytes.length || 1);
      new Uint8Array(wasmMemory.buffer, at, bytes.length).set(bytes);
      Module['_webInput'](at, bytes.length);
      Module['_free'](at);
    }
    if (ended) Module['_webInputEnd']();
  }

  // One-thread module: the protocol loop asks for the next piece.
  function answer(request) {
    if (!pending.length && !ended) return false;
    if (!pending.length) { request.resolve(-1); return true; }
    var bytes = pending[0], n = Math.min(bytes.length, request.capacity);
    new Uint8Array(wasmMemory.buffer, request.buffer, n).set(bytes.subarray(0, n));
    if (n == bytes.length) pending.shift(); else pending[0] = bytes.subarray(n);
    request.resolve(n);
    return true;
  }
  Module['veltraneNextInput'] = function (buffer, capacity) {
    return new Promise(function (resolve) {
      var request = {buffer: buffer, capacity: capacity, resolve: resolve};
      if (!answer(request)) waiter = request;
    });
  };
  function wake() {
    if (waiter && answer(waiter)) waiter = null;
    deliver();
  }

  Module['veltraneInput'] = function (text) {
    var bytes = bytesOf(text);
    if (bytes.length) pending.push(bytes);
    wake();
  };
  Module['veltraneInputEnd'] = function () { ended = true; wake(); };

  var initialised = Module['onRuntimeInitialized'];
  Module['onRuntimeInitialized'] = function () {
    ready = true;
    deliver();
    if (initialised) initialised();
  };

  if (!isNode || !require('worker_threads').isMainThread) return;
  var fs = require('fs'), path = require('path');
  // This Node's fetch does not read files: the module is read here.
  Module['wasmBinary'] = fs.readFileSync(__filename.replace(/\.js$/, '.wasm'));
  // The machine's folders under their own names, and the current folder,
  // so that paths mean what they mean to a native program.
  Module['preRun'] = [].concat(Module['preRun'] || [], function () {
    // A link's target as the machine's own absolute path: every top folder
    // is mounted under its own name, so it means the same here. (The file
    // system's own answer is relative to the link's mount and points
    // nowhere when the target is under another top folder.)
    NODEFS.node_ops.readlink = function (node) {
      var where = NODEFS.realPath(node);
      try {
        return path.resolve(path.dirname(where), fs.readlinkSync(where));
      } catch (e) {
        if (!e.code) throw e;
        throw new FS.ErrnoError(NODEFS.convertNodeCode(e));
      }
    };
    fs.readdirSync('/').forEach(function (name) {
      if (name == 'dev' || name == 'proc' || name == 'sys') return;
      var where = '/' + name;
      try { if (!fs.statSync(where).isDirectory()) return; } catch (e) { return; }
      try { FS.mkdir(where); } catch (e) { /* exists already */ }
      try { FS.mount(NODEFS, {root: where}, where); } catch (e) { /* left out */ }
    });
    try { FS.chdir(process.cwd()); } catch (e) { /* stays at the root */ }
  });
  process.stdin.on('data', function (chunk) { Module['veltraneInput'](chunk); });
  process.stdin.on('end', function () { Module['veltraneInputEnd'](); });
})();
