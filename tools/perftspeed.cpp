// Move-generation speed baseline: perft 6 from the start position, timed.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "board/bitboards.h"
#include "board/board.h"
#include "board/movegen.h"
#include "eval/psqt.h"
#include "platform/platform.h"

int main(int argc, char **argv) {
    if (!processorRunsThisProgram("veltrane-perftspeed")) return 1;
    int depth = argc > 1 ? atoi(argv[1]) : 6;
    initAttacks();
    initMasks();
    initEval();
    initZobrist();

    Board board;
    boardFromFEN(&board, StartPosition, 0);
    // The clock starts once the tables and the board are ready, so only perft is measured.
    auto start = std::chrono::steady_clock::now();
    uint64_t nodes = perft(&board, depth);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A shallow perft may end before the clock moves on; the rate is then given as 0 instead of
    // dividing by zero.
    printf("perft %d: %llu nodes in %.3f s, %.0f nodes per second\n", depth, (unsigned long long)nodes, seconds,
           seconds > 0 ? nodes / seconds : 0.0);
    return 0;
}
