/*
 * Checks move generation by counting. Each position is set up from its FEN, perft walks the move
 * tree to the given depth, and the total must equal a known number. A move missing or generated
 * twice normally shifts that total, which shows that something is wrong but not where. Two tables,
 * one shallower and one deeper, share a row type and the same loop, and a last test covers depths
 * of zero and below.
 */
#include <gtest/gtest.h>
#include "board/board.h"
#include "board/movegen.h"
#include "test_setup.h"

namespace {
// Rows with chess960 set to 1 write castling rights as rook files, such as HFhf, in place of the
// KQkq letters.
struct PerftCase {
    const char *fen;
    int chess960;
    int depth;
    uint64_t nodes;
};

// Published reference counts.
const PerftCase Cases[] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0, 5, 4865609},
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 0, 4, 4085603},
    {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 0, 5, 674624},
    {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 0, 4, 422333},
    {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 0, 4, 2103487},
    {"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", 0, 4, 3894594},
};
}  // namespace

TEST(Perft, ReferenceCounts) {
    testSetup();
    for (const auto &c : Cases) {
        Board board;
        boardFromFEN(&board, c.fen, c.chess960);
        // EXPECT lets the loop go on after a mismatch, so one run names each failing FEN.
        EXPECT_EQ(perft(&board, c.depth), c.nodes) << c.fen;
    }
}

namespace {
// Published counts at depth 5 and 6, and Chess960 positions with the king or
// the rook already on its castling square, king and rook trading squares,
// and rights on the b- and g-files (counts agreed with an independent
// engine's perft).
const PerftCase DeepCases[] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0, 6, 119060324},
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 0, 5, 193690690},
    {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 0, 6, 11030083},
    {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 0, 5, 15833292},
    {"r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1", 0, 5, 15833292},
    {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 0, 5, 89941194},
    {"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", 0, 5, 164075551},
    {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", 1, 5, 8146062},
    {"1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1", 1, 5, 8672978},
    {"1r2k1r1/8/8/8/8/8/8/1R2K1R1 w GBgb - 0 1", 1, 5, 6457234},
    {"r5kr/pppppppp/8/8/8/8/PPPPPPPP/R5KR w HAha - 0 1", 1, 5, 7387842},
    {"r3kr2/pppppppp/8/8/8/8/PPPPPPPP/R3KR2 w FAfa - 0 1", 1, 5, 7431031},
    {"r4kr1/pppppppp/8/8/8/8/PPPPPPPP/R4KR1 w GAga - 0 1", 1, 5, 7432739},
    {"2rk3r/pppppppp/8/8/8/8/PPPPPPPP/2RK3R w HChc - 0 1", 1, 5, 7427641},
};
}  // namespace

TEST(Perft, DeepReferenceCounts) {
    testSetup();
    // The fourth and fifth rows are one position with the colours swapped, so both expect
    // 15833292; code that treats the colours differently would split them.
    for (const auto &c : DeepCases) {
        Board board;
        boardFromFEN(&board, c.fen, c.chess960);
        EXPECT_EQ(perft(&board, c.depth), c.nodes) << c.fen;
    }
}

TEST(Perft, DepthZeroAndBelowCountOne) {
    testSetup();
    Board board;
    boardFromFEN(&board, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0);
    EXPECT_EQ(perft(&board, 0), 1u);
    EXPECT_EQ(perft(&board, -1), 1u);
    // The smallest int, written as a subtraction because 2147483648 does not fit in an int.
    EXPECT_EQ(perft(&board, -2147483647 - 1), 1u);
    // 16 pawn moves and 4 knight moves.
    EXPECT_EQ(perft(&board, 1), 20u);
}
