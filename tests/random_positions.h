#pragma once
// Reproducible positions reached by random legal playouts, for tests that
// compare a fast routine with a slow one over many boards.

#include <cstdint>
#include <vector>

#include "board/board.h"
#include "board/movegen.h"

inline uint64_t nextRandom(uint64_t *state) {
    // xorshift64*
    *state ^= *state >> 12;
    *state ^= *state << 25;
    *state ^= *state >> 27;
    return *state * 2685821657736338717ull;
}

// count positions, each after a random number of random legal moves from one
// of a few varied starting points; games that end early are restarted.
inline std::vector<Board> randomPositions(int count, uint64_t seed) {
    static const char *Starts[] = {
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
        "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
        "2r3k1/1q3ppp/p2p4/1p1Pp3/4P3/1P3Q2/P4PPP/2R3K1 w - - 0 1",
    };
    std::vector<Board> out;
    uint64_t state = seed | 1;
    while ((int)out.size() < count) {
        Board board;
        boardFromFEN(&board, Starts[nextRandom(&state) % 5], 0);
        int plies = 1 + nextRandom(&state) % 60;
        for (int i = 0; i < plies; i++) {
            Move moves[MOVE_LIST_SIZE];
            int n = genAllLegalMoves(&board, moves);
            if (n == 0) break;
            UndoInfo undo;
            applyMove(&board, moves[nextRandom(&state) % n], &undo);
            if (board.halfMoveCounter > 80) break;
        }
        Move moves[MOVE_LIST_SIZE];
        if (genAllLegalMoves(&board, moves) > 0) out.push_back(board);
    }
    return out;
}
