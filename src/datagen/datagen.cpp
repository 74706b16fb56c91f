#include "datagen.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../board/bitboards.h"
#include "../board/move.h"
#include "../board/movegen.h"
#include "../nnue/current.h"
#include "../platform/platform.h"
#include "../search/search.h"
#include "../search/thread.h"
#include "../search/timeman.h"
#include "../search/tt.h"
#include "../tablebase/syzygy.h"
#include "games.h"

// ---------------------------------------------------------------------------
// Records

TrainingRecord makeTrainingRecord(const Board *board, int score, int result, int ply) {
    TrainingRecord r;
    memset(&r, 0, sizeof(r));
    r.occupied = boardOccupied(board);
    int n = 0;
    for (Bitboard b = r.occupied; b; b &= b - 1, n++) {
        const int piece = board->squares[getlsb(b)];
        const int code = pieceColour(piece) * 6 + pieceType(piece);
        r.pieces[n / 2] |= (uint8_t)(code << (4 * (n & 1)));
    }
    r.score = (int16_t)std::clamp(score, -32767, 32767);
    r.result = (uint8_t)result;
    r.sideToMove = (uint8_t)board->turn;
    r.ply = (uint16_t)std::min(ply, 65535);
    r.halfmove = (uint8_t)std::min(board->halfMoveCounter, 255);
    return r;
}

void encodeTrainingRecord(const TrainingRecord *r, uint8_t out[RECORD_BYTES]) {
    for (int i = 0; i < 8; i++) out[i] = (uint8_t)(r->occupied >> (8 * i));
    memcpy(out + 8, r->pieces, 16);
    const uint16_t score = (uint16_t)r->score;
    out[24] = (uint8_t)score;
    out[25] = (uint8_t)(score >> 8);
    out[26] = r->result;
    out[27] = r->sideToMove;
    out[28] = (uint8_t)r->ply;
    out[29] = (uint8_t)(r->ply >> 8);
    out[30] = r->halfmove;
    out[31] = 0;
}

int decodeTrainingRecord(const uint8_t in[RECORD_BYTES], TrainingRecord *r) {
    memset(r, 0, sizeof(*r));
    for (int i = 0; i < 8; i++) r->occupied |= (uint64_t)in[i] << (8 * i);
    memcpy(r->pieces, in + 8, 16);
    r->score = (int16_t)(uint16_t)(in[24] | (in[25] << 8));
    r->result = in[26];
    r->sideToMove = in[27];
    r->ply = (uint16_t)(in[28] | (in[29] << 8));
    r->halfmove = in[30];

    const int count = popcount(r->occupied);
    if (count > 32 || r->result > RESULT_WIN || r->sideToMove > BLACK) return 0;
    int kings[2] = {0, 0};
    for (int n = 0; n < count; n++) {
        const int code = (r->pieces[n / 2] >> (4 * (n & 1))) & 15;
        if (code >= 12) return 0;
        if (code % 6 == KING) kings[code / 6]++;
    }
    return kings[WHITE] == 1 && kings[BLACK] == 1;
}

void trainingRecordToFEN(const TrainingRecord *r, char *fen) {
    static const char Letters[] = "PNBRQKpnbrqk";
    char squares[64];
    memset(squares, 0, sizeof(squares));
    int n = 0;
    for (Bitboard b = r->occupied; b; b &= b - 1, n++) {
        const int code = (r->pieces[n / 2] >> (4 * (n & 1))) & 15;
        squares[getlsb(b)] = code < 12 ? Letters[code] : '?';
    }
    writeFEN(squares, r->sideToMove, "-", "-", r->halfmove, r->ply / 2 + 1, fen);
}

// ---------------------------------------------------------------------------
// Start positions

void chess960StartFEN(int number, char *fen) {
    // The number read as digits: the light-squared bishop's file (b, d, f,
    // h), the dark-squared one's (a, c, e, g), the queen among the six
    // squares left, the knights' pair among the five after it; rook, king
    // and rook fill the last three in that order.
    static const int KnightPairs[10][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                           {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
    char rank[9] = {};
    int n = std::clamp(number, 0, 959);
    rank[2 * (n % 4) + 1] = 'B';
    n /= 4;
    rank[2 * (n % 4)] = 'B';
    n /= 4;
    // The k-th file still empty.
    auto empty = [&](int k) {
        for (int f = 0; f < 8; f++)
            if (!rank[f] && k-- == 0) return f;
        return -1;
    };
    rank[empty(n % 6)] = 'Q';
    n /= 6;
    const int knight1 = empty(KnightPairs[n][0]), knight2 = empty(KnightPairs[n][1]);
    rank[knight1] = rank[knight2] = 'N';
    const int rook1 = empty(0), king = empty(1), rook2 = empty(2);
    rank[rook1] = rank[rook2] = 'R';
    rank[king] = 'K';

    char squares[64] = {};
    for (int f = 0; f < 8; f++) {
        squares[square(0, f)] = rank[f];
        squares[square(1, f)] = 'P';
        squares[square(6, f)] = 'p';
        squares[square(7, f)] = (char)(rank[f] - 'A' + 'a');
    }
    const char castling[5] = {(char)('A' + rook2), (char)('A' + rook1), (char)('a' + rook2), (char)('a' + rook1), 0};
    writeFEN(squares, WHITE, castling, "-", 0, 1, fen);
}

// ---------------------------------------------------------------------------
// Configuration

void defaultDatagenConfig(DatagenConfig *c) {
    memset(c, 0, sizeof(*c));
    c->threads = 1;
    c->nodes = 5000;
    c->seed = 1;
    c->hashMB = 8;
    c->openingMinPlies = 8;
    c->openingMaxPlies = 10;
    c->openingMaxScore = 400;
    c->openingNodes = 5000;
    c->progressSeconds = 5;
}

// Each opening costs a search; more than this would take years.
constexpr long long MaxOpenings = 1000000000;

static int readCount(const char *text, long long low, long long high, long long *out) {
    char *end = nullptr;
    const long long v = strtoll(text, &end, 10);
    if (!end || *end || end == text || v < low || v > high) return 0;
    *out = v;
    return 1;
}

namespace {

// A setting of the command line and the field it sets: a whole number from
// low to high for the int, count or seconds fields, any text for a text one.
// One of the four fields is set.
struct DatagenSetting {
    const char *name;
    long long low, high;
    int DatagenConfig::*asInt;
    uint64_t DatagenConfig::*asCount;
    double DatagenConfig::*asSeconds;
    const char *DatagenConfig::*asText;
};

constexpr DatagenSetting intSetting(const char *name, long long low, long long high, int DatagenConfig::*field) {
    return {name, low, high, field, nullptr, nullptr, nullptr};
}
constexpr DatagenSetting countSetting(const char *name, long long low, long long high, uint64_t DatagenConfig::*field) {
    return {name, low, high, nullptr, field, nullptr, nullptr};
}
constexpr DatagenSetting secondsSetting(const char *name, long long low, long long high, double DatagenConfig::*field) {
    return {name, low, high, nullptr, nullptr, field, nullptr};
}
constexpr DatagenSetting textSetting(const char *name, const char *DatagenConfig::*field) {
    return {name, 0, 0, nullptr, nullptr, nullptr, field};
}

constexpr long long Big = 1LL << 62;

constexpr DatagenSetting DatagenSettings[] = {
    intSetting("threads", 1, 1024, &DatagenConfig::threads),
    countSetting("nodes", 1, Big, &DatagenConfig::nodes),
    countSetting("games", 0, Big, &DatagenConfig::games),
    countSetting("positions", 0, Big, &DatagenConfig::positions),
    countSetting("seed", 0, Big, &DatagenConfig::seed),
    intSetting("hash", 2, 4096, &DatagenConfig::hashMB),
    intSetting("minplies", 0, 200, &DatagenConfig::openingMinPlies),
    intSetting("maxplies", 0, 200, &DatagenConfig::openingMaxPlies),
    intSetting("openingscore", 0, 30000, &DatagenConfig::openingMaxScore),
    countSetting("openingnodes", 1, Big, &DatagenConfig::openingNodes),
    intSetting("chess960", 0, 1000, &DatagenConfig::chess960PerMille),
    countSetting("openings", 1, MaxOpenings, &DatagenConfig::openingsOnly),
    secondsSetting("progress", 1, 86400, &DatagenConfig::progressSeconds),
    secondsSetting("seconds", 0, Big, &DatagenConfig::maxSeconds),
    textSetting("syzygy", &DatagenConfig::syzygyPath),
    textSetting("network", &DatagenConfig::network),
};

}  // namespace

int parseDatagenArguments(int argc, char **argv, DatagenConfig *c) {
    defaultDatagenConfig(c);
    if (argc < 1 || !argv[0][0]) {
        fprintf(stderr, "datagen: no output file\n");
        return 0;
    }
    // "datagen --help" must not start an endless run into a file of that name.
    if (argv[0][0] == '-') {
        fprintf(stderr, "datagen: output file \"%s\" looks like an option (write ./%s for such a file)\n", argv[0],
                argv[0]);
        return 0;
    }
    c->output = argv[0];
    for (int i = 1; i < argc; i += 2) {
        const char *key = argv[i];
        if (i + 1 >= argc) {
            fprintf(stderr, "datagen: %s needs a value\n", key);
            return 0;
        }
        const char *value = argv[i + 1];
        if (!strcmp(key, "format")) {
            if (!strcmp(value, "records"))
                c->format = DATAGEN_RECORDS;
            else if (!strcmp(value, "games"))
                c->format = DATAGEN_GAMES;
            else {
                fprintf(stderr, "datagen: format is records or games, not \"%s\"\n", value);
                return 0;
            }
            continue;
        }
        const DatagenSetting *s = std::find_if(std::begin(DatagenSettings), std::end(DatagenSettings),
                                               [&](const DatagenSetting &x) { return !strcmp(x.name, key); });
        if (s == std::end(DatagenSettings)) {
            fprintf(stderr, "datagen: unknown setting \"%s\"\n", key);
            return 0;
        }
        if (s->asText) {
            c->*s->asText = value;
            continue;
        }
        long long v = 0;
        if (!readCount(value, s->low, s->high, &v)) {
            fprintf(stderr, "datagen: %s wants a whole number from %lld to %lld, not \"%s\"\n", key, s->low, s->high,
                    value);
            return 0;
        }
        if (s->asInt)
            c->*s->asInt = (int)v;
        else if (s->asCount)
            c->*s->asCount = (uint64_t)v;
        else
            c->*s->asSeconds = (double)v;
    }
    if (c->openingMinPlies > c->openingMaxPlies) {
        fprintf(stderr, "datagen: minplies %d is above maxplies %d\n", c->openingMinPlies, c->openingMaxPlies);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Self-play

namespace {

// Adjudication: a score at least this far from 0 on this many plies in a row
// (the same side winning) ends the game...
constexpr int WinScore = 2000;
constexpr int WinPlies = 4;
// ... and so does a score within DrawScore of 0 on DrawPlies plies in a row,
// once DrawAfterPly plies are played. Longer games are drawn.
constexpr int DrawScore = 10;
constexpr int DrawPlies = 12;
constexpr int DrawAfterPly = 80;
constexpr int MaxGamePlies = 400;

volatile std::sig_atomic_t StopRequested = 0;
void onStopSignal(int) { StopRequested = 1; }

// splitmix64: every game's numbers come from the seed and the game's index
// alone, so a game is the same whichever thread plays it.
struct Random {
    uint64_t state;
    Random(uint64_t seed, uint64_t game) : state(seed * 0x9E3779B97F4A7C15ull ^ (game + 1) * 0xD1B54A32D192ED03ull) {}
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return (int)(next() % (uint64_t)n); }
};

struct Shared {
    const DatagenConfig *config;
    FILE *out;
    std::mutex outLock;
    uint64_t bytesWritten = 0;  // whole records on disk (under outLock)
    std::atomic<uint64_t> nextGame{0};
    std::atomic<uint64_t> gamesDone{0};  // games (or openings) written
    std::atomic<uint64_t> positions{0};  // records written
    std::atomic<int> running{0};
    double startTime;
    // Openings-only mode: openings are written in index order; those done
    // ahead of a slower thread's wait here (at most one per thread).
    std::map<uint64_t, std::string> openingsAhead;
    uint64_t nextOpeningToWrite = 0;
    // Games are written in index order too, so that a seed's file is the
    // same bytes on any number of threads.
    struct Game {
        std::vector<uint8_t> bytes;
        size_t positions;
    };
    std::map<uint64_t, Game> gamesAhead;
    uint64_t nextGameToWrite = 0;
    int failed = 0;
};

// Says once why the output could not be written (under outLock).
void reportWriteError(Shared *s, int error) {
    fprintf(stderr, "datagen: cannot write \"%s\": %s\n", s->config->output, strerror(error));
}

// Appends one game's bytes, all or none: a failed write is cut back to the
// games before it, so the file never holds part of a game or of a record
// (under outLock).
void writeGameBytes(Shared *s, const uint8_t *bytes, size_t size, size_t records) {
    if (s->failed) return;
    errno = 0;
    if (fwrite(bytes, 1, size, s->out) != size || fflush(s->out) != 0) {
        reportWriteError(s, errno ? errno : EIO);
        clearerr(s->out);
        truncateOpenFile(s->out, s->bytesWritten);
        s->failed = 1;
        StopRequested = 1;
        return;
    }
    s->bytesWritten += size;
    s->positions += records;
    s->gamesDone++;
}

void writeRecords(Shared *s, const std::vector<uint8_t> &bytes, size_t records) {
    std::lock_guard<std::mutex> guard(s->outLock);
    writeGameBytes(s, bytes.data(), bytes.size(), records);
}

void writeGame(Shared *s, uint64_t index, const std::vector<uint8_t> &bytes, size_t positions) {
    std::lock_guard<std::mutex> guard(s->outLock);
    s->gamesAhead[index] = {bytes, positions};
    while (!s->failed && !s->gamesAhead.empty() && s->gamesAhead.begin()->first == s->nextGameToWrite) {
        const Shared::Game &game = s->gamesAhead.begin()->second;
        writeGameBytes(s, game.bytes.data(), game.bytes.size(), game.positions);
        s->gamesAhead.erase(s->gamesAhead.begin());
        s->nextGameToWrite++;
    }
}

void writeOpening(Shared *s, uint64_t index, const char *fen) {
    std::lock_guard<std::mutex> guard(s->outLock);
    s->openingsAhead[index] = fen;
    while (!s->failed && !s->openingsAhead.empty() && s->openingsAhead.begin()->first == s->nextOpeningToWrite) {
        errno = 0;
        if (fprintf(s->out, "%s\n", s->openingsAhead.begin()->second.c_str()) < 0 || fflush(s->out) != 0) {
            reportWriteError(s, errno ? errno : EIO);
            s->failed = 1;
            StopRequested = 1;
            break;
        }
        s->openingsAhead.erase(s->openingsAhead.begin());
        s->nextOpeningToWrite++;
        s->gamesDone++;
    }
}

// One independent game at a time: its own search pool, table and stop flag.
struct Worker {
    Shared *shared;
    SearchThread *pool = nullptr;
    TranspositionTable table{};
    std::atomic<int> abortSignal{0};
    SearchLimits limits;

    // The whole table asked for or nothing: a smaller one would play other
    // games from the same seed.
    bool open(int megabytes) {
        pool = createThreadPool(1);
        if (!pool) return false;
        const uint64_t got = initTT(&table, (uint64_t)megabytes);
        if (got != std::bit_floor((uint64_t)megabytes)) return false;
        pool->tt = &table;
        pool->abortSignal = &abortSignal;
        return true;
    }

    void close() {
        freeTT(&table);
        deleteThreadPool(pool);
    }

    // Forgets everything learned, so that a game depends on nothing before it.
    void newGame() {
        resetThreadPool(pool);
        clearTT(&table);
        table.generation = 0;
    }

    int searchBoard(Board *board, uint64_t nodes, Move *best) {
        memset(&limits, 0, sizeof(limits));
        limits.startTime = getRealTime();
        limits.nodeLimit = nodes;
        limits.pvLines = 1;
        // No reporter: the search prints nothing.
        Move ponder;
        getBestMove(pool, board, &limits, best, &ponder);
        return pool[0].lineScores[0];
    }
};

void playMove(Board *board, Move move) {
    UndoInfo undo;
    applyMove(board, move, &undo);
    boardTrimHistory(board);
}

// The game's position before its random plies, drawn once per game: the
// standard one, or for chess960 games in 1000 one of the 960 Chess960 ones.
// Returns 1 for a Chess960 start. With no Chess960 share nothing is drawn,
// so the games are those of a run without the setting.
int gameStart(const DatagenConfig *c, Random *random, char *fen) {
    if (c->chess960PerMille > 0) {
        const uint64_t draw = random->next();
        if ((int)(draw % 1000) < c->chess960PerMille) {
            chess960StartFEN((int)(draw / 1000 % 960), fen);
            return 1;
        }
    }
    strcpy(fen, StartPosition);
    return 0;
}

// Tries at one opening before settings no opening meets (a score bound
// below every score of the positions the plies can reach) fail the run.
constexpr int OpeningTries = 10000;

// A start position of random legal plies that a search finds roughly level;
// returns the number of plies played, or -1 when none was found in
// OpeningTries tries: the run then fails instead of searching forever.
int makeOpening(Worker *w, Random *random, Board *board) {
    const DatagenConfig *c = w->shared->config;
    Move moves[MOVE_LIST_SIZE];
    char start[100];
    const int chess960 = gameStart(c, random, start);
    for (int tries = 0; tries < OpeningTries; tries++) {
        boardFromFEN(board, start, chess960);
        const int plies = c->openingMinPlies + random->below(c->openingMaxPlies - c->openingMinPlies + 1);
        int ok = 1;
        for (int i = 0; i < plies && ok; i++) {
            const int count = genAllLegalMoves(board, moves);
            if (count == 0)
                ok = 0;
            else
                playMove(board, moves[random->below(count)]);
        }
        if (!ok || genAllLegalMoves(board, moves) == 0) continue;
        w->newGame();
        Move best;
        const int score = w->searchBoard(board, c->openingNodes, &best);
        if (std::abs(score) <= c->openingMaxScore) return plies;
    }
    std::lock_guard<std::mutex> guard(w->shared->outLock);
    if (!w->shared->failed)
        fprintf(stderr, "datagen: no opening of %d to %d plies within %d cp in %d tries\n", c->openingMinPlies,
                c->openingMaxPlies, c->openingMaxScore, OpeningTries);
    w->shared->failed = 1;
    StopRequested = 1;
    return -1;
}

// Result for white (RESULT_*) when the game is over before side to move
// plays, else -1.
int gameOverResult(Board *board, int ply) {
    Move moves[MOVE_LIST_SIZE];
    const int stm = board->turn;
    if (genAllLegalMoves(board, moves) == 0) {
        if (!board->kingAttackers) return RESULT_DRAW;
        return stm == WHITE ? RESULT_LOSS : RESULT_WIN;
    }
    if (boardDrawnByFiftyMoveRule(board) || boardDrawnByInsufficientMaterial(board) || boardDrawnByRepetition(board, 0)
        || ply >= MaxGamePlies)
        return RESULT_DRAW;

    // The tables' verdict, without the fifty-move count: cursed wins and
    // blessed losses are draws anyway.
    if (syzygy::TB_LARGEST && !board->castleRooks && board->epSquare == -1
        && popcount(boardOccupied(board)) <= syzygy::TB_LARGEST) {
        Board copy = *board;
        copy.halfMoveCounter = 0;
        const unsigned wdl = tablebasesProbeWDL(&copy, 0, 0);
        if (wdl != TB_RESULT_FAILED) {
            if (wdl == TB_RESULT_WIN) return stm == WHITE ? RESULT_WIN : RESULT_LOSS;
            if (wdl == TB_RESULT_LOSS) return stm == WHITE ? RESULT_LOSS : RESULT_WIN;
            return RESULT_DRAW;
        }
    }
    return -1;
}

struct PlayedGame {
    Board start;  // after the opening
    int startPly;
    std::vector<std::pair<Move, int>> plies;  // every search: best move, score
    std::vector<TrainingRecord> kept;         // the positions the filter keeps
    int whiteResult;
};

// Plays game number index to its end; false when no opening was found.
bool playGame(Worker *w, uint64_t index, PlayedGame *game) {
    const DatagenConfig *c = w->shared->config;
    Random random(c->seed, index);
    static thread_local Board board;
    int ply = makeOpening(w, &random, &board);
    if (ply < 0) return false;
    w->newGame();
    game->start = board;
    game->startPly = ply;
    game->plies.clear();
    game->kept.clear();
    const PositionFilter filter = defaultPositionFilter();

    struct Pending {
        TrainingRecord record;
        int turn;
    };
    std::vector<Pending> pending;
    int whiteResult = -1, winStreak = 0, winner = -1, drawStreak = 0;

    while ((whiteResult = gameOverResult(&board, ply)) < 0) {
        Move best;
        const int score = w->searchBoard(&board, c->nodes, &best);
        const int whiteScore = board.turn == WHITE ? score : -score;

        if (std::abs(score) >= WinScore) {
            const int side = whiteScore > 0 ? WHITE : BLACK;
            winStreak = side == winner ? winStreak + 1 : 1;
            winner = side;
        } else
            winStreak = 0;
        drawStreak = ply >= DrawAfterPly && std::abs(score) <= DrawScore ? drawStreak + 1 : 0;

        // Quiet positions with an ordinary score are what the network learns
        game->plies.push_back({best, score});
        if (keepPosition(&filter, &board, best, score, ply))
            pending.push_back({makeTrainingRecord(&board, score, 0, ply), board.turn});

        if (winStreak >= WinPlies) {
            whiteResult = winner == WHITE ? RESULT_WIN : RESULT_LOSS;
            break;
        }
        if (drawStreak >= DrawPlies) {
            whiteResult = RESULT_DRAW;
            break;
        }

        playMove(&board, best);
        ply++;
    }

    for (Pending &p : pending) {
        p.record.result = (uint8_t)(p.turn == WHITE ? whiteResult : RESULT_WIN - whiteResult);
        game->kept.push_back(p.record);
    }
    game->whiteResult = whiteResult;
    return true;
}

bool shouldStop(const Shared *s) {
    const DatagenConfig *c = s->config;
    if (StopRequested) return true;
    if (c->positions && s->positions.load() >= c->positions) return true;
    if (c->maxSeconds > 0 && (getRealTime() - s->startTime) / 1000.0 >= c->maxSeconds) return true;
    return false;
}

void *runWorker(void *argument) {
    Worker *w = (Worker *)argument;
    Shared *s = w->shared;
    const DatagenConfig *c = s->config;
    static thread_local PlayedGame game;
    std::vector<uint8_t> bytes;

    while (!shouldStop(s)) {
        const uint64_t index = s->nextGame.fetch_add(1);

        if (c->openingsOnly) {
            if (index >= c->openingsOnly) break;
            Random random(c->seed, index);
            static thread_local Board board;
            if (makeOpening(w, &random, &board) < 0) break;
            char fen[128];
            boardToFEN(&board, fen);
            writeOpening(s, index, fen);
            continue;
        }

        if (c->games && index >= c->games) break;
        if (!playGame(w, index, &game)) break;

        if (c->format == DATAGEN_GAMES) {
            bytes.resize(GAME_HEADER_MAX + 4 * game.plies.size() + 4);
            size_t size = 0;
            beginGame(bytes.data(), &size, &game.start, game.startPly);
            for (const auto &[move, score] : game.plies) appendGamePly(bytes.data(), &size, move, score);
            finishGame(bytes.data(), &size, game.whiteResult);
            bytes.resize(size);
            writeGame(s, index, bytes, game.kept.size());
            continue;
        }
        bytes.resize(game.kept.size() * RECORD_BYTES);
        for (size_t i = 0; i < game.kept.size(); i++) encodeTrainingRecord(&game.kept[i], &bytes[i * RECORD_BYTES]);
        writeRecords(s, bytes, game.kept.size());
    }
    s->running--;
    return nullptr;
}

// Games are appended whole, after whole games: a torn last game (a run
// killed in a write, an interrupted copy) is cut back to the games before
// it; a file that holds something other than whole games is left as it is
// and gets nothing.
bool openGameFile(Shared *s) {
    const char *name = s->config->output;
    FILE *in = fopen(name, "rb");
    GameFileWalk walk;
    if (!in || !walkGameFile(in, &walk, [](uint64_t, const uint8_t *, size_t) { return true; })) {
        fprintf(stderr, "datagen: cannot read %s\n", name);
        if (in) fclose(in);
        return false;
    }
    fclose(in);
    if (walk.end == GAME_CORRUPT) {
        fprintf(stderr, "datagen: %s %s; nothing written\n", name, describeGameFileEnd(&walk).c_str());
        return false;
    }
    if (walk.end == GAME_TORN) {
        if (!truncateOpenFile(s->out, walk.wholeBytes)) {
            fprintf(stderr, "datagen: %s %s and cannot be cut back; nothing written\n", name,
                    describeGameFileEnd(&walk).c_str());
            return false;
        }
        fprintf(stderr, "datagen: %s %s: cut back to its %llu whole games\n", name, describeGameFileEnd(&walk).c_str(),
                (unsigned long long)walk.games);
    }
    s->bytesWritten = walk.wholeBytes;
    setvbuf(s->out, nullptr, _IONBF, 0);
    return true;
}

void printProgress(const Shared *s, const char *prefix) {
    const double seconds = std::max(1e-3, (getRealTime() - s->startTime) / 1000.0);
    const uint64_t positions = s->positions.load();
    if (s->config->openingsOnly) {
        fprintf(stderr, "%sopenings %llu elapsed %.0fs\n", prefix, (unsigned long long)s->gamesDone.load(), seconds);
        return;
    }
    fprintf(stderr, "%sgames %llu positions %llu positions/s %.0f (%.0f per thread) elapsed %.0fs\n", prefix,
            (unsigned long long)s->gamesDone.load(), (unsigned long long)positions, positions / seconds,
            positions / seconds / s->config->threads, seconds);
}

}  // namespace

int runDatagen(const DatagenConfig *c, DatagenTotals *totals) {
    if (totals) *totals = {0, 0};
    Shared shared;
    shared.config = c;
    shared.startTime = getRealTime();
    StopRequested = 0;

    if (c->syzygyPath && *c->syzygyPath) {
        const int tables = tablebasesInit(c->syzygyPath);
        fprintf(stderr, "datagen: %d tablebase files, up to %d pieces\n", tables, syzygy::TB_LARGEST);
    }

    // Every game's searches use the network chosen here (or none).
    char message[1024];
    const bool networkSet =
        c->network ? setEvalFile(c->network, message, sizeof(message)) && setUseNetwork(true, message, sizeof(message))
                   : setUseNetwork(false, message, sizeof(message));
    if (!networkSet) {
        fprintf(stderr, "datagen: %s\n", message);
        return 1;
    }

    if (c->openingsOnly) {
        // A list of openings never replaces a file that is there, which may
        // be hours of records.
        if (FILE *existing = fopen(c->output, "rb")) {
            fclose(existing);
            fprintf(stderr, "datagen: %s exists; openings are written to a new file only\n", c->output);
            return 1;
        }
    }
    shared.out = fopen(c->output, c->openingsOnly ? "w" : "ab");
    if (!shared.out) {
        fprintf(stderr, "datagen: cannot open %s for writing\n", c->output);
        return 1;
    }
    if (!c->openingsOnly && c->format == DATAGEN_GAMES) {
        if (!openGameFile(&shared)) {
            fclose(shared.out);
            return 1;
        }
    } else if (!c->openingsOnly) {
        // A file of games gets no records: they would read as a damaged game.
        uint8_t first[4];
        if (openFileSize(shared.out) >= 4) {
            FILE *peek = fopen(c->output, "rb");
            const bool games = peek && fread(first, 1, 4, peek) == 4 && !memcmp(first, GAME_MAGIC, 4);
            if (peek) fclose(peek);
            if (games) {
                fprintf(stderr, "datagen: %s holds games; records go to another file (or add format games)\n",
                        c->output);
                fclose(shared.out);
                return 1;
            }
        }
        // Records are appended whole; a tail that is not a whole record (an
        // interrupted copy) would shift every record after it.
        const int64_t size = openFileSize(shared.out);
        if (size < 0) {
            fprintf(stderr, "datagen: cannot read the size of %s\n", c->output);
            fclose(shared.out);
            return 1;
        }
        const uint64_t whole = (uint64_t)size - (uint64_t)size % RECORD_BYTES;
        if (whole != (uint64_t)size) {
            if (!truncateOpenFile(shared.out, whole)) {
                fprintf(stderr,
                        "datagen: %s ends in a partial record (%lld bytes past the last whole one) "
                        "and cannot be cut back; nothing written\n",
                        c->output, (long long)(size - (int64_t)whole));
                fclose(shared.out);
                return 1;
            }
            fprintf(stderr, "datagen: %s ended in a partial record: cut back by %lld bytes to %llu whole records\n",
                    c->output, (long long)(size - (int64_t)whole), (unsigned long long)(whole / RECORD_BYTES));
        }
        shared.bytesWritten = whole;
        // Unbuffered: a game is one write, and a failed one leaves nothing
        // behind in a buffer for the close to write after the cut.
        setvbuf(shared.out, nullptr, _IONBF, 0);
    }

    std::vector<Worker> workers(c->threads);
    std::vector<PlatformThread> threads(c->threads);
    int started = 0;
    for (Worker &w : workers) {
        w.shared = &shared;
        if (!w.open(c->hashMB)) {
            fprintf(stderr, "datagen: not enough memory for %d games of %d MB\n", c->threads, c->hashMB);
            for (Worker &v : workers) v.close();
            fclose(shared.out);
            return 1;
        }
    }
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    for (int i = 0; i < c->threads; i++) {
        shared.running++;
        if (startThread(&threads[i], runWorker, &workers[i]))
            started++;
        else
            shared.running--;
    }
    if (!started) {
        fprintf(stderr, "datagen: no thread could be started\n");
        shared.failed = 1;
    }

    double lastReport = getRealTime();
    while (shared.running.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (getRealTime() - lastReport >= c->progressSeconds * 1000) {
            printProgress(&shared, "datagen: ");
            lastReport = getRealTime();
        }
    }
    for (PlatformThread &t : threads) joinThread(&t);
    for (Worker &w : workers) w.close();

    errno = 0;
    if (fclose(shared.out) != 0) {
        if (!shared.failed) reportWriteError(&shared, errno ? errno : EIO);
        shared.failed = 1;
    }
    printProgress(&shared, shared.failed ? "datagen: failed after " : "datagen: done: ");
    if (totals) *totals = {shared.gamesDone.load(), shared.positions.load()};
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    return shared.failed;
}

void datagenMain(int argc, char **argv) {
    DatagenConfig config;
    if (!parseDatagenArguments(argc, argv, &config)) {
        fprintf(stderr, "usage: datagen OUT [format records|games] [threads N] [nodes N] [games N] [positions N]\n"
                        "       [seconds N] [seed N] [hash MB] [minplies N] [maxplies N] [openingscore CP]\n"
                        "       [openingnodes N] [chess960 PERMILLE] [syzygy PATH] [network FILE|<embedded>]\n"
                        "       [openings N] [progress SECONDS]\n");
        exit(2);
    }
    exit(runDatagen(&config));
}
