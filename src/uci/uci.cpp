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
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "../board/bitboards.h"
#include "../board/move.h"
#include "../board/movegen.h"
#include "../eval/evaluate.h"
#include "../eval/psqt.h"
#include "../platform/platform.h"
#include "../nnue/accumulator.h"
#include "../nnue/current.h"
#include "../search/search.h"
#include "../search/thread.h"
#include "../search/timeman.h"
#include "../search/tt.h"
#include "../tablebase/syzygy.h"
#include "options.h"
#include "strength.h"
#include "wdl.h"

// Engine state owned by the main thread.
Board EngineBoard;
SearchThread *Threads = nullptr;
int ThreadCount = 1;
int MultiPV = 1;
int Chess960 = 0;
int AnalyseMode = 0;

namespace {

// Longest input line the loop accepts; a longer one is refused whole.
constexpr size_t MAX_LINE = 1 << 20;

// The record handed to each go thread. It carries its own copy of the
// board, so that nothing the main thread does later can change the root
// of a search that is already under way.
struct GoRequest {
    int multiPV;
    std::string command;
    Board board;
    SearchThread *threads;
    unsigned ponderhitsSeen;
    unsigned stopsSeen;
    unsigned ticket;  // place in the queue of searches
    std::atomic<bool> searchDone{false};  // the search has ended; its move follows
    std::atomic<bool> finished{false};    // the bestmove line is out
    PlatformThread thread;
    bool threaded;  // false when the search ran on the main thread
    bool shallow;   // search one depth only, whatever the line says
};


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
// Counts stop lines: an infinite search holds its move until one arrives
// after its go line.
std::atomic<unsigned> StopCount{0};

int clampInt(long long value, int lo, int hi) {
    return value < lo ? lo : value > hi ? hi : (int)value;
}

void reapGoThreads();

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
    Board *board = &request->board;

    READYLOCK.lock(request->ticket);
    IS_PONDERING.store(0);

    // A weaker player searches a few lines on a small budget and picks one.
    const bool weaker = LimitStrength && !request->shallow;
    SearchLimits limits = parseGoLine(request->command.c_str(), board,
                                      weaker ? std::max(request->multiPV, strengthLines(StrengthElo)) : request->multiPV);
    if (weaker && (!limits.nodeLimit || limits.nodeLimit > strengthNodes(StrengthElo)))
        limits.nodeLimit = strengthNodes(StrengthElo);
    limits.startTime = startTime;
    limits.report = printSearchReport;
    if (limits.isPonder) IS_PONDERING.store(1);

    // A ponderhit that arrived before the line was parsed still counts.
    if (PonderhitCount.load() != request->ponderhitsSeen) IS_PONDERING.store(0);

    if (request->shallow) {
        // Run on the main thread, which cannot read a stop meanwhile: the
        // search must end by itself.
        IS_PONDERING.store(0);
        limits.isInfinite = limits.hasMoveTime = limits.usesClock = limits.mateLimit = 0;
        limits.nodeLimit = 0;
        limits.hasDepthLimit = 1;
        limits.maxDepth = 1;
    }

    Move best = NONE_MOVE, ponder = NONE_MOVE;
    getBestMove(request->threads, board, &limits, &best, &ponder);

    Move moves[MOVE_LIST_SIZE];
    int size = genAllLegalMoves(board, moves);

    // Without a legal move the game is over: say how at once, and answer
    // with the protocol's null move (also when searchmoves named no legal
    // move) when the answer is due.
    if (size == 0) {
        const bool mated = board->kingAttackers;
        printf("info depth 0 score %s%s\n", mated ? "mate 0" : "cp 0",
               !ShowWDL ? "" : mated ? " wdl 0 0 1000" : " wdl 0 1000 0");
        fflush(stdout);
    }

    while (IS_PONDERING.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // An infinite search that ended by itself (its depth limit, a mate, no
    // legal move) keeps its move until it is told to stop.
    if (limits.isInfinite)
        while (StopCount.load() == request->stopsSeen) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    if (weaker && best != NONE_MOVE && limits.pvLines > 1)
        best = strengthMove(&request->threads[0], board, limits.pvLines, best, &ponder, strengthRandom());

    // A search stopped before its first depth completed has no move of its
    // own; a legal move must still be played when one exists.
    if (best == NONE_MOVE && limits.pvLines > 0) {
        if (limits.hasSearchMoves)
            best = limits.searchMoves[0];
        else {
            best = moves[0];
            for (int i = 0; i < size; i++) {
                bool rejected = false;
                for (int j = 0; j < MAX_MOVES; j++)
                    rejected |= limits.rejectedRootMoves[j] == moves[i];
                if (!rejected) { best = moves[i]; break; }
            }
        }
        ponder = NONE_MOVE;
    }

    // The search is over: from here on the engine may be reconfigured.
    request->searchDone.store(true);

    char text[6], line[32];
    if (best == NONE_MOVE) snprintf(text, sizeof(text), "0000");
    else moveToString(best, text, board->chess960);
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
    request->command = line;
    request->board = EngineBoard;
    request->threads = Threads;
    request->ponderhitsSeen = PonderhitCount.load();
    request->stopsSeen = StopCount.load();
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
    StopCount.fetch_add(1);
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

// ---- position, perft ----

void uciPosition(const char *str) {
    Board board = EngineBoard;
    const char *ptr;
    const char *why = nullptr;

    if ((ptr = strstr(str, "fen"))) {
        const char *fen = strlen(ptr) >= 4 ? ptr + 4 : "";
        why = boardFromFEN(&board, fen, Chess960);
    } else if (strstr(str, "startpos"))
        boardFromFEN(&board, StartPosition, Chess960);

    // A placement that is not eight ranks of eight squares, a board without
    // one king per side, or one whose side not to move is in check cannot
    // be searched: keep the previous position.
    if (!why) why = boardValidationError(&board);
    if (why) {
        printf("info string invalid position (%s), keeping the previous one\n", why);
        fflush(stdout);
        return;
    }

    if ((ptr = strstr(str, "moves"))) {
        MoveListResult result = applyMoveList(&board, strlen(ptr) >= 6 ? ptr + 6 : "");
        if (!result.complete) {
            printf("info string move %d of the list, %s, is not legal here; the moves before it are kept\n",
                   result.applied + 1, result.badMove.c_str());
            fflush(stdout);
        }
    }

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
    printOptions();
    printf("uciok\n");
}

// The hand-written breakdown; in network mode followed by the network's
// value, which is then the one on the last line.
void uciEval() {
    const Network *net = networkForSearch();
    const int handWritten = printEvalBreakdown(&EngineBoard, !net);
    if (!net || boardValidationError(&EngineBoard)) return;
    static Accumulator scratch;
    const int value = evaluateNetworkFresh(*net, &EngineBoard, &scratch);
    char shape[200];
    describeNetwork(*net, shape, sizeof(shape));
    printf("hand-written %d\n", handWritten);
    printf("network %d (%s, %s)\n", value, shape, networkInstructionSet());
    printf("eval %d\n", value);
}

// Reads one whole line without its line end. The command ends at a '\r' or
// a NUL; spaces and tabs at its end are dropped. A line longer than
// MAX_LINE is read to its end and refused. False at end of input.
bool getInput(std::string &line) {
    line.clear();
    bool any = false, tooLong = false;
    int c;
    while ((c = readInputByte()) != EOF && c != '\n') {
        any = true;
        if (line.size() < MAX_LINE) line += (char)c;
        else tooLong = true;
    }
    if (!any && c == EOF) return false;
    if (tooLong) {
        printf("info string input line longer than %zu characters ignored\n", MAX_LINE);
        fflush(stdout);
        line.clear();
        return true;
    }
    size_t end = line.find_first_of(std::string("\r\0", 2));
    if (end != std::string::npos) line.resize(end);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return true;
}

[[noreturn]] void endProcess() {
    // A running search is neither stopped nor waited for.
    fflush(stdout);
    tablebasesCleanup();
    std::_Exit(0);
}

}  // namespace

// ---- shared helpers ----

SearchLimits parseGoLine(const char *line, const Board *board, int multiPV) {
    SearchLimits limits;
    memset(&limits, 0, sizeof(limits));

    // Move generation makes and unmakes moves: it works on a copy.
    Board root = *board;
    Move moves[MOVE_LIST_SIZE];
    int size = genAllLegalMoves(&root, moves);

    int wtime = 0, btime = 0, winc = 0, binc = 0, movestogo = -1, depth = 0, movetime = 0;
    int infinite = 0, searchmoves = 0, listed = 0, mate = 0, clockGiven = 0;
    long long nodes = 0;

    // Split the line at spaces and tabs, however long it is; a value keyword
    // at the end reads as 0.
    std::string command = line;
    std::vector<char *> words;
    char *save = nullptr;
    for (char *ptr = strtok_r(command.data(), " \t", &save); ptr; ptr = strtok_r(nullptr, " \t", &save))
        words.push_back(ptr);
    const int count = (int)words.size();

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
        else if (!strcmp(w, "ponder")) limits.isPonder = 1;

        // Any word that names a legal move restricts the root to it; a move
        // named twice counts once.
        w = words[i];
        char text[6];
        for (int j = 0; j < size; j++) {
            moveToString(moves[j], text, board->chess960);
            if (strcmp(w, text) || listed >= MAX_MOVES) continue;
            bool seen = false;
            for (int k = 0; k < listed; k++) seen |= limits.searchMoves[k] == moves[j];
            if (!seen) limits.searchMoves[listed++] = moves[j];
        }
    }

    // Nothing that ends the search: it runs until stopped.
    if (!clockGiven && !depth && !movetime && !nodes && !mate) infinite = 1;

    limits.timeLeft = board->turn == WHITE ? wtime : btime;
    limits.increment = board->turn == WHITE ? winc : binc;
    limits.movesToGo = movestogo;
    limits.moveTime = movetime;
    limits.isInfinite = infinite;
    limits.hasSearchMoves = searchmoves;
    limits.hasMoveTime = movetime != 0;
    limits.hasDepthLimit = depth != 0;
    // The clock rules apply when a clock was given without a depth, a fixed
    // time or "infinite"; a node or mate limit then also applies, whichever
    // comes first.
    limits.usesClock = clockGiven && depth == 0 && !infinite && movetime == 0;
    limits.maxDepth = depth;
    limits.nodeLimit = (uint64_t)nodes;
    limits.mateLimit = mate;
    int candidates = searchmoves ? listed : size;
    limits.pvLines = multiPV < candidates ? multiPV : candidates;
    return limits;
}

bool searchRunning() {
    reapGoThreads();
    for (GoRequest *go : GoThreads)
        if (!go->searchDone.load()) return true;
    return false;
}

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
#if defined(VELTRANE_AVX512)
    return "Veltrane 12.25 (AVX-512)";
#elif defined(VELTRANE_PEXT)
    return "Veltrane 12.25 (PEXT)";
#elif defined(VELTRANE_POPCNT)
    return "Veltrane 12.25 (POPCNT)";
#else
    return "Veltrane 12.25";
#endif
}

MoveListResult applyMoveList(Board *board, const char *ptr) {
    MoveListResult result;
    UndoInfo undo;
    Move moves[MOVE_LIST_SIZE];
    char text[6];

    for (;;) {
        while (*ptr == ' ' || *ptr == '\t') ptr++;
        if (!*ptr) break;
        const char *end = ptr;
        while (*end && *end != ' ' && *end != '\t') end++;
        std::string want(ptr, end);
        ptr = end;

        // The word must be exactly the text of a legal move; the first that
        // is not ends the list, so no later move is played by the wrong side.
        bool found = false;
        int size = genAllLegalMoves(board, moves);
        for (int i = 0; i < size && !found; i++) {
            moveToString(moves[i], text, board->chess960);
            if (want == text) {
                applyMove(board, moves[i], &undo);
                found = true;
            }
        }
        if (!found) {
            result.complete = false;
            result.badMove = want.size() > 16 ? want.substr(0, 16) + "..." : want;
            break;
        }
        result.applied++;

        if (board->halfMoveCounter == 0) board->numMoves = 0;
        boardTrimHistory(board);
    }
    return result;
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

    std::string text;
    while (getInput(text)) {
        const char *line = text.c_str();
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
            setOption(line);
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
            uciEval();
            fflush(stdout);
        }
    }
    endProcess();
}
