/*
 * Checks the engine's static exchange evaluation, which answers whether a move's exchange on its
 * target square reaches a threshold, against hand-worked cases and a deliberately slow reference.
 * The reference values the first move as a gain, then recurses with the sides alternating as
 * captures, removing each capturer from an occupancy mask while the board itself stays unchanged.
 * Hand-picked rows pin exact values by testing neighbouring thresholds, and random positions widen
 * the comparison to generated moves. A last test covers the upper estimate of what a position's
 * side to move could win. Each test runs the global setup before it builds or generates positions.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "board/bitboards.h"
#include "board/movegen.h"
#include "random_positions.h"
#include "search/see.h"
#include "test_setup.h"

namespace {

// Takes file letter then rank digit, but square() wants rank first: "e4" becomes rank 3, file 4.
// Nothing is checked, so the text needs a file a-h and a rank 1-8.
int sq(const char *s) { return square(s[1] - '1', s[0] - 'a'); }

// The promotion piece is stored as its distance from KNIGHT, so a knight is stored as 0. For other
// move types promo is ignored and that field is 0 too, which means the default QUEEN has no effect
// on ordinary moves.
Move mv(const char *from, const char *to, int type = NORMAL_MOVE, int promo = QUEEN) {
    return makeMove(sq(from), sq(to), type, type == PROMOTION_MOVE ? promo - KNIGHT : 0);
}

// Slow exchange on one square, computed from scratch at every step: side
// either stands pat or captures with its cheapest attacker (lowest square
// among equals); a king takes only when nothing of the other side would
// still attack the square. Returns side's gain, at least 0.
const int DiagonalDirs[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
const int StraightDirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};

// Finds the men of both colours that attack the square, given the occupancy passed in. Pawn
// attacks are looked up in reverse: the squares from which a white pawn hits the target are those
// a black pawn standing on it would hit. Sliders are traced through occ, so a rook behind another
// rook appears once the front one is removed.
Bitboard slowAttackers(const Board *b, Bitboard occ, int to) {
    Bitboard diag = b->pieces[BISHOP] | b->pieces[QUEEN];
    Bitboard line = b->pieces[ROOK] | b->pieces[QUEEN];
    Bitboard att = (pawnAttacks(BLACK, to) & b->pieces[PAWN] & b->colours[WHITE])
                   | (pawnAttacks(WHITE, to) & b->pieces[PAWN] & b->colours[BLACK])
                   | (knightAttacks(to) & b->pieces[KNIGHT]) | (kingAttacks(to) & b->pieces[KING])
                   | (slowSliderAttacks(to, occ, DiagonalDirs) & diag)
                   | (slowSliderAttacks(to, occ, StraightDirs) & line);
    // The board's piece sets still hold men that have already captured in this exchange. Without
    // this mask they would be found again and the recursion would not run out of attackers.
    return att & occ;
}

// valueOnSquare is the worth of the man now standing on the target, which side may win. The
// recursion ends because every deeper call has one man fewer in occ.
int slowExchange(const Board *b, Bitboard occ, int to, int side, int valueOnSquare) {
    Bitboard att = slowAttackers(b, occ, to);
    Bitboard mine = att & b->colours[side];
    if (!mine) return 0;
    // Relies on the piece types being numbered from PAWN up to KING in order of preference as
    // capturers. The loop stops because mine is not empty, and the king is reached only when no
    // other attacker is left.
    int type = PAWN;
    while (!(mine & b->pieces[type])) type++;
    int from = getlsb(mine & b->pieces[type]);
    // A king's capture ends the exchange: if the other side still attacks the square it is illegal
    // and gains nothing, otherwise nobody can retake and the full value is won. For Re1xe7 against
    // a king on e8 this gives 675, but 0 once a bishop on b4 also covers e7.
    if (type == KING) return (att & b->colours[!side]) ? 0 : valueOnSquare;
    // The capturer becomes the next man at risk, so its own value is passed down for the other
    // side to win.
    int after = valueOnSquare - slowExchange(b, occ & ~(1ull << from), to, !side, SEEPieceValues[type]);
    return std::max(0, after);
}

// Values the given move followed by best play. The first capture is compulsory, so unlike the
// replies the result may be negative: a queen taking a guarded pawn gives 100 - 1300 = -1200.
int slowMoveValue(const Board *b, Move move) {
    int from = moveFrom(move), to = moveTo(move), type = moveType(move);
    // The mover leaves its square, which can open a line behind it, and the target counts as
    // occupied even when the move is quiet.
    Bitboard occ = ((b->colours[WHITE] | b->colours[BLACK]) & ~(1ull << from)) | (1ull << to);
    int gain = SEEPieceValues[pieceType(b->squares[to])];
    int standing = SEEPieceValues[pieceType(b->squares[from])];
    // Castling is encoded as the king moving to its own rook's square, such as e1 to h1. Going on
    // would count that rook as captured material.
    if (type == CASTLE_MOVE) return 0;
    // The target square is empty here, so the gain has to be set by hand. Flipping bit 3 of the
    // square moves one rank to the captured pawn, d6 (43) to d5 (35) or d3 (19) to d4 (27), and
    // clearing it opens the file for rooks behind.
    if (type == ENPASS_MOVE) {
        gain = SEEPieceValues[PAWN];
        occ &= ~(1ull << (to ^ 8));
    }
    // The pawn is exchanged for the new piece, which is then the one at risk. For b7xa8 to a queen
    // the gain is 675 + 1300 - 100 = 1875; if a knight retakes, 1875 - 1300 = 575 remains.
    if (type == PROMOTION_MOVE) {
        gain += SEEPieceValues[movePromoType(move)] - SEEPieceValues[PAWN];
        standing = SEEPieceValues[movePromoType(move)];
    }
    return gain - slowExchange(b, occ, to, !b->turn, standing);
}

// One threshold question: expected is 1 when the move's exchange value is at least threshold, and
// 0 otherwise.
struct SeeCase {
    const char *fen;
    Move move;
    int threshold;
    int expected;
    const char *what;
};

}  // namespace

TEST(StaticExchange, HandPickedExchanges) {
    testSetup();
    // Pairs of rows one point apart fix the exact value. For Rd2xd5 with two rooks on each side,
    // White wins 450 and Black's first rook retakes for 675. White's second rook would win 675 but
    // lose 675 to the last black rook, so White gains nothing more: 450 - 675 = -225. Threshold
    // -225 therefore passes and -224 fails.
    const SeeCase cases[] = {
        {"4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", mv("e4", "d5"), 0, 1, "pawn takes loose knight"},
        {"4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", mv("e4", "d5"), 450, 1, "exact gain reaches threshold"},
        {"4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", mv("e4", "d5"), 451, 0, "one above the gain"},
        {"4k3/8/2p5/3p4/8/8/8/3QK3 w - - 0 1", mv("d1", "d5"), 0, 0, "queen takes guarded pawn"},
        {"4k3/8/2p5/3p4/8/8/8/3QK3 w - - 0 1", mv("d1", "d5"), -1200, 1, "queen for pawn is -1200"},
        {"4k3/8/2p5/3p4/8/8/8/3QK3 w - - 0 1", mv("d1", "d5"), -1199, 0, "queen for pawn is -1200"},
        {"4k3/4p3/8/8/8/8/8/4R1K1 w - - 0 1", mv("e1", "e7"), 0, 0, "king recaptures a lone rook"},
        {"4k3/4p3/8/8/1B6/8/8/4R1K1 w - - 0 1", mv("e1", "e7"), 0, 1, "king cannot recapture: bishop guards"},
        {"4k3/4p3/8/8/8/8/4R3/4R1K1 w - - 0 1", mv("e2", "e7"), 0, 1, "king cannot recapture: x-ray rook"},
        {"4k3/4p3/8/8/8/8/4R3/4R1K1 w - - 0 1", mv("e2", "e7"), 101, 0, "pawn is all that is won"},
        {"3r2k1/3r4/8/3n4/8/8/3R4/3R2K1 w - - 0 1", mv("d2", "d5"), 0, 0, "rear rook behind a recapturer"},
        {"3r2k1/3r4/8/3n4/8/8/3R4/3R2K1 w - - 0 1", mv("d2", "d5"), -225, 1, "rear rook behind a recapturer"},
        {"3r2k1/3r4/8/3n4/8/8/3R4/3R2K1 w - - 0 1", mv("d2", "d5"), -224, 0, "rear rook behind a recapturer"},
        {"3r2k1/8/8/3r4/8/2N5/3R4/3R2K1 w - - 0 1", mv("c3", "d5"), 675, 1, "own rook backs the knight"},
        {"k2r4/3r4/8/8/8/8/3R4/6K1 w - - 0 1", mv("d2", "d7"), 0, 1, "rook for rook is level"},
        {"k2r4/3r4/8/8/8/8/3R4/6K1 w - - 0 1", mv("d2", "d7"), 1, 0, "rook for rook is level"},
        {"4k3/8/8/3n4/8/2N5/8/4K3 w - - 0 1", mv("c3", "d5"), 0, 1, "knight for loose knight"},
        {"4k3/8/2p5/3n4/8/2N5/8/4K3 w - - 0 1", mv("c3", "d5"), 0, 1, "knight for knight is level"},
        {"4k3/8/2p5/3n4/8/2N5/8/4K3 w - - 0 1", mv("c3", "d5"), 1, 0, "knight for knight is level"},
        {"4k3/8/8/3p4/8/2N5/8/4K3 w - - 0 1", mv("c3", "e4"), 0, 0, "knight steps onto a pawn's square"},
        {"4k3/8/8/3p4/8/4PP2/8/4K3 w - - 0 1", mv("e3", "e4"), 0, 1, "guarded push"},
        {"4k3/8/8/3p4/8/4P3/8/4K3 w - - 0 1", mv("e3", "e4"), 0, 0, "unguarded push"},
        {"4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", mv("e1", "h1", CASTLE_MOVE), 0, 1, "castling"},
        {"4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", mv("e1", "a1", CASTLE_MOVE), -500, 1, "castling"},
        {"4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", mv("e1", "h1", CASTLE_MOVE), 1, 0, "castling"},
        {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", mv("b7", "b8", PROMOTION_MOVE), 0, 1, "promotion"},
        {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", mv("b7", "b8", PROMOTION_MOVE), 1200, 1, "promotion"},
        {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", mv("b7", "b8", PROMOTION_MOVE), 1201, 0, "promotion"},
        {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", mv("b7", "b8", PROMOTION_MOVE, KNIGHT), 350, 1, "under-promotion"},
        {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", mv("b7", "b8", PROMOTION_MOVE, KNIGHT), 351, 0, "under-promotion"},
        {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", mv("b7", "a8", PROMOTION_MOVE), 1875, 1, "capturing promotion"},
        {"r3k3/1Pn5/8/8/8/8/8/4K3 w - - 0 1", mv("b7", "a8", PROMOTION_MOVE), 575, 1,
         "promoted queen lost to the knight"},
        {"r3k3/1Pn5/8/8/8/8/8/4K3 w - - 0 1", mv("b7", "a8", PROMOTION_MOVE), 576, 0,
         "promoted queen lost to the knight"},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", mv("e5", "d6", ENPASS_MOVE), 100, 1, "en passant"},
        {"4k3/2p5/8/3pP3/8/8/8/4K3 w - d6 0 1", mv("e5", "d6", ENPASS_MOVE), 1, 0, "en passant, recaptured"},
        {"3rk3/8/8/3pP3/8/8/8/3RK3 w - d6 0 1", mv("e5", "d6", ENPASS_MOVE), 100, 1, "captured pawn unblocks the file"},
        {"3k4/8/8/8/8/3q4/8/3QK3 b - - 0 1", mv("d3", "d1"), 0, 1, "queen for queen is level"},
        {"3k4/8/8/8/8/3q4/4B3/3QK3 b - - 0 1", mv("d3", "d1"), 1, 0, "bishop recaptures before the king"},
        {"3k4/8/8/8/8/3q4/8/3QK3 b - - 0 1", mv("d3", "d1"), 1, 0, "king recaptures a lone queen"},
        {"3k4/8/8/8/8/3q4/8/2RQK3 b - - 0 1", mv("d3", "d1"), 1, 0, "cheaper rook recaptures"},
        {"3k4/8/8/8/8/8/3r4/3QK3 b - - 0 1", mv("d2", "d1"), 626, 0, "king recaptures an unguarded rook"},
        {"3k4/8/8/8/8/8/3r4/3QK3 b - - 0 1", mv("d2", "d1"), 625, 1, "king recaptures an unguarded rook"},
        {"3k4/8/8/8/8/3q4/3r4/3QK3 b - - 0 1", mv("d2", "d1"), 1300, 1, "king may not recapture a guarded rook"},
    };
    for (const auto &c : cases) {
        Board board;
        boardFromFEN(&board, c.fen, 0);
        // The comparison is with the integers 0 and 1, so returning some other nonzero number for
        // success would fail.
        EXPECT_EQ(staticExchangeEvaluation(&board, c.move, c.threshold), c.expected)
            << c.what << ": " << c.fen << " threshold " << c.threshold;
    }
}

// The threshold test against a from-scratch minimax over every noisy move
// (and a sample of quiet ones) of many random positions, at the exact
// result, one either side of it and a spread of fixed thresholds.
TEST(StaticExchange, AgreesWithSlowMinimax) {
    testSetup();
    // Fixed thresholds also exercise answers far from the true value, where an early exit could
    // decide wrongly without the three close thresholds noticing.
    const int fixed[] = {-1300, -675, -450, -100, -1, 0, 1, 100, 350, 450, 675, 1300};
    int checked = 0;
    for (const Board &position : randomPositions(1500, 0x5EE5EE)) {
        Board board = position;
        Move moves[MOVE_LIST_SIZE];
        int count = genAllNoisyMoves(&board, moves);
        // Quiet moves are appended after the noisy ones, so raising count by at most six keeps all
        // noisy moves and the first few quiet ones.
        int quiets = genAllQuietMoves(&board, moves + count);
        count += std::min(quiets, 6);
        for (int i = 0; i < count; i++) {
            const Move move = moves[i];
            const int value = slowMoveValue(&board, move);
            // The first two thresholds must be reached and the third must not, which together fix
            // the exact value.
            for (int t : {value - 1, value, value + 1}) {
                ASSERT_EQ(staticExchangeEvaluation(&board, move, t), value >= t) << "threshold " << t;
            }
            for (int t : fixed) ASSERT_EQ(staticExchangeEvaluation(&board, move, t), value >= t) << "threshold " << t;
            checked++;
        }
    }
    // Guards against passing on an almost empty sample: 1500 positions must supply more than 10000
    // moves, about seven each.
    EXPECT_GT(checked, 10000);
}

// The rows expect the dearest enemy man, even one that cannot be taken at once, plus the promotion
// gain when the side to move has a pawn one step from promoting.
TEST(StaticExchange, BestCaseValue) {
    testSetup();
    const struct {
        const char *fen;
        // With a black queen's target worth 1300 and a pawn on a2, 1300 + 1200 = 2500. A bare
        // enemy king still gives a base of 100, so a white pawn on a7 makes 1300.
        int expected;
    } cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 1300},
        {"r3k3/8/8/8/8/8/8/Q3K3 w - - 0 1", 675},
        {"4k3/2b5/8/8/8/8/8/QR2K3 w - - 0 1", 450},
        {"4k3/2n5/8/8/8/8/8/QR2K3 w - - 0 1", 450},
        {"4k3/3p4/8/8/8/8/8/QR2K3 w - - 0 1", 100},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", 1300},   // a seventh-rank pawn adds 1200
        {"4k3/P7/8/8/8/8/8/4K3 b - - 0 1", 100},    // not for the other side
        {"4k3/8/8/8/8/8/p7/Q3K3 b - - 0 1", 2500},  // black's seventh rank is the second
        {"4k3/8/P7/8/8/8/8/q3K3 w - - 0 1", 1300},  // sixth rank is not enough
    };
    for (const auto &c : cases) {
        Board board;
        boardFromFEN(&board, c.fen, 0);
        EXPECT_EQ(moveBestCaseValue(&board), c.expected) << c.fen;
    }
}
