#include "uci.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../board/move.h"
#include "../board/movegen.h"
#include "../eval/evaluate.h"
#include "../platform/platform.h"
#include "../nnue/accumulator.h"
#include "../nnue/current.h"
#include "../search/search.h"
#include "../search/thread.h"
#include "../search/timeman.h"
#include "../search/tt.h"
#include "../tablebase/syzygy.h"
#include "commands.h"
#include "engine.h"
#include "options.h"
#include "report.h"
#include "strength.h"
#include "text.h"

namespace {

// The record handed to each go thread. It carries its own copy of the
// board and of the settings in force at its go line, so that nothing the
// main thread does later can change a search that is already under way.
struct GoQueue;
struct GoRequest {
    GoQueue *queue;
    int multiPV;
    int showWDL;
    int limitStrength;
    int strengthElo;
    std::string command;
    Board board;
    SearchThread *threads;
    unsigned ponderhitsSeen;
    unsigned stopsSeen;
    unsigned ticket;                      // place in the queue of searches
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

    unsigned take() {
        std::lock_guard<std::mutex> guard(mutex);
        return issued++;
    }
    void lock(unsigned ticket) {
        std::unique_lock<std::mutex> guard(mutex);
        turn.wait(guard, [&] { return serving == ticket; });
    }
    void unlock() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            serving++;
        }
        turn.notify_all();
    }
};
// The searches of the loop's go lines: owned by the loop, shared with the
// go threads it starts.
struct GoQueue {
    TicketLock order;
    std::vector<GoRequest *> started;  // not yet joined; newest last
    // Counts ponderhit lines, so that a go thread that parses its line after
    // a ponderhit has already arrived still releases its search.
    std::atomic<unsigned> ponderhits{0};
    // Counts stop lines: an infinite search holds its move until one arrives
    // after its go line.
    std::atomic<unsigned> stops{0};
};

// Joins every go thread that has printed its move.
void reapGoThreads(GoQueue &queue) {
    std::vector<GoRequest *> &started = queue.started;
    for (size_t i = 0; i < started.size();) {
        if (started[i]->finished.load()) {
            if (started[i]->threaded) joinThread(&started[i]->thread);
            delete started[i];
            started.erase(started.begin() + i);
        } else
            i++;
    }
}

// True while a search of some go line has not yet ended. Reads each go
// thread's done flag, which orders what follows after every setting that
// search read.
bool searchRunning(GoQueue &queue) {
    reapGoThreads(queue);
    for (GoRequest *go : queue.started)
        if (!go->searchDone.load()) return true;
    return false;
}

// ---- go ----

void uciGo(GoRequest *request) {
    double startTime = getRealTime();
    Board *board = &request->board;

    GoQueue &queue = *request->queue;
    queue.order.lock(request->ticket);
    IS_PONDERING.store(0);

    // A weaker player searches a few lines on a small budget and picks one.
    const int elo = request->strengthElo;
    const bool weaker = request->limitStrength && !request->shallow;
    SearchLimits limits = parseGoLine(request->command.c_str(), board,
                                      weaker ? std::max(request->multiPV, strengthLines(elo)) : request->multiPV);
    if (weaker && (!limits.nodeLimit || limits.nodeLimit > strengthNodes(elo))) limits.nodeLimit = strengthNodes(elo);
    limits.startTime = startTime;
    limits.report = request->showWDL ? printSearchReportWithWDL : printSearchReport;
    if (limits.isPonder) IS_PONDERING.store(1);

    // A ponderhit that arrived before the line was parsed still counts.
    if (queue.ponderhits.load() != request->ponderhitsSeen) IS_PONDERING.store(0);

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
               !request->showWDL ? ""
               : mated           ? " wdl 0 0 1000"
                                 : " wdl 0 1000 0");
        fflush(stdout);
    }

    while (IS_PONDERING.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // An infinite search that ended by itself (its depth limit, a mate, no
    // legal move) keeps its move until it is told to stop.
    if (limits.isInfinite)
        while (queue.stops.load() == request->stopsSeen) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    if (weaker && best != NONE_MOVE && limits.pvLines > 1)
        best = strengthMove(&request->threads[0], board, limits.pvLines, elo, best, &ponder, strengthRandom());

    // A search stopped before its first depth completed has no move of its
    // own; a legal move must still be played when one exists.
    if (best == NONE_MOVE && limits.pvLines > 0) {
        if (limits.hasSearchMoves)
            best = limits.searchMoves[0];
        else {
            best = moves[0];
            for (int i = 0; i < size; i++) {
                bool rejected = false;
                for (int j = 0; j < MAX_MOVES; j++) rejected |= limits.rejectedRootMoves[j] == moves[i];
                if (!rejected) {
                    best = moves[i];
                    break;
                }
            }
        }
        ponder = NONE_MOVE;
    }

    // The search is over: from here on the engine may be reconfigured.
    request->searchDone.store(true);

    char text[6], line[32];
    if (best == NONE_MOVE)
        snprintf(text, sizeof(text), "0000");
    else
        moveToString(best, text, board->chess960);
    int n = snprintf(line, sizeof(line), "bestmove %s ", text);
    if (ponder != NONE_MOVE) {
        moveToString(ponder, text, board->chess960);
        snprintf(line + n, sizeof(line) - n, "ponder %s", text);
    }
    printf("%s\n", line);
    fflush(stdout);

    queue.order.unlock();
    request->finished.store(true);
}

void *runGoThread(void *request) {
    uciGo((GoRequest *)request);
    return nullptr;
}

void startGo(GoQueue &queue, const Engine &engine, const char *line) {
    reapGoThreads(queue);
    GoRequest *request = new GoRequest();
    request->queue = &queue;
    request->multiPV = engine.multiPV;
    request->showWDL = engine.showWDL;
    request->limitStrength = engine.limitStrength;
    request->strengthElo = engine.strengthElo;
    request->command = line;
    request->board = engine.board;
    request->threads = engine.threads;
    request->ponderhitsSeen = queue.ponderhits.load();
    request->stopsSeen = queue.stops.load();
    request->ticket = queue.order.take();
    queue.started.push_back(request);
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
void stopSearch(GoQueue &queue) {
    queue.stops.fetch_add(1);
    ABORT_SIGNAL.store(1);
    IS_PONDERING.store(0);
    if (!queue.started.empty()) {
        GoRequest *newest = queue.started.back();
        while (!newest->finished.load()) {
            ABORT_SIGNAL.store(1);
            IS_PONDERING.store(0);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    reapGoThreads(queue);
}

void ponderhit(GoQueue &queue) {
    queue.ponderhits.fetch_add(1);
    IS_PONDERING.store(0);
}

void refuseDuringSearch(const char *name) {
    printf("info string cannot change %s while a search runs\n", name);
    fflush(stdout);
}

void uciNewGame(GoQueue &queue, Engine &engine) {
    if (searchRunning(queue)) return refuseDuringSearch("the tables (ucinewgame)");
    resetThreadPool(engine.threads);
    clearTT(&engine.table);
}

// ---- position, perft ----

void uciPosition(Engine &engine, const char *str) {
    Board board = engine.board;
    const char *ptr;
    const char *why = nullptr;

    if ((ptr = strstr(str, "fen"))) {
        const char *fen = strlen(ptr) >= 4 ? ptr + 4 : "";
        why = boardFromFEN(&board, fen, engine.chess960);
    } else if (strstr(str, "startpos"))
        boardFromFEN(&board, StartPosition, engine.chess960);

    // A placement that is not eight ranks of eight squares, a side to move
    // other than w or b, a board without one king per side, a pawn on the
    // first or last rank, or a board whose side not to move is in check
    // cannot be searched: keep the previous position.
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

    engine.board = board;
}

void uciPerft(const Engine &engine, const char *str) {
    long long depth = strlen(str) > 6 ? readInteger(str + 6) : 0;
    if (depth > MAX_PLY) {
        // Deeper than any line the board history or the stack can follow.
        printf("info string perft depth %lld is too deep (at most %d)\n", depth, MAX_PLY);
        return;
    }
    Board board = engine.board;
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
void uciEval(const Engine &engine) {
    const Network *net = networkForSearch();
    const int handWritten = printEvalBreakdown(&engine.board, !net);
    if (!net || boardValidationError(&engine.board)) return;
    static Accumulator scratch;
    const int value = evaluateNetworkFresh(*net, &engine.board, &scratch);
    char shape[200];
    describeNetwork(*net, shape, sizeof(shape));
    printf("hand-written %d\n", handWritten);
    printf("network %d (%s, %s)\n", value, shape, networkInstructionSet());
    printf("eval %d\n", value);
}

// Reads one whole line without its line end. The command ends at a '\r' or
// a NUL; spaces and tabs at its end are dropped. A line longer than
// MAX_TEXT_LINE is read to its end and refused. False at end of input.
bool getInput(std::string &line) {
    line.clear();
    bool any = false, tooLong = false;
    int c;
    while ((c = readInputByte()) != EOF && c != '\n') {
        any = true;
        if (line.size() < MAX_TEXT_LINE)
            line += (char)c;
        else
            tooLong = true;
    }
    if (!any && c == EOF) return false;
    if (tooLong) {
        printf("info string input line longer than %zu characters ignored\n", MAX_TEXT_LINE);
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

void uciMain(Engine &engine) {
    static GoQueue queue;
    std::string text;
    while (getInput(text)) {
        const char *line = text.c_str();
        if (strEquals(line, "uci")) {
            printUciIdentity();
            fflush(stdout);
        } else if (strEquals(line, "isready")) {
            printf("readyok\n");
            fflush(stdout);
        } else if (strEquals(line, "ucinewgame"))
            uciNewGame(queue, engine);
        else if (strStartsWith(line, "setoption")) {
            setOption(engine, line, searchRunning(queue));
            fflush(stdout);
        } else if (strStartsWith(line, "position"))
            uciPosition(engine, line);
        else if (strStartsWith(line, "go"))
            startGo(queue, engine, line);
        else if (strEquals(line, "ponderhit"))
            ponderhit(queue);
        else if (strEquals(line, "stop"))
            stopSearch(queue);
        else if (strEquals(line, "quit"))
            endProcess();
        else if (strStartsWith(line, "perft")) {
            uciPerft(engine, line);
            fflush(stdout);
        } else if (strStartsWith(line, "print")) {
            printBoard(&engine.board);
            fflush(stdout);
        } else if (strEquals(line, "eval")) {
            uciEval(engine);
            fflush(stdout);
        }
    }
    endProcess();
}
