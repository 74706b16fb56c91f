// Hand-worked values of single term groups in small positions, and the
// whole-position adjustments (closedness, scale factor, phase).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "board/board.h"
#include "eval/evaluate.h"
#include "test_setup.h"
#include "uci/benchmarks.h"

namespace {

// Packs two scores into one int so that a single addition sums both. The shift is done unsigned
// because eg may be negative. A negative mg borrows from the upper half: S(-1, 0) is -1, whose
// upper 16 bits are all ones, so the halves cannot be read back by a plain shift.
constexpr int S(int mg, int eg) { return (int)((uint32_t)eg << 16) + mg; }

enum Group { PAWNS, KING_PAWNS, KNIGHTS, BISHOPS, ROOKS, KINGS, PASSED, THREATS, CLOSEDNESS };

// Lets the case table name a group by constant. The pointer leads into t and is valid only as long
// as t is. A value without a case yields nullptr, which the caller indexes unchecked, so a new
// Group entry needs its case here.
const int *groupOf(const EvalTrace &t, Group g) {
    switch (g) {
    case PAWNS: return t.pawns;
    case KING_PAWNS: return t.kingPawns;
    case KNIGHTS: return t.knights;
    case BISHOPS: return t.bishops;
    case ROOKS: return t.rooks;
    case KINGS: return t.kings;
    case PASSED: return t.passed;
    case THREATS: return t.threats;
    case CLOSEDNESS: return t.closedness;
    }
    return nullptr;
}

EvalTrace traceOf(const char *fen) {
    // Setup runs on every call, before the board is filled, so callers such as the case loop need
    // no setup of their own.
    testSetup();
    Board board;
    boardFromFEN(&board, fen, 0);
    // A new table per call means no pawn entry from an earlier position can be reused, so the pawn
    // groups are computed for this position alone.
    std::unique_ptr<PawnKingTable> table(new PawnKingTable());
    EvalTrace t;
    // Fields that the evaluation leaves unwritten then read as 0 instead of leftover stack
    // contents.
    memset(&t, 0, sizeof t);
    evaluateBoardTraced(&board, table.get(), 0, &t);
    return t;
}

// The expected score is seen from the given colour's own side and is not negated for black: the
// connected black pawn on e6 is expected as a positive S(23, 11), because black's share is
// subtracted only in the total.
struct TermCase {
    const char *what;
    const char *fen;
    Group group;
    int colour;
    int expected;
};

// Each expected value is worked out by hand from the term definitions; the
// comments give the pieces of the sum.
const TermCase Cases[] = {
    // Pawn structure
    {"isolated doubled pawns, stoppers on own file: isolated + stacked[0], twice",
     "4k3/8/4p3/8/4P3/8/4P3/4K3 w - - 0 1", PAWNS, WHITE, S(-22, -60)},
    {"isolated doubled pawns, a stopper on the adjacent file: stacked[1]", "4k3/3p4/4p3/8/4P3/8/4P3/4K3 w - - 0 1",
     PAWNS, WHITE, S(-24, -42)},
    {"black e6 connected to d7 (relative rank 2, d/e column), d7 nothing", "4k3/3p4/4p3/8/4P3/8/4P3/4K3 w - - 0 1",
     PAWNS, BLACK, S(23, 11)},
    {"backward e3 (open to the enemy: row 1) and connected d4", "4k3/8/8/3p4/3P4/4P3/8/4K3 w - - 0 1", PAWNS, WHITE,
     S(11, -9)},
    {"a pawn that can be pushed under exchange: candidate[1][3] + backward + connected, d4 connected",
     "4k3/8/3p4/8/3PP3/8/8/4K3 w - - 0 1", PAWNS, WHITE, S(39, 49)},
    {"lone d6 against d4/e4: isolated only", "4k3/8/3p4/8/3PP3/8/8/4K3 w - - 0 1", PAWNS, BLACK, S(-5, -12)},

    // King shelter and storm (files f, g, h; Mirror folds h onto a)
    {"g1 shelter f2 g3 h2, storm pawn h4 unblocked", "k7/8/8/8/7p/6P1/5P1P/6K1 w - - 0 1", KING_PAWNS, WHITE,
     S(58, -14)},
    {"storm pawn h3 stands right in front of h2: blocked entry", "k7/8/8/8/8/6Pp/5P1P/6K1 w - - 0 1", KING_PAWNS, WHITE,
     S(56, -19)},
    {"king on a1 without pawns looks at files a and b only, distance 7", "7k/8/8/8/8/8/8/K7 w - - 0 1", KING_PAWNS,
     WHITE, S(-56, 39)},

    // Knights
    {"defended outpost e5, full mobility", "4k3/8/8/4N3/3P4/8/8/4K3 w - - 0 1", KNIGHTS, WHITE, S(78, -7)},
    {"d7 pawn can still chase the knight: no outpost, c6 out of the mobility area",
     "4k3/3p4/8/4N3/3P4/8/8/4K3 w - - 0 1", KNIGHTS, WHITE, S(30, 12)},
    {"edge outpost a5, four squares from both kings", "4k3/8/8/N7/1P6/8/8/4K3 w - - 0 1", KNIGHTS, WHITE, S(19, -12)},

    // Bishops
    {"b2 sees d4 and e5 through no pawns: long diagonal, mobility 9", "4k3/8/8/8/8/8/1B6/4K3 w - - 0 1", BISHOPS, WHITE,
     S(46, 30)},
    {"g2 behind its own f3 pawn: no long diagonal, mobility 4", "4k3/8/8/8/8/5P2/6B1/4K3 w - - 0 1", BISHOPS, WHITE,
     S(9, -17)},

    // Rooks
    {"open file and the seventh rank with the king on the eighth", "6k1/R7/8/8/8/8/8/4K3 w - - 0 1", ROOKS, WHITE,
     S(136, 25)},
    {"enemy king on the sixth: no seventh-rank bonus", "8/R7/6k1/8/8/8/8/4K3 w - - 0 1", ROOKS, WHITE, S(140, -5)},
    {"rook x-rays through its own queen", "4k3/8/8/8/8/8/Q7/R3K3 w - - 0 1", ROOKS, WHITE, S(47, 46)},

    // King safety: defenders f2 g2 h2 = S(9, 6)
    {"one knight near the king and no enemy queen: defenders only", "k7/8/8/8/5n2/8/5PPP/6K1 w - - 0 1", KINGS, WHITE,
     S(9, 6)},
    {"the same knight with a distant queen: danger 298 (safe Nf-e2 and Qb1 checks)",
     "kq6/8/8/8/5n2/8/5PPP/6K1 w - - 0 1", KINGS, WHITE, S(-114, -8)},
    {"two knights, no queen: danger 79", "k7/8/8/8/4nn2/8/5PPP/6K1 w - - 0 1", KINGS, WHITE, S(1, 3)},

    // Passed pawns
    {"d5 passer, king e8 attacks d7/d8: no safe path", "4k3/8/8/3P4/8/8/8/4K3 w - - 0 1", PASSED, WHITE, S(30, 62)},
    {"d5 passer with a free, unattacked path", "7k/8/8/3P4/8/8/8/4K3 w - - 0 1", PASSED, WHITE, S(12, 120)},
    {"doubled passers: the rear one only gets the blocked-square entry", "7k/8/8/3P4/3P4/8/8/4K3 w - - 0 1", PASSED,
     WHITE, S(-54, 158)},
    {"square in front empty but attacked", "8/4k3/8/3P4/8/8/8/4K3 w - - 0 1", PASSED, WHITE, S(27, 24)},

    // Threats
    {"knight attacked by a pawn and not defended", "4k3/8/3p4/4N3/8/8/8/4K3 w - - 0 1", THREATS, WHITE, S(-53, -57)},
    {"pawn d6 is not threatened and has no push threat", "4k3/8/3p4/4N3/8/8/8/4K3 w - - 0 1", THREATS, BLACK, S(0, 0)},

    // Closedness classes
    {"starting position: class 5, two knights and two rooks",
     "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", CLOSEDNESS, WHITE, S(-16, 4)},
    {"eight rammed pairs: class 8", "4k3/8/8/pppppppp/PPPPPPPP/8/8/1N2K3 w - - 0 1", CLOSEDNESS, WHITE, S(-6, 9)},
    {"eight rammed pairs: class 8, black rook", "r3k3/8/8/pppppppp/PPPPPPPP/8/8/4K3 w - - 0 1", CLOSEDNESS, BLACK,
     S(-35, -21)},
    {"no pawns: class 0", "4k3/8/8/8/8/8/8/RN2K3 w - - 0 1", CLOSEDNESS, WHITE, S(58, -22)},
};

}  // namespace

TEST(EvalTerms, HandWorkedValues) {
    for (const auto &c : Cases) {
        const EvalTrace t = traceOf(c.fen);
        // Comparing the packed number checks both halves at once. The message unpacks it, since a
        // raw value such as -3932182 for S(-22, -60) tells a reader little.
        const int got = groupOf(t, c.group)[c.colour];
        EXPECT_EQ(got, c.expected) << c.what << "\n  " << c.fen << "\n  got S(" << midgameOf(got) << ", "
                                   << endgameOf(got) << ")";
    }
}

// The factor is in 128ths of the endgame score: 128 keeps it, 64 turns 100 into 50, 144 raises it
// to 112 after truncation, and 0 removes it.
struct ScaleCase {
    const char *what;
    const char *fen;
    int factor;
};

TEST(EvalScale, FactorsByMaterial) {
    const ScaleCase cases[] = {
        {"opposite bishops", "4k3/p7/8/8/3b4/8/P3B3/4K3 w - - 0 1", 64},
        {"opposite bishops and one knight each", "4k3/p4n2/8/8/3b4/8/P3B1N1/4K3 w - - 0 1", 106},
        {"opposite bishops and one rook each", "r3k3/p7/8/8/3b4/8/P3B3/R3K3 w - - 0 1", 96},
        {"same-coloured bishops", "4k3/p7/8/8/2b5/8/P3B3/4K3 w - - 0 1", 128},
        {"lone queen against rook and knight", "4k3/8/8/3rn3/8/8/8/3QK3 w - - 0 1", 88},
        {"knight alone against pawns", "6k1/8/8/3N4/2p5/8/8/6K1 w - - 0 1", 0},
        {"bishop alone against nothing", "6k1/8/8/3B4/8/8/8/6K1 b - - 0 1", 0},
        {"three extra pawns, no pieces", "4k3/8/8/8/8/8/PPPP4/4K3 w - - 0 1", 144},
        {"two extra pawns only", "4k3/8/8/8/8/8/PP6/4K3 w - - 0 1", 128},
    };
    for (const auto &c : cases) {
        // Only the factor is compared, so these cases do not depend on the exact weights behind
        // the score, apart from which side the endgame score favours.
        const EvalTrace t = traceOf(c.fen);
        EXPECT_EQ(t.scaleFactor, c.factor) << c.what << "  " << c.fen;
    }

    // With the factor 0 only the midgame half survives the blend
    Board board;
    boardFromFEN(&board, "6k1/8/8/3N4/2p5/8/8/6K1 w - - 0 1", 0);
    const EvalTrace t = traceOf("6k1/8/8/3N4/2p5/8/8/6K1 w - - 0 1");
    // The factor belongs to the side that the endgame score favours, with 0 counting as white.
    // This makes sure that white, with the lone knight, is the side being scaled.
    ASSERT_GE(endgameOf(t.total), 0);
    EXPECT_EQ(t.phase, 245);  // p = 23: (256 * 23 + 12) / 24
    // The midgame weight left is 11 of 256, and white to move adds 20. A midgame score of 300
    // would give 3300 / 256 = 12, then 32.
    EXPECT_EQ(t.result, midgameOf(t.total) * (256 - 245) / 256 + 20);
}

TEST(EvalScale, NegativePhaseWithPromotedQueens) {
    // Seven queens: p = 24 - 28 = -4, phase = -1012 / 24 = -42 (not -43)
    const EvalTrace t = traceOf("7k/8/8/8/8/8/QQQQQQQ1/K7 b - - 0 1");
    EXPECT_EQ(t.phase, -42);
    // With phase -42 the midgame weight is 256 + 42 = 298, so the two weights still add up to 256.
    // No scale factor appears, so the expected value holds for a factor of 128. The sum is divided
    // once and truncates toward zero.
    const long long blend = ((long long)midgameOf(t.total) * 298 + (long long)endgameOf(t.total) * -42) / 256;
    EXPECT_EQ(t.blended, (int)blend);
    EXPECT_EQ(t.result, 20 - (int)blend);  // black to move
}

TEST(EvalScale, ComplexityNeverFlipsTheEndgameSign) {
    // Bare kings: eg 0 gives sign 0, so complexity adds nothing
    const EvalTrace bare = traceOf("4k3/8/8/8/8/8/8/4K3 w - - 0 1");
    // The total already contains complexity, so it is taken out to get the endgame score on which
    // the adjustment was based.
    EXPECT_EQ(endgameOf(bare.total - bare.complexity), 0);
    EXPECT_EQ(bare.complexity, 0);
    EXPECT_EQ(bare.scaleFactor, 128);  // eg 0 makes white the strong side

    // Knight endgame without pawns: complexity 0 + 0 + 0 - 144 pulls eg toward 0
    const EvalTrace kn = traceOf("4k3/8/8/8/8/8/8/3NK3 w - - 0 1");
    const int eg = endgameOf(kn.total - kn.complexity);
    // The expected value below is written for a positive endgame score only; with a negative one
    // the adjustment would have to point the other way.
    ASSERT_GT(eg, 0);
    // The reduction stops at zero: an endgame score of 100 loses 100 and one of 200 loses 144,
    // leaving 56. The midgame half must stay untouched.
    EXPECT_EQ(endgameOf(kn.complexity), -(eg < 144 ? eg : 144));
    EXPECT_EQ(midgameOf(kn.complexity), 0);

    // Pawns on both flanks and pieces: 9 * 4 + 71 - 144 = -37
    const EvalTrace fl = traceOf("4k3/p6p/8/8/8/8/P6P/R3K3 w - - 0 1");
    const int eg2 = endgameOf(fl.total - fl.complexity);
    // At 37 or less the limit at zero could hide the computed amount: a score of 30 would lose
    // only 30. The assertion keeps the test on the unlimited path.
    ASSERT_GT(eg2, 37);
    EXPECT_EQ(endgameOf(fl.complexity), -37);
}

// Pawns on the first and last ranks and crowded boards are accepted by the
// board; the evaluation must stay inside its tables and keep its symmetry.
TEST(EvalOddBoards, BackRankPawnsAndExtraPieces) {
    testSetup();
    // These boards go far beyond normal material. The third has 30 queens, so p = 24 - 120 = -96
    // and the phase is -24564 / 24 = -1023, well outside the usual 0 to 256.
    const char *fens[] = {
        "P3k2P/8/8/8/8/8/8/p3K2p w - - 0 1",
        "pppPkPPP/8/8/8/8/8/8/PPPpKppp b - - 0 1",
        "QQQQkQQQ/QQQQQQQQ/8/8/8/8/qqqqqqqq/qqqqKqqq w - - 0 1",
        "RNBQKBNR/PPPPPPPP/8/8/8/8/pppppppp/rnbqkbnr w - - 0 1",
    };
    std::unique_ptr<PawnKingTable> table(new PawnKingTable());
    for (const char *fen : fens) {
        Board board;
        boardFromFEN(&board, fen, 0);
        const int value = evaluateBoard(&board, table.get(), 0);
        // The first call stores the pawn entry and this one can reuse it, so stored and computed
        // pawn terms must agree even with pawns on the back ranks. The traced call below must give
        // the same value again.
        EXPECT_EQ(value, evaluateBoard(&board, table.get(), 0)) << fen;
        EvalTrace t;
        EXPECT_EQ(evaluateBoardTraced(&board, table.get(), 0, &t), value) << fen;
    }
}

// Whole evaluations of the fifty benchmark positions with the weights as
// tuned: a change of any weight these positions reach shows here, in the
// position that reaches it (the bench node count guards the rest).
TEST(EvalValues, BenchmarkPositions) {
    testSetup();
    // Values follow the order of Benchmarks and are relative to the side to move, including its 20
    // points. A deliberate weight change means updating the entries it affects.
    const int expected[50] = {
        -4,  -83,  278,  -1251, 145,  162, 4,    -41,  -204, -521, 63,  -108, -114, -35, 57,   13,   48,
        121, 120,  -100, -373,  54,   -30, -200, -26,  172,  34,   44,  2,    -120, 112, -138, -120, -122,
        104, -189, -264, 374,   -176, 33,  94,   -510, 51,   164,  -93, 47,   -23,  6,   121,  113,
    };
    // Sharing one table across the positions must not alter any value, since an entry is used only
    // when its key matches.
    std::unique_ptr<PawnKingTable> table(new PawnKingTable());
    int i = 0;
    // The list ends at an entry whose first character is the terminator. The loop indexes expected
    // by i before the count is checked, so a position added to Benchmarks needs its value, and a
    // larger array, here at the same time.
    for (; Benchmarks[i][0]; i++) {
        Board board;
        boardFromFEN(&board, Benchmarks[i], 0);
        EXPECT_EQ(evaluateBoard(&board, table.get(), 0), expected[i]) << "position " << i << ": " << Benchmarks[i];
    }
    // Catches a list that has become shorter, which the loop alone would pass without noticing.
    // This is also why i is declared outside the loop.
    EXPECT_EQ(i, 50);
}
