#include "uci.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "../board/bitboards.h"
#include "../board/move.h"
#include "../board/movegen.h"
#include "../eval/evaluate.h"
#include "../eval/psqt.h"
#include "../platform/platform.h"
#include "../search/search.h"
#include "../search/thread.h"
#include "../search/timeman.h"
#include "../search/tt.h"
#include "../tablebase/syzygy.h"

namespace {

constexpr int LINE_SIZE = 8192;
constexpr int COMMAND_SIZE = 512;

// The record handed to each go thread. It carries its own copy of the
// board, so that nothing the main thread does later can change the root
// of a search that is already under way.
struct GoRequest {
    int multiPV;
    char command[COMMAND_SIZE];
    Board board;
    SearchThread *threads;
    unsigned ponderhitsSeen;
    unsigned ticket;  // place in the queue of searches
    std::atomic<bool> searchDone{false};  // the search has ended; its move follows
    std::atomic<bool> finished{false};    // the bestmove line is out
    PlatformThread thread;
    bool threaded;  // false when the search ran on the main thread
    bool shallow;   // search one depth only, whatever the line says
};

// Engine state owned by the main thread.
Board EngineBoard;
SearchThread *Threads = nullptr;
int ThreadCount = 1;
int MultiPV = 1;
int Chess960 = 0;

// Go threads run their searches one after another, in the order of their
// go lines: a plain mutex would let a later go overtake a waiting one.
struct TicketLock {
    std::mutex mutex;
    std::condition_variable turn;
    unsigned issued = 0;
    unsigned serving = 0;

    unsigned take() { std::lock_guard<std::mutex> guard(mutex); return issued++; }
    void lock(unsigned ticket) {
        std::unique_lock<std::mutex> guard(mutex);
        turn.wait(guard, [&] { return serving == ticket; });
    }
    void unlock() {
        { std::lock_guard<std::mutex> guard(mutex); serving++; }
        turn.notify_all();
    }
};
TicketLock READYLOCK;
std::vector<GoRequest *> GoThreads;  // started, not yet joined; newest last

// Counts ponderhit lines, so that a go thread that parses its line after a
// ponderhit has already arrived still releases its search.
std::atomic<unsigned> PonderhitCount{0};

int clampInt(long long value, int lo, int hi) {
    return value < lo ? lo : value > hi ? hi : (int)value;
}

void reapGoThreads();

bool searchRunning() {
    reapGoThreads();
    for (GoRequest *go : GoThreads)
        if (!go->searchDone.load()) return true;
    return false;
}

// Joins every go thread that has printed its move.
void reapGoThreads() {
    for (size_t i = 0; i < GoThreads.size();) {
        if (GoThreads[i]->finished.load()) {
            if (GoThreads[i]->threaded) joinThread(&GoThreads[i]->thread);
            delete GoThreads[i];
            GoThreads.erase(GoThreads.begin() + i);
        } else
            i++;
    }
}

// ---- go ----

void uciGo(GoRequest *request) {
    double startTime = getRealTime();

    SearchLimits limits;
    memset(&limits, 0, sizeof(limits));
    Board *board = &request->board;

    Move moves[MOVE_LIST_SIZE];
    int size = genAllLegalMoves(board, moves);

    READYLOCK.lock(request->ticket);
    IS_PONDERING.store(0);

    int wtime = 0, btime = 0, winc = 0, binc = 0, movestogo = -1, depth = 0, movetime = 0;
    int infinite = 0, searchmoves = 0, listed = 0, mate = 0, clockGiven = 0;
    long long nodes = 0;

    // Split the line at spaces; a value keyword at the end reads as 0.
    char *words[COMMAND_SIZE];
    int count = 0;
    char *save = nullptr;
    for (char *ptr = strtok_r(request->command, " ", &save); ptr; ptr = strtok_r(nullptr, " ", &save))
        words[count++] = ptr;

    auto value = [&](int *i) -> int {
        if (*i + 1 >= count) return 0;
        return clampInt(readInteger(words[++*i]), INT_MIN, INT_MAX);
    };

    for (int i = 1; i < count; i++) {
        const char *w = words[i];
        if (!strcmp(w, "wtime")) wtime = value(&i), clockGiven = 1;
        else if (!strcmp(w, "btime")) btime = value(&i), clockGiven = 1;
        else if (!strcmp(w, "winc")) winc = value(&i);
        else if (!strcmp(w, "binc")) binc = value(&i);
        else if (!strcmp(w, "movestogo")) movestogo = value(&i);
        else if (!strcmp(w, "depth")) depth = value(&i);
        else if (!strcmp(w, "movetime")) movetime = value(&i);
        else if (!strcmp(w, "infinite")) infinite = 1;
        else if (!strcmp(w, "nodes")) nodes = i + 1 < count ? std::max(1ll, readInteger(words[++i])) : 1;
        else if (!strcmp(w, "mate")) mate = std::max(1, value(&i));
        else if (!strcmp(w, "searchmoves")) searchmoves = 1;
        else if (!strcmp(w, "ponder")) IS_PONDERING.store(1);

        w = words[i];
        char text[6];
        for (int j = 0; j < size; j++) {
            moveToString(moves[j], text, board->chess960);
            if (!strcmp(w, text) && listed < MAX_MOVES) limits.searchMoves[listed++] = moves[j];
        }
    }

    // A ponderhit that arrived before the line was parsed still counts.
    if (PonderhitCount.load() != request->ponderhitsSeen) IS_PONDERING.store(0);

    limits.startTime = startTime;
    limits.timeLeft = board->turn == WHITE ? wtime : btime;
    limits.increment = board->turn == WHITE ? winc : binc;
    limits.movesToGo = movestogo;
    limits.moveTime = movetime;
    limits.isInfinite = infinite;
    limits.hasSearchMoves = searchmoves;
    limits.hasMoveTime = movetime != 0;
    limits.hasDepthLimit = depth != 0;
    // A node or mate limit alone searches without a clock; given together
    // with the clock, whichever ends the search first applies.
    limits.usesClock = depth == 0 && !infinite && movetime == 0 && ((!nodes && !mate) || clockGiven);
    limits.maxDepth = depth;
    limits.nodeLimit = (uint64_t)nodes;
    limits.mateLimit = mate;
    if (request->shallow) {
        // Run on the main thread, which cannot read a stop meanwhile: the
        // search must end by itself.
        IS_PONDERING.store(0);
        limits.isInfinite = limits.hasMoveTime = limits.usesClock = limits.mateLimit = 0;
        limits.nodeLimit = 0;
        limits.hasDepthLimit = 1;
        limits.maxDepth = 1;
    }
    int candidates = searchmoves ? listed : size;
    limits.pvLines = request->multiPV < candidates ? request->multiPV : candidates;

    Move best = NONE_MOVE, ponder = NONE_MOVE;
    getBestMove(request->threads, board, &limits, &best, &ponder);

    while (IS_PONDERING.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // A search stopped before its first depth completed has no move of its
    // own; a legal move must still be played when one exists.
    if (best == NONE_MOVE && limits.pvLines > 0) {
        if (limits.hasSearchMoves)
            best = limits.searchMoves[0];
        else {
            best = moves[0];
            for (int i = 0; i < size; i++) {
                bool rejected = false;
                for (int j = 0; j < MAX_MOVES && limits.rejectedRootMoves[j]; j++)
                    rejected |= limits.rejectedRootMoves[j] == moves[i];
                if (!rejected) { best = moves[i]; break; }
            }
        }
        ponder = NONE_MOVE;
    }

    // The search is over: from here on the engine may be reconfigured.
    request->searchDone.store(true);

    char text[6], line[32];
    moveToString(best, text, board->chess960);
    int n = snprintf(line, sizeof(line), "bestmove %s ", text);
    if (ponder != NONE_MOVE) {
        moveToString(ponder, text, board->chess960);
        snprintf(line + n, sizeof(line) - n, "ponder %s", text);
    }
    printf("%s\n", line);
    fflush(stdout);

    READYLOCK.unlock();
    request->finished.store(true);
}

void *runGoThread(void *request) {
    uciGo((GoRequest *)request);
    return nullptr;
}

void startGo(const char *line) {
    reapGoThreads();
    GoRequest *request = new GoRequest();
    request->multiPV = MultiPV;
    // The line is cut to fit the request, always terminated.
    size_t length = strnlen(line, COMMAND_SIZE - 1);
    memcpy(request->command, line, length);
    request->command[length] = '\0';
    request->board = EngineBoard;
    request->threads = Threads;
    request->ponderhitsSeen = PonderhitCount.load();
    request->ticket = READYLOCK.take();
    GoThreads.push_back(request);
    // Without a thread for it, a short search runs here so that the move
    // still comes.
    request->threaded = startThread(&request->thread, runGoThread, request);
    if (!request->threaded) {
        printf("info string cannot start a search thread, searching one depth here\n");
        fflush(stdout);
        request->shallow = true;
        runGoThread(request);
    }
}

// Raises the abort flag until the newest go thread has printed its move.
// The flag is raised again and again because a search that has not yet
// started clears it when it does: the stop must not be lost.
void stopSearch() {
    ABORT_SIGNAL.store(1);
    IS_PONDERING.store(0);
    if (!GoThreads.empty()) {
        GoRequest *newest = GoThreads.back();
        while (!newest->finished.load()) {
            ABORT_SIGNAL.store(1);
            IS_PONDERING.store(0);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    reapGoThreads();
}

void ponderhit() {
    PonderhitCount.fetch_add(1);
    IS_PONDERING.store(0);
}

void refuseDuringSearch(const char *name) {
    printf("info string cannot change %s while a search runs\n", name);
    fflush(stdout);
}

void uciNewGame() {
    if (searchRunning()) return refuseDuringSearch("the tables (ucinewgame)");
    resetThreadPool(Threads);
    clearTT();
}

// ---- setoption ----


void uciSetOption(const char *str) {
    const char *value;
    auto prefix = [&](const char *p) {
        size_t n = strlen(p);
        if (strncmp(str, p, n)) return false;
        value = str + n;
        return true;
    };

    if (prefix("setoption name Hash value ")) {
        if (searchRunning()) return refuseDuringSearch("Hash");
        int mb = clampInt(readInteger(value), 2, 65536);
        uint64_t got = initTT(mb);
        printf("info string set Hash to %dMB\n", (int)got);
    }
    else if (prefix("setoption name Threads value ")) {
        if (searchRunning()) return refuseDuringSearch("Threads");
        int count = clampInt(readInteger(value), 1, 2048);
        SearchThread *pool = createThreadPool(count);
        if (!pool) {
            printf("info string not enough memory for %d threads, keeping %d\n", count, ThreadCount);
            count = ThreadCount;
        } else {
            deleteThreadPool(Threads);
            Threads = pool;
            ThreadCount = count;
        }
        printf("info string set Threads to %d\n", count);
    }
    else if (prefix("setoption name MultiPV value ")) {
        MultiPV = clampInt(readInteger(value), 1, 256);
        printf("info string set MultiPV to %d\n", MultiPV);
    }
    else if (prefix("setoption name ContemptDrawPenalty value ")) {
        ContemptDrawPenalty = clampInt(readInteger(value), -300, 300);
        printf("info string set ContemptDrawPenalty to %d\n", ContemptDrawPenalty);
    }
    else if (prefix("setoption name ContemptComplexity value ")) {
        ContemptComplexity = clampInt(readInteger(value), -100, 100);
        printf("info string set ContemptComplexity to %d\n", ContemptComplexity);
    }
    else if (prefix("setoption name MoveOverhead value ")) {
        MoveOverhead = clampInt(readInteger(value), 0, 10000);
        printf("info string set MoveOverhead to %d\n", MoveOverhead);
    }
    else if (prefix("setoption name SyzygyPath value ")) {
        if (searchRunning()) return refuseDuringSearch("SyzygyPath");
        tablebasesInit("");
        if (*value && strcmp(value, "<empty>")) {
            int found = tablebasesInit(value);
            printf("info string found %d tablebases\n", found);
        }
        printf("info string set SyzygyPath to %s\n", value);
    }
    else if (prefix("setoption name SyzygyProbeDepth value ")) {
        // Any value is harmless here; it is kept as given and echoed unsigned.
        syzygy::TB_PROBE_DEPTH = clampInt(readInteger(value), INT_MIN, INT_MAX);
        printf("info string set SyzygyProbeDepth to %u\n", (unsigned)syzygy::TB_PROBE_DEPTH);
    }
    else if (prefix("setoption name UCI_Chess960 value ")) {
        if (!strncmp(value, "true", 4)) {
            printf("info string set UCI_Chess960 to true\n");
            Chess960 = 1;
        } else if (!strncmp(value, "false", 5)) {
            printf("info string set UCI_Chess960 to false\n");
            Chess960 = 0;
        }
    }
}

// ---- position, perft ----

void uciPosition(const char *str) {
    Board board = EngineBoard;
    const char *ptr;

    if ((ptr = strstr(str, "fen"))) {
        const char *fen = strlen(ptr) >= 4 ? ptr + 4 : "";
        boardFromFEN(&board, fen, Chess960);
    } else if (strstr(str, "startpos"))
        boardFromFEN(&board, StartPosition, Chess960);

    // A board without one king per side, or whose side not to move is in
    // check, cannot be searched: keep the previous position.
    if (const char *why = boardValidationError(&board)) {
        printf("info string invalid position (%s), keeping the previous one\n", why);
        fflush(stdout);
        return;
    }

    if ((ptr = strstr(str, "moves")))
        applyMoveList(&board, strlen(ptr) >= 6 ? ptr + 6 : "");

    EngineBoard = board;
}

void uciPerft(const char *str) {
    long long depth = strlen(str) > 6 ? readInteger(str + 6) : 0;
    if (depth > MAX_PLY) {
        // Deeper than any line the board history or the stack can follow.
        printf("info string perft depth %lld is too deep (at most %d)\n", depth, MAX_PLY);
        return;
    }
    Board board = EngineBoard;
    printf("%llu\n", depth <= 0 ? 1ull : (unsigned long long)perft(&board, (int)depth));
}

void printUciIdentity() {
    printf("id name %s\n", engineName());
    printf("id author Veltrane developers\n");
    printf("option name Hash type spin default 16 min 2 max 65536\n");
    printf("option name Threads type spin default 1 min 1 max 2048\n");
    printf("option name MultiPV type spin default 1 min 1 max 256\n");
    printf("option name ContemptDrawPenalty type spin default 0 min -300 max 300\n");
    printf("option name ContemptComplexity type spin default 0 min -100 max 100\n");
    printf("option name MoveOverhead type spin default 100 min 0 max 10000\n");
    printf("option name SyzygyPath type string default <empty>\n");
    printf("option name SyzygyProbeDepth type spin default 0 min 0 max 127\n");
    printf("option name Ponder type check default false\n");
    printf("option name UCI_Chess960 type check default false\n");
    printf("uciok\n");
}

// Reads one line (or one piece of an overlong line) and trims its end.
bool getInput(char *line) {
    if (!fgets(line, LINE_SIZE, stdin)) return false;
    if (char *p = strchr(line, '\n')) *p = '\0';
    if (char *p = strchr(line, '\r')) *p = '\0';
    return true;
}

[[noreturn]] void endProcess() {
    // A running search is neither stopped nor waited for.
    fflush(stdout);
    std::_Exit(0);
}

}  // namespace

// ---- shared helpers ----

int strEquals(const char *str, const char *other) { return strcmp(str, other) == 0; }

int strStartsWith(const char *str, const char *key) { return strncmp(str, key, strlen(key)) == 0; }

int strContains(const char *str, const char *key) { return strstr(str, key) != nullptr; }

long long readInteger(const char *text) {
    while (*text == ' ' || *text == '\t') text++;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        value = value * 10 + (*text - '0');
        if (value > (1ll << 40)) { value = 1ll << 40; break; }  // saturate
    }
    return negative ? -value : value;
}

const char *engineName() {
#if defined(VELTRANE_PEXT)
    return "Veltrane 12.25 (PEXT)";
#elif defined(VELTRANE_POPCNT)
    return "Veltrane 12.25 (POPCNT)";
#else
    return "Veltrane 12.25";
#endif
}

void applyMoveList(Board *board, const char *ptr) {
    UndoInfo undo;
    Move moves[MOVE_LIST_SIZE];
    char want[6], text[6];

    while (*ptr) {
        // Four characters, plus a promotion letter when one follows.
        int n = 0;
        while (n < 4 && ptr[n]) n++;
        memcpy(want, ptr, n);
        if (n == 4 && ptr[4] && ptr[4] != ' ') want[n++] = ptr[4];
        want[n] = '\0';

        int size = genAllLegalMoves(board, moves);
        for (int i = 0; i < size; i++) {
            moveToString(moves[i], text, board->chess960);
            if (!strcmp(want, text)) {
                applyMove(board, moves[i], &undo);
                break;
            }
        }

        if (board->halfMoveCounter == 0) board->numMoves = 0;
        boardTrimHistory(board);

        ptr += n;
        while (*ptr == ' ') ptr++;
    }
}

void initEngine() {
    initAttacks();
    initMasks();
    initEval();
    initSearch();
    initZobrist();
    initTT(16);
    Threads = createThreadPool(1);
    if (!Threads) {
        fprintf(stderr, "not enough memory for one search thread\n");
        std::_Exit(1);
    }
    ThreadCount = 1;
    boardFromFEN(&EngineBoard, StartPosition, 0);
    MultiPV = 1;
    Chess960 = 0;
}

int uciMain(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    initEngine();
    handleCommandLine(argc, argv);

    static char line[LINE_SIZE];
    while (getInput(line)) {
        if (strEquals(line, "uci")) {
            printUciIdentity();
            fflush(stdout);
        }
        else if (strEquals(line, "isready")) {
            printf("readyok\n");
            fflush(stdout);
        }
        else if (strEquals(line, "ucinewgame")) uciNewGame();
        else if (strStartsWith(line, "setoption")) {
            uciSetOption(line);
            fflush(stdout);
        }
        else if (strStartsWith(line, "position")) uciPosition(line);
        else if (strStartsWith(line, "go")) startGo(line);
        else if (strEquals(line, "ponderhit")) ponderhit();
        else if (strEquals(line, "stop")) stopSearch();
        else if (strEquals(line, "quit")) endProcess();
        else if (strStartsWith(line, "perft")) {
            uciPerft(line);
            fflush(stdout);
        }
        else if (strStartsWith(line, "print")) {
            printBoard(&EngineBoard);
            fflush(stdout);
        }
        else if (strEquals(line, "eval")) {
            printEvalBreakdown(&EngineBoard);
            fflush(stdout);
        }
    }
    endProcess();
}
