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

// An optional sign and at least one digit, nothing else.
bool wholeNumber(const char *text) {
    if (*text == '+' || *text == '-') text++;
    if (!*text) return false;
    for (; *text; text++)
        if (*text < '0' || *text > '9') return false;
    return true;
}

// Loads a network for a command-line mode and turns it on; ends the process
// when it cannot, saying what is not done, so that a run never passes for
// one with the network.
void useNetworkOrExit(const char *file, const char *notDone) {
    char error[1024];
    if (!useNetworkFile(file, error, sizeof(error))) {
        printf("info string cannot use network %s; %s\n", error, notDone);
        fflush(stdout);
        exit(EXIT_FAILURE);
    }
}

// A command line a mode cannot read: what is wrong and the mode's usage on
// standard error, and the status of a usage error.
[[noreturn]] void usageError(const std::string &problem, const char *usage) {
    fprintf(stderr, "%s\nusage: %s\n", problem.c_str(), usage);
    exit(2);
}

std::string tooMany(const char *mode, const char *first) {
    return std::string(mode) + ": too many arguments, from '" + first + "' on";
}

// Reads the numbers of a mode's command line, depth, threads and hash size
// in that order. Each is clamped to the mode's range later, so it is read
// wide first and a huge one clamps instead of wrapping.
void readNumbers(const char *mode, const char *usage, int count, char **args, int *values) {
    static const char *const names[] = {"depth", "threads", "hash size"};
    for (int i = 0; i < count; i++) {
        if (!wholeNumber(args[i]))
            usageError(std::string(mode) + ": " + names[i] + " '" + args[i] + "' is not a whole number", usage);
        values[i] = commandLineNumber(args[i]);
    }
}

constexpr const char *BenchUsage = "bench [DEPTH [THREADS [HASH_MB [NETWORK|<embedded>]]]]";
constexpr const char *EvalBookUsage = "evalbook FILE [DEPTH [THREADS [HASH_MB]]]";
constexpr const char *EvalNetUsage = "evalnet NETWORK FENFILE";

}  // namespace

void handleCommandLine(int argc, char **argv) {
    if (argc < 2) return;
    const char *mode = argv[1];
    if (strEquals(mode, "datagen")) datagenMain(argc - 2, argv + 2);
    if (strEquals(mode, "bench")) {
        if (argc > 6) usageError(tooMany("bench", argv[6]), BenchUsage);
        int values[3] = {13, 1, 16};
        readNumbers("bench", BenchUsage, std::min(argc - 2, 3), argv + 2, values);
        // After depth, threads and hash, a network file (or <embedded>): the
        // benchmark then runs with the network evaluation.
        if (argc > 5) useNetworkOrExit(argv[5], "the benchmark is not run");
        runBenchmark(values[0], values[1], values[2]);
    }
    if (strEquals(mode, "evalnet")) {
        // Without both files there is nothing to evaluate; waiting for UCI
        // commands instead would look like a hang.
        if (argc < 4) usageError(argc < 3 ? "evalnet: no network and no FEN file" : "evalnet: no FEN file", EvalNetUsage);
        if (argc > 4) usageError(tooMany("evalnet", argv[4]), EvalNetUsage);
        useNetworkOrExit(argv[2], "nothing is evaluated");
        runNetworkEvaluation(argv[3]);
    }
    if (strEquals(mode, "evalbook")) {
        if (argc < 3) usageError("evalbook: no file of positions", EvalBookUsage);
        if (argc > 6) usageError(tooMany("evalbook", argv[6]), EvalBookUsage);
        int values[3] = {12, 1, 2};
        readNumbers("evalbook", EvalBookUsage, std::min(argc - 3, 3), argv + 3, values);
        runEvalBook(argv[2], values[0], values[1], values[2]);
    }
    // GUIs may start an engine with arguments of their own: the protocol
    // still starts, and the argument is named where a person would look.
    fprintf(stderr, "veltrane: unknown argument '%s' ignored; reading UCI commands\n", mode);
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
