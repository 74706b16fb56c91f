// Network evaluation speed on a workload shaped like a search: a walk over
// every move path of depth 3 from each benchmark position, making and
// unmaking moves, with the evaluation asked at every node (incremental
// accumulators, as in the search). The same walk with the hand-written
// evaluation comes first, so the figures compare. Not a test.
//
//   veltrane-netspeed[-popcnt|-pext] [DEPTH] NETWORK...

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
#include "uci/benchmarks.h"

namespace {

struct Walk {
    const Network *net;
    PawnKingTable *pk;
    Accumulator *stack;
    UndoInfo undos[16];
    uint64_t nodes = 0;
    int64_t sum = 0;  // keeps the evaluations from being optimised away
};

void walk(Walk &w, Board *board, int depth, int height) {
    w.nodes++;
    w.sum += w.net ? evaluateNetwork(*w.net, board, w.stack, w.undos, height) : evaluateBoard(board, w.pk, 0);
    if (depth == 0) return;
    Move moves[MOVE_LIST_SIZE];
    const int n = genAllLegalMoves(board, moves);
    for (int i = 0; i < n; i++) {
        applyMove(board, moves[i], &w.undos[height]);
        invalidateAccumulator(&w.stack[height + 1]);
        walk(w, board, depth - 1, height + 1);
        revertMove(board, moves[i], &w.undos[height]);
    }
}

double run(const Network *net, int depth, uint64_t *nodes) {
    std::unique_ptr<PawnKingTable> pk(new PawnKingTable());
    std::vector<Accumulator> stack(16);
    Walk w{net, pk.get(), stack.data()};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; Benchmarks[i][0]; i++) {
        Board board;
        boardFromFEN(&board, Benchmarks[i], 0);
        invalidateAccumulator(&stack[0]);
        walk(w, &board, depth, 0);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *nodes = w.nodes;
    if (w.sum == 42) printf(" ");
    return seconds;
}

}  // namespace

int main(int argc, char **argv) {
    initAttacks();
    initMasks();
    initEval();
    initZobrist();
    int first = 1, depth = 3;
    if (argc > 1 && atoi(argv[1]) > 0) depth = atoi(argv[first++]);
    uint64_t nodes;
    const double hand = run(nullptr, depth, &nodes);
    printf("%-40s %10llu nodes %7.3f s %9.0f nodes/s  1.000\n", "hand-written", (unsigned long long)nodes, hand,
           nodes / hand);
    for (int i = first; i < argc; i++) {
        Network net;
        char why[160];
        if (loadNetworkFile(argv[i], &net, why, sizeof(why))) {
            printf("%-40s refused: %s\n", argv[i], why);
            continue;
        }
        const double t = run(&net, depth, &nodes);
        printf("%-40s %10llu nodes %7.3f s %9.0f nodes/s  %.3f\n", argv[i], (unsigned long long)nodes, t, nodes / t,
               hand / t);
        releaseNetwork(&net);
    }
    return 0;
}
