// A table: two engine processes kept between games, started again after a
// fault, and one game at a time between them.
import { UciEngine } from './uci-engine.js';
import { playGame, scoreOf } from './game.js';

export class Table {
  constructor(specA, specB) {
    this.engines = [new UciEngine({ ...specA }), new UciEngine({ ...specB })];
    this.started = [false, false];
    this.stopped = false;
  }

  // Ends the game under way for good: the engines are told to stop and
  // quit, and killed after graceMs; play() starts no engine after this.
  // Resolves once both processes are gone.
  stop(graceMs) {
    this.stopped = true;
    for (const e of this.engines) e.send('stop');
    return Promise.all(this.engines.map((e) => (graceMs > 0 ? e.quit(graceMs) : e.kill())));
  }

  // Plays one game from fen, A with White when aWhite. options: per engine
  // {Name: value} set before the game (for example tuned values). Returns
  // { aScore, res, faults } with faults already numbered by game; throws
  // when an engine cannot be started (the fault is in err.fault).
  async play(fen, aWhite, tc, game, options = [null, null]) {
    for (let k = 0; k < 2; k++) {
      const e = this.engines[k];
      try {
        if (this.stopped) throw new Error('the table was stopped');
        if (!this.started[k] || !e.alive) {
          await e.start();
          this.started[k] = true;
        }
        if (options[k]) await e.setOptions(options[k]);
      } catch (err) {
        e.kill();
        err.fault = { game, engine: e.name, kind: err.kind || 'crash', detail: `start: ${err.message}` };
        throw err;
      }
    }
    const seat = aWhite ? [this.engines[0], this.engines[1]] : [this.engines[1], this.engines[0]];
    const res = await playGame(seat, fen, tc, { Round: game });
    res.restart.forEach((r, side) => { if (r) seat[side].kill(); });
    const aScore = scoreOf(res.result, aWhite);
    return { aScore, res, faults: res.faults.map((f) => ({ game, ...f })), white: seat[0].name, black: seat[1].name };
  }

  async close() {
    await Promise.all(this.engines.map((e) => e.quit()));
  }
}
