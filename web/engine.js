// The engine as the page sees it: a UCI engine in a worker, chosen by what
// the browser offers. Threads need a SharedArrayBuffer, which only a
// cross-origin isolated page has; the vector code needs WebAssembly SIMD.

// A module holding one function that returns a v128 (i8x16.splat and
// i8x16.popcnt): valid only where WebAssembly SIMD is.
const SIMD_TEST = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0,
  10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11]);

export function browserFeatures() {
  const threads = self.crossOriginIsolated === true && typeof SharedArrayBuffer === 'function';
  let simd = false;
  try { simd = WebAssembly.validate(SIMD_TEST); } catch (e) { simd = false; }
  return { threads, simd, cores: navigator.hardwareConcurrency || 1 };
}

export const MODULES = ['veltrane.js', 'veltrane-plain.js', 'veltrane-single.js', 'veltrane-single-plain.js'];

// The module that fits the browser; a page address ending in
// ?module=veltrane-plain.js (one of MODULES) asks for that one instead,
// to compare them (a threaded one still needs cross-origin isolation).
export function moduleFor(features) {
  const asked = new URLSearchParams(self.location.search).get('module');
  if (MODULES.includes(asked)) return asked;
  return (features.threads ? 'veltrane' : 'veltrane-single') + (features.simd ? '' : '-plain') + '.js';
}

export class Engine {
  // script: the module's file; args: a command line (e.g. ['bench', '9']),
  // empty for the UCI loop.
  constructor(script, args = []) {
    this.script = script;
    this.listeners = [];
    this.exitListeners = [];
    this.worker = new Worker('engine-worker.js');
    this.worker.onmessage = (event) => {
      const m = event.data;
      if (m.type === 'line') for (const f of this.listeners) f(m.line, m.error === true);
      else if (m.type === 'exit') for (const f of this.exitListeners) f(m.status);
    };
    this.worker.postMessage({ type: 'start', script, arguments: args });
  }

  onLine(listener) { this.listeners.push(listener); }
  onExit(listener) { this.exitListeners.push(listener); }

  send(line) {
    this.worker.postMessage({ type: 'input', text: line + '\n' });
  }

  // Resolves with the first line for which test(line) holds.
  waitFor(test) {
    return new Promise((resolve) => {
      const listener = (line) => {
        if (!test(line)) return;
        this.listeners.splice(this.listeners.indexOf(listener), 1);
        resolve(line);
      };
      this.listeners.push(listener);
    });
  }

  terminate() { this.worker.terminate(); }
}
