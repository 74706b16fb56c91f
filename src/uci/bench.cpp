#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../board/move.h"
#include "../datagen/datagen.h"
#include "../nnue/accumulator.h"
#include "../nnue/current.h"
#include "../search/search.h"
#include "../search/thread.h"
#include "../search/timeman.h"
#include "../search/tt.h"
#include "benchmarks.h"
#include "options.h"
#include "uci.h"

int commandLineNumber(const char *text) {
    long long value = readInteger(text);
    return value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : (int)value;
}

namespace {

// Loads a network for a command-line mode and turns it on; ends the process
// when it cannot, so that a run never passes for one with the network.
void useNetworkOrExit(const char *file) {
    char message[1024];
    if (!setEvalFile(file, message, sizeof(message)) || !setUseNetwork(true, message, sizeof(message))) {
        printf("info string %s\n", message);
        fflush(stdout);
        exit(EXIT_FAILURE);
    }
}

}  // namespace

void handleCommandLine(int argc, char **argv) {
    if (argc > 1 && strEquals(argv[1], "datagen")) datagenMain(argc - 2, argv + 2);
    // Each number is clamped to the mode's range later; read wide first, so
    // that a huge one clamps instead of wrapping.
    if (argc > 1 && strEquals(argv[1], "bench")) {
        int depth = argc > 2 ? commandLineNumber(argv[2]) : 13;
        int threads = argc > 3 ? commandLineNumber(argv[3]) : 1;
        int hash = argc > 4 ? commandLineNumber(argv[4]) : 16;
        // After depth, threads and hash, a network file (or <embedded>): the
        // benchmark then runs with the network evaluation.
        if (argc > 5) useNetworkOrExit(argv[5]);
        runBenchmark(depth, threads, hash);
    }
    if (argc > 1 && strEquals(argv[1], "evalnet")) {
        // Without both files there is nothing to evaluate; waiting for UCI
        // commands instead would look like a hang.
        if (argc < 4) {
            printf("info string usage: evalnet NETWORK FENFILE\n");
            fflush(stdout);
            exit(EXIT_FAILURE);
        }
        useNetworkOrExit(argv[2]);
        runNetworkEvaluation(argv[3]);
    }
    if (argc > 2 && strEquals(argv[1], "evalbook")) {
        int depth = argc > 3 ? commandLineNumber(argv[3]) : 12;
        int threads = argc > 4 ? commandLineNumber(argv[4]) : 1;
        int hash = argc > 5 ? commandLineNumber(argv[5]) : 2;
        runEvalBook(argv[2], depth, threads, hash);
    }
}

namespace {

// Keeps the command-line values inside what the engine can run: the depths
// a search can reach, the ranges of the Threads and Hash options.
void clampModeArguments(int *depth, int *threads, int *megabytes) {
    if (*depth < 1) *depth = 1;
    if (*depth > MAX_PLY - 1) *depth = MAX_PLY - 1;
    *threads = clampSpin(*findOption("Threads"), *threads);
    *megabytes = clampSpin(*findOption("Hash"), *megabytes);
}

SearchThread *createModeThreads(int count) {
    SearchThread *threads = createThreadPool(count);
    if (!threads) {
        fprintf(stderr, "not enough memory for %d search threads\n", count);
        exit(EXIT_FAILURE);
    }
    return threads;
}

}  // namespace

void runBenchmark(int depth, int threadCount, int megabytes) {
    clampModeArguments(&depth, &threadCount, &megabytes);

    static const int count = 50;
    int scores[count];
    Move bestMoves[count], ponderMoves[count];
    double times[count];
    uint64_t nodes[count];

    static SearchLimits limits;
    memset(&limits, 0, sizeof(limits));
    initTT(megabytes);
    double start = getRealTime();
    SearchThread *threads = createModeThreads(threadCount);
    limits.hasDepthLimit = 1;
    limits.maxDepth = depth;
    limits.pvLines = 1;
    limits.report = printSearchReport;

    static Board board;
    for (int i = 0; i < count && Benchmarks[i][0]; i++) {
        limits.startTime = getRealTime();
        boardFromFEN(&board, Benchmarks[i], 0);
        getBestMove(threads, &board, &limits, &bestMoves[i], &ponderMoves[i]);
        // The score thread 0 recorded for its last (the requested) depth.
        scores[i] = threads[0].lineScores[0];
        times[i] = getRealTime() - limits.startTime;
        nodes[i] = nodesSearchedThreadPool(threads);
        clearTT();
    }

    printf("\n");
    for (int i = 0; i < 81; i++) putchar('=');
    printf("\n");

    uint64_t overall = 0;
    for (int i = 0; i < count; i++) {
        char best[6], ponder[6];
        moveToString(bestMoves[i], best, 0);
        moveToString(ponderMoves[i], ponder, 0);
        printf("Bench [# %2d] %5d cp  Best:%6s  Ponder:%6s %12llu nodes %8d nps\n", i + 1, scores[i],
               best, ponder, (unsigned long long)nodes[i], (int)(1000.0 * nodes[i] / (times[i] + 1)));
        overall += nodes[i];
    }

    for (int i = 0; i < 81; i++) putchar('=');
    printf("\n");

    double elapsed = getRealTime() - start;
    printf("OVERALL: %53llu nodes %8d nps\n", (unsigned long long)overall,
           (int)(1000.0 * overall / (elapsed + 1)));
    fflush(stdout);

    deleteThreadPool(threads);
    exit(EXIT_SUCCESS);
}

// Opens a text file to read. A directory opens but reads nothing, which
// would look like an empty file that was read: it is refused.
static FILE *openTextFile(const char *fname) {
    struct stat st;
    return stat(fname, &st) == 0 && !S_ISDIR(st.st_mode) ? fopen(fname, "r") : nullptr;
}

// Reads one whole line, however long, so that a long line is one position,
// never two; the line ends at a '\r'. False at the end of the file.
static bool readWholeLine(FILE *file, std::string &line) {
    line.clear();
    int c;
    while ((c = getc(file)) != EOF && c != '\n') line += (char)c;
    const bool any = c != EOF || !line.empty();
    line.resize(std::min(line.size(), line.find('\r')));
    return any;
}

void runEvalBook(const char *fname, int depth, int threadCount, int megabytes) {
    clampModeArguments(&depth, &threadCount, &megabytes);

    static SearchLimits limits;
    memset(&limits, 0, sizeof(limits));
    double start = getRealTime();

    // A missing book, or one that is not a file to read, must not look like
    // a successful run.
    FILE *book = openTextFile(fname);
    if (!book) {
        fprintf(stderr, "evalbook: cannot open %s\n", fname);
        printf("info string cannot open evalbook file %s\n", fname);
        fflush(stdout);
        exit(EXIT_FAILURE);
    }

    SearchThread *threads = createModeThreads(threadCount);
    limits.pvLines = 1;
    limits.maxDepth = depth;
    limits.hasDepthLimit = 1;
    limits.report = printSearchReport;
    initTT(megabytes);

    static Board board;
    std::string line;
    Move best, ponder;
    while (readWholeLine(book, line)) {
        limits.startTime = getRealTime();
        const char *why = boardFromFEN(&board, line.c_str(), 0);
        if (!why) why = boardValidationError(&board);
        // A line that does not give a searchable position is reported and skipped.
        if (why) {
            printf("info string skipping invalid position (%s)\n", why);
        } else {
            getBestMove(threads, &board, &limits, &best, &ponder);
            resetThreadPool(threads);
            clearTT();
        }
        printf("FEN: %s\n", line.c_str());
        fflush(stdout);
    }
    bool failed = ferror(book);
    fclose(book);
    if (failed) {
        fprintf(stderr, "evalbook: error reading %s\n", fname);
        printf("info string error reading evalbook file %s\n", fname);
        fflush(stdout);
        exit(EXIT_FAILURE);
    }

    printf("Time %dms\n", (int)(getRealTime() - start));
    fflush(stdout);
    deleteThreadPool(threads);
    exit(EXIT_SUCCESS);
}

void runNetworkEvaluation(const char *fname) {
    FILE *file = openTextFile(fname);
    if (!file) {
        printf("info string cannot open FEN file %s\n", fname);
        fflush(stdout);
        exit(EXIT_FAILURE);
    }
    const Network *net = currentNetwork();
    static Accumulator scratch;
    static Board board;
    // Every output line answers exactly one input line.
    std::string line;
    while (readWholeLine(file, line)) {
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const char *why = boardFromFEN(&board, line.c_str(), 0);
        if (!why) why = boardValidationError(&board);
        if (why)
            printf("info string skipping invalid position (%s): %s\n", why, line.c_str());
        else
            printf("%s ; %d\n", line.c_str(), evaluateNetworkFresh(*net, &board, &scratch));
    }
    const bool failed = ferror(file);
    fclose(file);
    if (failed) printf("info string error reading FEN file %s\n", fname);
    fflush(stdout);
    exit(failed ? EXIT_FAILURE : EXIT_SUCCESS);
}
