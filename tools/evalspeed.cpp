// Evaluation speed: evaluates a fixed set of positions many times with a warm
// pawn-king cache and prints evaluations per second. Not a test.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "board/bitboards.h"
#include "board/board.h"
#include "eval/evaluate.h"
#include "eval/psqt.h"
#include "platform/platform.h"

namespace {
const char *Positions[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 8",
    "2rq1rk1/pb1nbppp/1p2pn2/2pp4/3P4/1P1BPN2/PBPN1PPP/2RQ1RK1 w - - 0 11",
    "r2qr1k1/1p1nbppp/p2p1n2/2pP4/P3P3/2N2N2/1P2BPPP/R2Q1RK1 w - - 0 13",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "4rrk1/pp3ppp/2p5/3n4/3P4/2NB1R2/PP4PP/5RK1 b - - 0 20",
    "8/5pk1/6p1/8/2B5/1b4P1/5PK1/8 w - - 0 40",
    "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 30",
    "8/8/4k3/3p4/3P4/4K3/8/8 w - - 0 50",
};
}

int main(int argc, char **argv) {
    if (!processorRunsThisProgram("veltrane-evalspeed")) return 1;
    // The tables are set up first, before a board is read or evaluated.
    initAttacks();
    initMasks();
    initEval();
    initZobrist();

    // Text that is no number becomes 0 in atoi; the timed loop then does nothing and 0 evaluations
    // are reported.
    const int rounds = argc > 1 ? atoi(argv[1]) : 200000;
    const int count = (int)(sizeof(Positions) / sizeof(Positions[0]));
    Board boards[sizeof(Positions) / sizeof(Positions[0])];
    for (int i = 0; i < count; i++) boardFromFEN(&boards[i], Positions[i], 0);

    std::unique_ptr<PawnKingTable> table(new PawnKingTable());
    // Printed at the end, so that the evaluations have a use and the compiler cannot drop them.
    long long checksum = 0;
    // One untimed pass fills the pawn-king table that the timed loop shares. Its results go into
    // the checksum too, so the checksum covers rounds + 1 passes while the speed counts only
    // rounds.
    for (int i = 0; i < count; i++) checksum += evaluateBoard(&boards[i], table.get(), 0);

    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; r++)
        for (int i = 0; i < count; i++) checksum += evaluateBoard(&boards[i], table.get(), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The product is taken in double: the default is 200000 * 12 = 2400000, but an int would
    // overflow above about 178 million rounds.
    const double evals = (double)rounds * count;
    printf("%.0f evaluations in %.3f s: %.0f evaluations per second (checksum %lld)\n", evals, seconds, evals / seconds,
           checksum);
    return 0;
}
