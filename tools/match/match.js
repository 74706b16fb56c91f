#!/usr/bin/env node
// Plays a match between two UCI engines: runner-kept clocks, openings played
// twice with colours swapped, concurrency, PGN out, and a summary with W/D/L,
// Elo and its 95% interval and every fault seen.
//
//   node tools/match/match.js \
//     --engine name=net cmd=build/veltrane-pext option.UseNetwork=true option.Hash=64 \
//     --engine name=hce cmd=build/veltrane-pext option.Hash=64 \
//     --games 400 --concurrency 6 --tc 10+0.1 --openings tools/match/openings.epd \
//     --pgn /work/runs/m.pgn --json /work/runs/m.json
import { readFileSync, appendFileSync, writeFileSync, renameSync } from 'node:fs';
import { resolve } from 'node:path';
import { Table } from './lib/table.js';
import { Sprt, sprtSummary } from './lib/sprt.js';
import { FAULT_ENDINGS, timeControlTag, scoreOf } from './lib/game.js';
import { eloTrinomial, eloPentanomial, formatElo } from './lib/stats.js';

const USAGE = `usage: match.js --engine cmd=PATH [name=N] [arg=A]... [option.NAME=VALUE]...
                --engine ... (second engine, same keys)
                [--games N (default 2, rounded up to even; with --sprt the most, default 100000)]
                [--pairs FIRST-LAST: play only these game pairs (numbered from 1, pair p
                  being games 2p-1 and 2p), each with the opening it has in the whole
                  match; the JSON lists each pair's points (a batch of a larger match)]
                [--sprt [elo0=0] [elo1=5] [alpha=0.05] [beta=0.05] [model=logistic|normalized]:
                  stop once the game pairs accept H0 (elo0) or H1 (elo1)]
                [--concurrency N (1)]
                [--tc BASE+INC in seconds (10+0.1)] [--nodes N (go nodes N instead of clocks)]
                [--margin MS (100): time over the clock tolerated for process overhead]
                [--hang MS (5000): wait after a lost clock or stop before the engine counts as hung]
                [--openings FILE: FEN/EPD lines, each played twice with colours swapped]
                [--shuffle SEED: play the openings in a seeded random order]
                [--maxplies N: draw after N plies (0: no limit)]
                [--pgn FILE] [--json FILE] [--quiet]
                [--resume: keep the whole games of --pgn FILE, written by the same match
                  before it was stopped, and play only the others]`;

// A run refused before any game, for a reason the user can mend (the
// message says which): printed without a stack, exit status 2.
export class RunError extends Error {}

function die(msg) {
  console.error(msg);
  console.error(USAGE);
  process.exit(2);
}

// Reads the key=value words after argv[i] ("--engine") into an engine
// spec; returns [spec, index of its last word]. index numbers the default
// name.
export function parseEngine(argv, i, index = 1, fail = die) {
  const spec = { name: null, cmd: null, args: [], options: {} };
  while (i + 1 < argv.length && !argv[i + 1].startsWith('--')) {
    const kv = argv[++i];
    const eq = kv.indexOf('=');
    if (eq < 0) fail(`engine setting "${kv}" is not key=value`);
    const k = kv.slice(0, eq), v = kv.slice(eq + 1);
    if (k === 'cmd') spec.cmd = v;
    else if (k === 'name') spec.name = v;
    else if (k === 'arg') spec.args.push(v);
    else if (k === 'cwd') spec.cwd = v;
    else if (k.startsWith('option.')) spec.options[k.slice(7)] = v;
    else fail(`unknown engine setting "${k}"`);
  }
  if (!spec.cmd) fail('--engine needs cmd=PATH');
  if (!spec.name) spec.name = `${spec.cmd.split('/').pop()}-${index}`;
  return [spec, i];
}

export function parseArgs(argv) {
  const cfg = { engines: [], games: 2, concurrency: 1, tc: '10+0.1', margin: 100, hang: 5000,
    openings: null, shuffle: null, maxplies: 0, pgn: null, json: null, quiet: false, nodes: 0, sprt: null,
    resume: false, pairs: null };
  let gamesGiven = false;
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => { if (i + 1 >= argv.length) die(`${a} needs a value`); return argv[++i]; };
    if (a === '--engine') {
      const [spec, last] = parseEngine(argv, i, cfg.engines.length + 1);
      i = last;
      cfg.engines.push(spec);
    } else if (a === '--sprt') {
      cfg.sprt = { elo0: 0, elo1: 5, alpha: 0.05, beta: 0.05, model: 'logistic' };
      while (i + 1 < argv.length && !argv[i + 1].startsWith('--')) {
        const kv = argv[++i];
        const eq = kv.indexOf('=');
        const k = kv.slice(0, eq), v = kv.slice(eq + 1);
        if (k === 'model') {
          if (v !== 'logistic' && v !== 'normalized') die(`--sprt model must be logistic or normalized`);
          cfg.sprt.model = v;
        } else if (['elo0', 'elo1', 'alpha', 'beta'].includes(k) && v !== '' && Number.isFinite(Number(v))) {
          cfg.sprt[k] = Number(v);
        } else die(`--sprt setting "${kv}" is not elo0=, elo1=, alpha=, beta= or model=`);
      }
      const t = cfg.sprt;
      if (!(t.elo1 > t.elo0)) die('--sprt needs elo1 > elo0');
      if (!(t.alpha > 0 && t.alpha < 0.5 && t.beta > 0 && t.beta < 0.5)) die('--sprt needs 0 < alpha, beta < 0.5');
    } else if (a === '--games') { cfg.games = parseInt(next(), 10); gamesGiven = true; }
    else if (a === '--concurrency') cfg.concurrency = parseInt(next(), 10);
    else if (a === '--tc') cfg.tc = next();
    else if (a === '--nodes') cfg.nodes = parseInt(next(), 10);
    else if (a === '--margin') cfg.margin = parseInt(next(), 10);
    else if (a === '--hang') cfg.hang = parseInt(next(), 10);
    else if (a === '--openings') cfg.openings = next();
    else if (a === '--shuffle') cfg.shuffle = parseInt(next(), 10);
    else if (a === '--maxplies') cfg.maxplies = parseInt(next(), 10);
    else if (a === '--pgn') cfg.pgn = next();
    else if (a === '--json') cfg.json = next();
    else if (a === '--quiet') cfg.quiet = true;
    else if (a === '--resume') cfg.resume = true;
    else if (a === '--pairs') {
      const v = next();
      const m = /^(\d+)-(\d+)$/.exec(v);
      if (!m || Number(m[1]) < 1 || Number(m[2]) < Number(m[1]) || !Number.isSafeInteger(2 * Number(m[2]))) {
        die(`--pairs "${v}" is not FIRST-LAST, two pair numbers with 1 <= FIRST <= LAST`);
      }
      cfg.pairs = { first: Number(m[1]), last: Number(m[2]) };
    }
    else if (a === '--help' || a === '-h') { console.log(USAGE); process.exit(0); }
    else die(`unknown argument "${a}"`);
  }
  if (cfg.engines.length !== 2) die('exactly two --engine groups are needed');
  if (cfg.engines[0].name === cfg.engines[1].name) cfg.engines[1].name += '-b';
  if (cfg.pairs && gamesGiven) die('--pairs and --games both say which games to play: give one');
  if (cfg.sprt && !gamesGiven) cfg.games = 100000;
  if (cfg.pairs) cfg.games = 2 * cfg.pairs.last;
  for (const k of ['games', 'concurrency', 'margin', 'hang']) {
    if (!Number.isInteger(cfg[k]) || cfg[k] < (k === 'margin' ? 0 : 1)) die(`--${k} must be a positive integer`);
  }
  // A word that is no number must not turn a fixed-node match into one on
  // clocks, or lift the ply limit.
  for (const k of ['nodes', 'maxplies']) {
    if (!Number.isInteger(cfg[k]) || cfg[k] < 0) die(`--${k} must be a whole number, 0 or more`);
  }
  if (cfg.shuffle != null && !Number.isInteger(cfg.shuffle)) die('--shuffle must be a whole number');
  if (cfg.resume && !cfg.pgn) die('--resume needs --pgn FILE, the games to keep');
  cfg.games += cfg.games % 2;
  // Games firstGame .. games - 1 (from 0) are this run's.
  cfg.firstGame = cfg.pairs ? 2 * (cfg.pairs.first - 1) : 0;
  const m = /^(\d+(?:\.\d+)?)(?:\+(\d+(?:\.\d+)?))?$/.exec(cfg.tc);
  if (!m) die(`--tc "${cfg.tc}" is not BASE+INC in seconds`);
  cfg.baseMs = Math.round(parseFloat(m[1]) * 1000);
  cfg.incMs = Math.round(parseFloat(m[2] || '0') * 1000);
  return cfg;
}

// FEN or EPD lines (EPD: four fields, operations after them are dropped);
// blank lines and lines starting with '#' are skipped.
export function readOpenings(file) {
  const out = [];
  for (const raw of readFileSync(file, 'utf8').split('\n')) {
    const line = raw.trim();
    if (!line || line.startsWith('#')) continue;
    const f = line.split(/\s+/);
    if (f.length < 4) continue;
    const counters = f.length >= 6 && /^\d+$/.test(f[4]) && /^\d+$/.test(f[5]) ? [f[4], f[5]] : ['0', '1'];
    out.push([f[0], f[1], f[2], f[3], ...counters].join(' '));
  }
  return out;
}

export function seededOrder(n, seed) {
  const order = [...Array(n).keys()];
  let s = (seed >>> 0) || 1;
  const rnd = () => { s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0; return s / 4294967296; };
  for (let i = n - 1; i > 0; i--) {
    const j = Math.floor(rnd() * (i + 1));
    [order[i], order[j]] = [order[j], order[i]];
  }
  return order;
}

const RESULTS = ['1-0', '0-1', '1/2-1/2'];

// The games of a PGN file written by this runner, in file order: { round,
// tags, result, plies, text } for each game that is whole (its tags, moves
// and result, as written once it ended). broken is 1 when the file ends in
// a game cut off while it was written (the runner killed mid-write): the
// start of a game's text, without its result. foreign lists the others,
// which this runner did not write: { game (its place in the file), reason }.
export function readPgnGames(text) {
  const games = [], foreign = [];
  let broken = 0;
  // Each game's tags are followed by a blank line and its moves, and games
  // are apart by a blank line; a new one starts at a blank line and '['.
  const chunks = text.split(/\n\s*\n(?=\[)/).map((c) => c.trim()).filter(Boolean);
  chunks.forEach((body, n) => {
    const tags = {};
    for (const m of body.matchAll(/^\[(\w+) "((?:[^"\\]|\\.)*)"\]$/gm)) tags[m[1]] = m[2];
    const moves = body.replace(/^\[.*\]$/gm, '').trim();
    const round = /^\d+$/.test(tags.Round || '') ? Number(tags.Round) : 0;
    const missing = ['Event', 'Round', 'White', 'Black', 'Result', 'Termination'].filter((t) => !tags[t]);
    if (body.startsWith('[Event "') && round && RESULTS.includes(tags.Result) && moves.endsWith(tags.Result)
        && !missing.length) {
      // Move numbers are "5." or "5...", or "5. ..." before a first move by Black.
      const sans = moves.replace(/\{[^}]*\}/g, ' ').replace(/\d+\.+/g, ' ').split(/\s+/)
        .filter((t) => t && !/^\.+$/.test(t) && !RESULTS.includes(t));
      games.push({ round, tags, result: tags.Result, plies: sans.length, text: body });
      return;
    }
    // A game that ends (in a result, or "*") is whole: not one of this
    // runner's when it failed the test above.
    const ended = /(^|\s)(1-0|0-1|1\/2-1\/2|\*)$/.test(body);
    const start = '[Event "';
    if (n === chunks.length - 1 && !ended && (body.startsWith(start) || start.startsWith(body))) { broken = 1; return; }
    foreign.push({ game: n + 1, reason: !body.startsWith(start) ? 'does not start with an Event tag'
      : missing.length ? `has no ${missing.join(', ')} tag${missing.length > 1 ? 's' : ''}`
        : !round ? `has Round "${tags.Round}"` : !RESULTS.includes(tags.Result) ? `has Result "${tags.Result}"`
          : 'does not end in its result' });
  });
  return { games, broken, foreign };
}

// The fault that ended a game, read back from its termination.
function faultOfTermination(termination, game, names) {
  for (const [kind, ending] of Object.entries(FAULT_ENDINGS)) {
    if (!termination.endsWith(ending)) continue;
    const engine = termination.slice(0, -ending.length);
    if (names.includes(engine)) return { game, engine, kind, detail: 'in the games kept by --resume' };
  }
  return null;
}

// The games of cfg.pgn that this match would have played as they are:
// game g (Round g + 1) within --games, each once, with its opening, its
// colours and the time control. Anything else is an error naming the
// game, since resuming another match's file would mix two matches.
function gamesToKeep(cfg, openings, order, START, tc) {
  let text;
  try { text = readFileSync(cfg.pgn, 'utf8'); } catch (err) {
    if (err.code === 'ENOENT') return { kept: [], broken: 0 };
    throw new RunError(`--resume: cannot read ${cfg.pgn}: ${err.message}`);
  }
  const { games, broken, foreign } = readPgnGames(text);
  if (foreign.length) {
    throw new RunError(`--resume: game ${foreign[0].game} of ${cfg.pgn} ${foreign[0].reason}` +
      (foreign.length > 1 ? ` (and ${foreign.length - 1} more games are not this runner's)` : '') +
      ': not a run of this match, left as it is');
  }
  const [A, B] = cfg.engines;
  const seen = new Set();
  for (const game of games) {
    const g = game.round - 1;
    const where = `--resume: game ${game.round} of ${cfg.pgn}`;
    if (cfg.pairs && (g < cfg.firstGame || g >= cfg.games)) {
      throw new RunError(`${where} is outside --pairs ${cfg.pairs.first}-${cfg.pairs.last}`);
    }
    if (g >= cfg.games) throw new RunError(`${where} is beyond --games ${cfg.games}`);
    if (seen.has(g)) throw new RunError(`${where} is in the file twice`);
    seen.add(g);
    const fen = openings[order[Math.floor(g / 2) % openings.length]];
    const [white, black] = g % 2 === 0 ? [A.name, B.name] : [B.name, A.name];
    const want = { White: white, Black: black, FEN: fen === START ? undefined : fen, TimeControl: timeControlTag(tc) };
    for (const [tag, value] of Object.entries(want)) {
      if (game.tags[tag] !== value) {
        throw new RunError(`${where} has ${tag} ${game.tags[tag] === undefined ? '(none)' : `"${game.tags[tag]}"`} ` +
          `where this match plays ${value === undefined ? '(none)' : `"${value}"`}: not a run of the same match`);
      }
    }
  }
  return { kept: games, broken };
}

function pgnHasText(file) {
  try { return readFileSync(file, 'utf8').trim() !== ''; } catch (err) {
    if (err.code === 'ENOENT') return false;
    throw new RunError(`cannot read --pgn ${file}: ${err.message}`);
  }
}

// The wait for engines to answer stop and quit when a match is stopped.
export const STOP_GRACE_MS = 1000;

// The exit status of a run stopped by a signal: that of a process the
// signal ended.
export const SIGNAL_STATUS = { SIGINT: 130, SIGTERM: 143 };

// control: filled in at once with stop(reason), which ends the match early
// (no game starts, the games under way are dropped: not counted, not
// written), and kill(), which kills every engine at once.
export async function runMatch(cfg, log = console.log, control = {}) {
  const START = 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1';
  const openings = cfg.openings ? readOpenings(cfg.openings) : [START];
  if (!openings.length) throw new Error(`no openings in ${cfg.openings}`);
  const order = cfg.shuffle != null ? seededOrder(openings.length, cfg.shuffle) : [...openings.keys()];
  const tc = { baseMs: cfg.baseMs, incMs: cfg.incMs, marginMs: cfg.margin, hangMs: cfg.hang,
    maxPlies: cfg.maxplies, nodes: cfg.nodes };
  const [A, B] = cfg.engines;
  // A new match writes only a new or empty file: the games of another
  // are not lost to a command line repeated without --resume.
  if (cfg.pgn && !cfg.resume && pgnHasText(cfg.pgn)) {
    throw new RunError(`${cfg.pgn} already holds games: --resume continues that match, or name another --pgn`);
  }
  const { kept, broken } = cfg.resume ? gamesToKeep(cfg, openings, order, START, tc) : { kept: [], broken: 0 };
  // A file with games is written again with the kept ones only (through a
  // new file, so that a failure leaves the old one), dropping a game cut off
  // mid-write; an empty one stays so, a missing one is made.
  if (cfg.pgn && (kept.length || broken)) {
    writeFileSync(`${cfg.pgn}.part`, kept.map((k) => k.text + '\n\n').join(''));
    renameSync(`${cfg.pgn}.part`, cfg.pgn);
  } else if (cfg.pgn) writeFileSync(cfg.pgn, '');
  const sprt = cfg.sprt ? new Sprt(cfg.sprt) : null;

  const tally = { w: 0, d: 0, l: 0, pairs: [0, 0, 0, 0, 0], pairPoints: new Map(), pairResults: [], faults: [],
    terminations: {}, plies: 0, games: 0 };
  // count(g, aScore, plies, termination): a finished game into the tally;
  // returns the pair's points once both of its games are in, else null.
  const count = (g, aScore, plies, termination) => {
    if (aScore === 1) tally.w++; else if (aScore === 0) tally.l++; else tally.d++;
    tally.games++;
    tally.plies += plies;
    tally.terminations[termination] = (tally.terminations[termination] || 0) + 1;
    const pair = Math.floor(g / 2);
    const prev = tally.pairPoints.get(pair);
    if (prev === undefined) { tally.pairPoints.set(pair, aScore); return null; }
    tally.pairs[Math.round((prev + aScore) * 2)]++;
    tally.pairPoints.delete(pair);
    tally.pairResults.push([pair + 1, prev + aScore]);
    return prev + aScore;
  };
  // The kept games count in game order, so that the test sees their pairs
  // in the order of the openings.
  const keptGames = new Set();
  for (const k of [...kept].sort((x, y) => x.round - y.round)) {
    const g = k.round - 1;
    keptGames.add(g);
    const points = count(g, scoreOf(k.result, g % 2 === 0), k.plies, k.tags.Termination);
    if (points !== null && sprt && !sprt.verdict) sprt.add(points);
    const fault = faultOfTermination(k.tags.Termination, k.round, [A.name, B.name]);
    if (fault) tally.faults.push(fault);
  }
  if (cfg.resume) {
    log(`resumed: ${kept.length} games kept from ${cfg.pgn}` + (broken ? `, ${broken} cut off and dropped` : '') +
      `; ${cfg.games - (cfg.firstGame || 0) - kept.length} left to play` + (sprt ? ` | ${sprt.describe()}${sprt.verdict ? ` ${sprt.verdict} accepted` : ''}` : ''));
  }
  const firstGame = cfg.firstGame || 0;
  const todo = [...Array(cfg.games - firstGame).keys()].map((k) => firstGame + k)
    .filter((g) => !keptGames.has(g));
  let nextGame = 0;
  const startTime = Date.now();
  const tables = [];
  let stopped = null, finished = false;
  control.stop = (reason) => {
    if (stopped || finished) return;
    stopped = reason;
    log(`stopping (${reason}): no new games, the games under way are dropped`);
    for (const t of tables) t.stop(STOP_GRACE_MS);
  };
  control.kill = () => { for (const t of tables) t.stop(0); };

  // Once the SPRT decides, no game starts; the games already running are
  // played out and counted, but the verdict stays the one of the crossing.
  const worker = async () => {
    const table = new Table(A, B);
    tables.push(table);
    try {
      while (nextGame < todo.length && !(sprt && sprt.verdict) && !stopped) {
        const g = todo[nextGame++];
        const pair = Math.floor(g / 2);
        const fen = openings[order[pair % openings.length]];
        let played;
        try {
          played = await table.play(fen, g % 2 === 0, tc, g + 1);
        } catch (err) {
          if (stopped) break;
          if (err.fault) tally.faults.push(err.fault);
          throw err;
        }
        if (stopped) break; // ended by the stop, or finished after it: dropped
        const { aScore, res } = played;
        tally.faults.push(...played.faults);
        const points = count(g, aScore, res.plies, res.termination);
        if (points !== null && sprt && !sprt.verdict) sprt.add(points);
        if (cfg.pgn) appendFileSync(cfg.pgn, res.pgn + '\n\n');
        if (!cfg.quiet) {
          const r = eloTrinomial(tally.w, tally.d, tally.l);
          log(`game ${g + 1}/${cfg.games} ${played.white}-${played.black} ${res.result} (${res.termination}) | ` +
            `${A.name} vs ${B.name}: +${tally.w} =${tally.d} -${tally.l} elo ${formatElo(r)}` +
            (sprt ? ` | ${sprt.describe()}${sprt.verdict ? ` ${sprt.verdict} accepted` : ''}` : '') +
            (tally.faults.length ? ` faults ${tally.faults.length}` : ''));
        }
      }
    } finally {
      await table.close();
    }
  };

  const workers = [];
  for (let i = 0; i < Math.min(cfg.concurrency, todo.length); i++) workers.push(worker());
  const settled = await Promise.allSettled(workers);
  finished = true;
  const errors = settled.filter((s) => s.status === 'rejected').map((s) => s.reason.message);

  const tri = eloTrinomial(tally.w, tally.d, tally.l);
  const pairsDone = tally.pairs.reduce((a, b) => a + b, 0);
  const penta = pairsDone ? eloPentanomial(tally.pairs) : null;
  const faultCounts = {};
  for (const f of tally.faults) faultCounts[f.kind] = (faultCounts[f.kind] || 0) + 1;
  const summary = {
    engines: [A.name, B.name], tc: cfg.nodes ? `nodes ${cfg.nodes}` : cfg.tc, games: tally.games,
    maxGames: cfg.games - firstGame,
    pairRange: cfg.pairs ? [cfg.pairs.first, cfg.pairs.last] : null,
    wins: tally.w, draws: tally.d, losses: tally.l,
    score: tri ? tri.score : null,
    elo: tri ? { value: tri.elo, low95: tri.low, high95: tri.high } : null,
    eloPairs: penta ? { value: penta.elo, low95: penta.low, high95: penta.high, pairs: tally.pairs } : null,
    sprt: sprtSummary(sprt),
    faults: faultCounts, faultList: tally.faults, terminations: tally.terminations,
    averagePlies: tally.games ? tally.plies / tally.games : 0,
    seconds: (Date.now() - startTime) / 1000, errors, stopped, resumed: kept.length,
    // [pair number from 1, the first engine's points] of each whole pair, in pair order.
    pairResults: tally.pairResults.sort((x, y) => x[0] - y[0]),
  };
  return summary;
}

export function printSummary(s, log = console.log) {
  const [a, b] = s.engines;
  log(`\n${a} vs ${b}, ${s.games} games at ${s.tc}`);
  log(`  ${a}: +${s.wins} =${s.draws} -${s.losses}  score ${s.score == null ? 'n/a' : (100 * s.score).toFixed(1) + '%'}`);
  if (s.elo) log(`  Elo (per game, 95%):  ${formatElo({ elo: s.elo.value, low: s.elo.low95, high: s.elo.high95 })}`);
  if (s.eloPairs) log(`  Elo (per pair, 95%):  ${formatElo({ elo: s.eloPairs.value, low: s.eloPairs.low95, high: s.eloPairs.high95 })}  pairs 0,½,1,1½,2 points: ${s.eloPairs.pairs.join(' ')}`);
  if (s.sprt) {
    const t = s.sprt;
    const n = t.pairs.reduce((a, b) => a + b, 0);
    log(`  SPRT elo0 ${t.elo0} elo1 ${t.elo1} alpha ${t.alpha} beta ${t.beta} (${t.model} Elo): ` +
      `LLR ${t.llr.toFixed(2)} [${t.lower.toFixed(2)}, ${t.upper.toFixed(2)}] after ${n} pairs (${t.pairs.join(' ')}): ` +
      (t.verdict !== 'inconclusive' ? `${t.verdict} accepted`
        : s.games >= s.maxGames ? 'inconclusive, game limit reached'
          : s.stopped ? 'inconclusive, stopped before either bound was crossed' : 'inconclusive'));
  }
  if (s.stopped) log(`  stopped by ${s.stopped} after ${s.games} of ${s.maxGames} games; the games under way are not counted`);
  log(`  terminations: ${Object.entries(s.terminations).map(([k, v]) => `${k} ${v}`).join(', ')}`);
  log(`  average length ${s.averagePlies.toFixed(1)} plies, ${s.seconds.toFixed(0)} s`);
  const kinds = ['time', 'illegal', 'crash', 'hang', 'protocol'];
  log(`  faults: ${kinds.map((k) => `${k} ${s.faults[k] || 0}`).join(', ')}`);
  for (const f of s.faultList) log(`    game ${f.game}: ${f.engine} ${f.kind}: ${f.detail}`);
  for (const e of s.errors) log(`  worker stopped: ${e}`);
}

const isMain = process.argv[1] && resolve(process.argv[1]) === resolve(new URL(import.meta.url).pathname);
if (isMain) {
  const cfg = parseArgs(process.argv.slice(2));
  // The first SIGINT or SIGTERM stops the match and prints the summary of
  // the games finished; a second one kills the engines and exits at once.
  // The status is that of a process ended by the signal.
  const control = {};
  let signalled = null;
  const onSignal = (sig) => {
    if (signalled) {
      control.kill();
      console.error(`${sig} again: engines killed, no summary`);
      process.exit(SIGNAL_STATUS[sig]);
    }
    signalled = sig;
    control.stop(sig);
  };
  process.on('SIGINT', onSignal);
  process.on('SIGTERM', onSignal);
  runMatch(cfg, console.log, control).then((s) => {
    printSummary(s);
    // Through a new file: a reader never sees half a summary.
    if (cfg.json) {
      writeFileSync(`${cfg.json}.part`, JSON.stringify(s, null, 2) + '\n');
      renameSync(`${cfg.json}.part`, cfg.json);
    }
    process.exit(s.stopped ? SIGNAL_STATUS[s.stopped] : s.errors.length ? 1 : 0);
  }, (err) => {
    console.error(err instanceof RunError ? err.message : err);
    process.exit(err instanceof RunError ? 2 : 1);
  });
}
