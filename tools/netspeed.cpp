// Network evaluation speed on a workload shaped like a search: a walk over
// every move path of depth 3 from each benchmark position, making and
// unmaking moves, with the evaluation asked at every node (incremental
// accumulators, as in the search). The same walk with the hand-written
// evaluation comes first, so the figures compare. Not a test.
//
//   veltrane-netspeed[-popcnt|-pext] [DEPTH [ROUNDS]] NETWORK...

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "board/bitboards.h"
#include "board/movegen.h"
#include "eval/evaluate.h"
#include "eval/psqt.h"
#include "nnue/accumulator.h"
#include "platform/platform.h"
#include "uci/benchmarks.h"

namespace {

struct Walk {
    const Network *net;
    PawnKingTable *pk;
    Accumulator *stack;
    RefreshCache *cache;
    UndoInfo undos[16];
    uint64_t nodes = 0;
    int64_t sum = 0;  // keeps the evaluations from being optimised away
};

void walk(Walk &w, Board *board, int depth, int height) {
    w.nodes++;
    w.sum += w.net ? evaluateNetwork(*w.net, board, w.stack, w.undos, height, w.cache) : evaluateBoard(board, w.pk, 0);
    if (depth == 0) return;
    Move moves[MOVE_LIST_SIZE];
    const int n = genAllLegalMoves(board, moves);
    for (int i = 0; i < n; i++) {
        applyMove(board, moves[i], &w.undos[height]);
        walk(w, board, depth - 1, height + 1);
        revertMove(board, moves[i], &w.undos[height]);
    }
}

double run(const Network *net, int depth, uint64_t *nodes) {
    std::unique_ptr<PawnKingTable> pk(new PawnKingTable());
    std::vector<Accumulator> stack(16);
    auto cache = std::make_unique<RefreshCache>();
    Walk w{net, pk.get(), stack.data(), cache.get(), {}};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; Benchmarks[i][0]; i++) {
        Board board;
        boardFromFEN(&board, Benchmarks[i], 0);
        walk(w, &board, depth, 0);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *nodes = w.nodes;
    if (w.sum == 42) printf(" ");
    return seconds;
}

}  // namespace

int main(int argc, char **argv) {
    if (!processorRunsThisProgram("veltrane-netspeed")) return 1;
    initAttacks();
    initMasks();
    initEval();
    initZobrist();
    int first = 1, depth = 3, rounds = 5;
    if (argc > first && atoi(argv[first]) > 0) depth = atoi(argv[first++]);
    if (argc > first && atoi(argv[first]) > 0) rounds = atoi(argv[first++]);

    // Every network loaded first; index 0 is the hand-written evaluation.
    std::vector<Network> nets(1);
    std::vector<const char *> names = {"hand-written"};
    for (int i = first; i < argc; i++) {
        Network net;
        char why[160];
        if (loadNetworkFile(argv[i], &net, why, sizeof(why))) {
            printf("%-40s refused: %s\n", argv[i], why);
            continue;
        }
        nets.push_back(net);
        names.push_back(argv[i]);
    }

    // Rounds alternate over the evaluations, so that a change in the
    // machine's load touches all of them alike; the median is reported.
    std::vector<std::vector<double>> times(nets.size());
    uint64_t nodes = 0;
    for (int r = 0; r < rounds; r++)
        for (size_t k = 0; k < nets.size(); k++) times[k].push_back(run(k ? &nets[k] : nullptr, depth, &nodes));
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double hand = median(times[0]);
    printf("depth %d, %d rounds, %llu nodes a walk; median seconds, nodes per second, speed against hand-written\n",
           depth, rounds, (unsigned long long)nodes);
    for (size_t k = 0; k < nets.size(); k++) {
        const double t = median(times[k]);
        printf("%-40s %7.3f s %9.0f nodes/s  %.3f\n", names[k], t, nodes / t, hand / t);
        if (k) releaseNetwork(&nets[k]);
    }
    return 0;
}
