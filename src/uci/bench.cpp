// The fixed benchmark: fifty built-in positions searched to one depth.

#include <cstdio>
#include <cstring>

#include "../board/move.h"
#include "../search/search.h"
#include "../search/thread.h"
#include "../search/timeman.h"
#include "../search/tt.h"
#include "benchmarks.h"
#include "engine.h"
#include "modes.h"
#include "report.h"

namespace {

constexpr const char *Usage = "bench [DEPTH [THREADS [HASH_MB [NETWORK|<embedded>]]]]";

// Results are kept in arrays and printed after the last search, so the table comes out in one
// block below the searches' own reports. Returns the exit status: 1 when the engine cannot be
// opened, otherwise 0.
int runBenchmark(int depth, int threadCount, int megabytes) {
    clampModeNumbers(&depth, &threadCount, &megabytes);

    static const int count = 50;
    // The search loop stops at an empty text but the report loop reads all 50 slots, so the list
    // must hold at least fifty positions before its end.
    int scores[count];
    Move bestMoves[count], ponderMoves[count];
    double times[count];
    uint64_t nodes[count];

    static Engine engine;
    if (!openEngine(&engine, threadCount, megabytes)) return 1;
    // Taken once the engine is open, so the overall speed leaves out making the threads and the
    // table.
    double start = getRealTime();
    static SearchLimits limits;
    memset(&limits, 0, sizeof(limits));
    limits.hasDepthLimit = 1;
    limits.maxDepth = depth;
    limits.pvLines = 1;
    limits.report = printSearchReport;

    for (int i = 0; i < count && Benchmarks[i][0]; i++) {
        limits.startTime = getRealTime();
        boardFromFEN(&engine.board, Benchmarks[i], 0);
        getBestMove(engine.threads, &engine.board, &limits, &bestMoves[i], &ponderMoves[i]);
        // The score thread 0 recorded for its last (the requested) depth.
        scores[i] = engine.threads[0].lineScores[0];
        times[i] = getRealTime() - limits.startTime;
        nodes[i] = nodesSearchedThreadPool(engine.threads);
        // Cleared after the time is taken: clearing counts in the overall time but not in this
        // position's, and the next search finds no entries of this one.
        clearTT(&engine.table);
    }

    printf("\n");
    for (int i = 0; i < 81; i++) putchar('=');
    printf("\n");

    uint64_t overall = 0;
    for (int i = 0; i < count; i++) {
        char best[6], ponder[6];
        moveToString(bestMoves[i], best, 0);
        moveToString(ponderMoves[i], ponder, 0);
        // Times are in milliseconds, and the added 1 keeps a time of 0 from dividing by zero:
        // 500000 nodes in 999 ms give 500000 nps.
        printf("Bench [# %2d] %5d cp  Best:%6s  Ponder:%6s %12llu nodes %8d nps\n", i + 1, scores[i], best, ponder,
               (unsigned long long)nodes[i], (int)(1000.0 * nodes[i] / (times[i] + 1)));
        overall += nodes[i];
    }

    for (int i = 0; i < 81; i++) putchar('=');
    printf("\n");

    double elapsed = getRealTime() - start;
    printf("OVERALL: %53llu nodes %8d nps\n", (unsigned long long)overall, (int)(1000.0 * overall / (elapsed + 1)));
    fflush(stdout);

    closeEngine(&engine);
    return 0;
}

}  // namespace

int benchMain(int argc, char **argv) {
    if (argc > 4) return usageError(tooManyArguments("bench", argv[4]), Usage);
    int values[3] = {13, 1, 16};
    // Three arguments at most are numbers, a fourth is the network. Places not given keep their
    // defaults: "bench 10" runs with 10, 1 and 16.
    if (!readModeNumbers("bench", Usage, argc < 3 ? argc : 3, argv, values)) return 2;
    // After depth, threads and hash, a network file (or <embedded>): the
    // benchmark then runs with the network evaluation.
    if (argc > 3 && !useNetworkForMode(argv[3], "the benchmark is not run")) return 1;
    return runBenchmark(values[0], values[1], values[2]);
}
