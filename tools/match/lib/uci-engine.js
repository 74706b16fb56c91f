// One UCI engine process: start, line-based conversation, timeouts, faults.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export class EngineFault extends Error {
  constructor(kind, message) {
    super(message);
    this.kind = kind; // 'crash' | 'hang' | 'protocol'
  }
}

// The options an engine lists after "uci": {Name: {type, default, min, max}}
// (names may hold spaces; min and max are numbers for spin options).
export function parseOptions(lines) {
  const out = {};
  for (const l of lines) {
    const m = /^option name (.+?) type (\S+)(.*)$/.exec(l);
    if (!m) continue;
    const o = { type: m[2] };
    const def = / default (\S*)/.exec(m[3]);
    if (def) o.default = def[1];
    for (const k of ['min', 'max']) {
      const v = new RegExp(` ${k} (-?\\d+)`).exec(m[3]);
      if (v) o[k] = Number(v[1]);
    }
    out[m[1]] = o;
  }
  return out;
}

// Process groups where there are any; elsewhere only the engine itself
// can be killed.
const GROUPS = process.platform !== 'win32';

// Kills the engine's process group: the engine and every process it
// started that did not leave the group.
function killGroup(proc) {
  if (GROUPS && proc.pid) {
    try { process.kill(-proc.pid, 'SIGKILL'); return; } catch { /* no process left in it */ }
  }
  proc.kill('SIGKILL');
}

export class UciEngine {
  // spec: { name, cmd, args: [], options: {Name: value}, cwd, env }
  constructor(spec) {
    this.spec = spec;
    this.name = spec.name;
    this.proc = null;
    this.lines = [];
    this.waiter = null;
    this.alive = false;
    this.exitInfo = null;
    this.stderrTail = '';
    this.idName = null;
  }

  async start({ startTimeoutMs = 10000 } = {}) {
    this.lines = [];
    this.exitInfo = null;
    const proc = spawn(this.spec.cmd, this.spec.args || [], {
      cwd: this.spec.cwd,
      env: { ...process.env, ...(this.spec.env || {}) },
      stdio: ['pipe', 'pipe', 'pipe'],
      // Its own process group, so that a kill ends whatever it started too
      // (an engine run by a wrapper script, helper processes).
      detached: GROUPS,
    });
    this.proc = proc;
    this.alive = true;
    // A killed predecessor's exit arrives late; only this process counts.
    proc.on('error', (err) => { if (proc === this.proc) this._onExit(null, null, err); });
    proc.on('exit', (code, signal) => {
      killGroup(proc); // what it started and left behind
      if (proc === this.proc) this._onExit(code, signal, null);
    });
    proc.stdin.on('error', () => {}); // a dead engine's pipe; reported by exit
    proc.stderr.on('data', (d) => {
      this.stderrTail = (this.stderrTail + d.toString()).slice(-2000);
    });
    createInterface({ input: proc.stdout }).on('line', (line) => { if (proc === this.proc) this._onLine(line); });

    this.send('uci');
    const lines = await this.waitFor((l) => l === 'uciok', startTimeoutMs, 'uciok');
    const id = lines.find((l) => l.startsWith('id name '));
    this.idName = id ? id.slice(8) : this.name;
    this.uciOptions = parseOptions(lines);
    for (const [k, v] of Object.entries(this.spec.options || {})) {
      this.send(`setoption name ${k} value ${v}`);
    }
    await this.isReady(Math.max(startTimeoutMs, 30000));
  }

  // Sets options ({Name: value}) between games and waits for the engine.
  async setOptions(options, timeoutMs = 30000) {
    for (const [k, v] of Object.entries(options)) this.send(`setoption name ${k} value ${v}`);
    await this.isReady(timeoutMs);
  }

  _onLine(line) {
    line = line.replace(/\r$/, '');
    this.lines.push(line);
    if (this.waiter && this.waiter.pred(line)) {
      const w = this.waiter;
      this.waiter = null;
      clearTimeout(w.timer);
      const got = this.lines;
      this.lines = [];
      w.resolve(got);
    }
  }

  _onExit(code, signal, err) {
    if (!this.alive) return;
    this.alive = false;
    this.exitInfo = err ? `failed to start: ${err.message}` : `exited (code ${code}, signal ${signal})`;
    if (this.waiter) {
      const w = this.waiter;
      this.waiter = null;
      clearTimeout(w.timer);
      w.reject(new EngineFault('crash', `${this.name} ${this.exitInfo}`));
    }
  }

  send(text) {
    if (this.alive && this.proc.stdin.writable) this.proc.stdin.write(text + '\n');
  }

  // Resolves with every line received up to and including the first one
  // that satisfies pred; rejects on exit or after timeoutMs ('hang').
  waitFor(pred, timeoutMs, what) {
    return new Promise((resolve, reject) => {
      if (!this.alive) {
        reject(new EngineFault('crash', `${this.name} ${this.exitInfo || 'is not running'}`));
        return;
      }
      const idx = this.lines.findIndex(pred);
      if (idx >= 0) {
        const got = this.lines.slice(0, idx + 1);
        this.lines = this.lines.slice(idx + 1);
        resolve(got);
        return;
      }
      const timer = setTimeout(() => {
        this.waiter = null;
        reject(new EngineFault('hang', `${this.name} sent no ${what} within ${timeoutMs} ms`));
      }, timeoutMs);
      this.waiter = { pred, resolve, reject, timer };
    });
  }

  async isReady(timeoutMs = 10000) {
    this.send('isready');
    await this.waitFor((l) => l === 'readyok', timeoutMs, 'readyok');
  }

  async newGame() {
    this.send('ucinewgame');
    await this.isReady(30000);
  }

  // Kills the process; whoever waits for a line gets a crash at once.
  kill() {
    if (this.proc && this.alive) {
      this.alive = false;
      this.exitInfo = 'killed';
      killGroup(this.proc);
      if (this.waiter) {
        const w = this.waiter;
        this.waiter = null;
        clearTimeout(w.timer);
        w.reject(new EngineFault('crash', `${this.name} killed`));
      }
    }
  }

  // Asks the engine to quit and kills it after graceMs.
  async quit(graceMs = 2000) {
    if (!this.alive) return;
    this.send('quit');
    await new Promise((resolve) => {
      const t = setTimeout(() => { this.kill(); resolve(); }, graceMs);
      this.proc.once('exit', () => { clearTimeout(t); resolve(); });
    });
    this.alive = false;
  }
}
