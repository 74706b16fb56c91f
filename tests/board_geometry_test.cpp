/*
 * Checks the precomputed masks, attack lookups and slider tables of the board code in three ways:
 * against expected sets written out by hand, against a plain walk between every pair of squares,
 * and by following the tables' memory layout. A square is rank * 8 + file with both counted from
 * 0, so e4 is 3 * 8 + 4 = 28 and its set is 1ull << 28. Each test calls testSetup before it reads
 * a table.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "board/bitboards.h"
#include "test_setup.h"

namespace {
enum { A1 = 0, B1 = 1, H1 = 7, A2 = 8, B3 = 17, D4 = 27, E4 = 28, F6 = 45, G7 = 54, H8 = 63 };

// A repeated square changes nothing. Values must lie in 0 to 63, since a wider shift is undefined.
Bitboard squares(std::initializer_list<int> list) {
    Bitboard b = 0;
    for (int sq : list) b |= 1ull << sq;
    return b;
}

// Rectangle of squares from (rank r1, file f1) to (rank r2, file f2), inclusive.
Bitboard box(int r1, int f1, int r2, int f2) {
    // A rectangle with r1 > r2 or f1 > f2 stays empty. box(2, 3, 5, 5) covers d3 to f6, 12
    // squares.
    Bitboard b = 0;
    for (int r = r1; r <= r2; r++)
        for (int f = f1; f <= f2; f++) b |= 1ull << (r * 8 + f);
    return b;
}
}  // namespace

TEST(Geometry, DocumentedMaskExamples) {
    testSetup();
    struct Case {
        const char *what;
        Bitboard got, want;
    };
    // The lookups run while this array is built, so testSetup has to come before it, not just
    // before the loop. King areas reach one rank further forwards, and on an edge file one file
    // further inwards: White's e4 gives d3 to f6, a1 gives a1 to c3. Rook masks leave out the far
    // edge squares that the attacks include.
    const Case cases[] = {
        {"between a1 h8", bitsBetweenMasks(A1, H8),
         box(1, 1, 1, 1) | box(2, 2, 2, 2) | box(3, 3, 3, 3) | box(4, 4, 4, 4) | box(5, 5, 5, 5) | box(6, 6, 6, 6)},
        {"between a1 b3", bitsBetweenMasks(A1, B3), 0},
        {"between a1 a2", bitsBetweenMasks(A1, A2), 0},
        {"between a1 a1", bitsBetweenMasks(A1, A1), 0},
        {"between h1 a1", bitsBetweenMasks(H1, A1), box(0, 1, 0, 6)},
        {"rook a1 empty", rookAttacks(A1, 0), (Files[0] | Ranks[0]) & ~1ull},
        {"rook mask a1", RookTable[A1].mask, box(0, 1, 0, 6) | box(1, 0, 6, 0)},
        {"king area white a1", kingAreaMasks(WHITE, A1), box(0, 0, 2, 2)},
        {"king area white e4", kingAreaMasks(WHITE, E4), box(2, 3, 5, 5)},
        {"king area black e4", kingAreaMasks(BLACK, E4), box(1, 3, 4, 5)},
        {"king area black h8", kingAreaMasks(BLACK, H8), box(5, 5, 7, 7)},
        {"forward ranks white 0", forwardRanksMasks(WHITE, 0), ~0ull},
        {"forward ranks black 0", forwardRanksMasks(BLACK, 0), Ranks[0]},
        {"forward file black e4", forwardFileMasks(BLACK, E4), box(0, 4, 3, 4)},
        {"passed white e4", passedPawnMasks(WHITE, E4), box(4, 3, 7, 5)},
        {"passed black e4", passedPawnMasks(BLACK, E4), box(0, 3, 2, 5)},
        {"outpost square white e4", outpostSquareMasks(WHITE, E4), box(4, 3, 7, 3) | box(4, 5, 7, 5)},
        {"connected white e4", pawnConnectedMasks(WHITE, E4), box(2, 3, 3, 3) | box(2, 5, 3, 5)},
        {"connected black e4", pawnConnectedMasks(BLACK, E4), box(3, 3, 4, 3) | box(3, 5, 4, 5)},
        {"connected white a1", pawnConnectedMasks(WHITE, A1), 0},
        {"connected white e8", pawnConnectedMasks(WHITE, 60), 0},
        {"adjacent files a", adjacentFilesMasks(0), Files[1]},
        {"adjacent files e", adjacentFilesMasks(4), Files[3] | Files[5]},
        {"outpost ranks white", outpostRanksMasks(WHITE), 0x0000FFFFFF000000ull},
        {"outpost ranks black", outpostRanksMasks(BLACK), 0x000000FFFFFF0000ull},
        {"pawn attacks white a2", pawnAttacks(WHITE, A2), squares({B3})},
        {"pawn attacks white h8", pawnAttacks(WHITE, H8), 0},
        {"pawn attacks black b1", pawnAttacks(BLACK, B1), 0},
        {"knight a1", knightAttacks(A1), squares({10, B3})},
        {"king h8", kingAttacks(H8), squares({54, 55, 62})},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;

    EXPECT_EQ(popcount(rookAttacks(A1, 0)), 14);
    // The blocker on f6 is itself attacked, but it hides g7 behind it.
    EXPECT_TRUE(testBit(bishopAttacks(D4, 1ull << F6), F6));
    EXPECT_FALSE(testBit(bishopAttacks(D4, 1ull << F6), G7));
    EXPECT_EQ(popcount(RookTable[D4].mask), 10);
    EXPECT_EQ(distanceBetween(A1, H8), 7);
    EXPECT_EQ(kingPawnFileDistance(4, 0), 0);
    EXPECT_EQ(kingPawnFileDistance(0, 0x80), 7);
    // The second argument holds one bit per file. 0x81 is files a and h, 3 and 4 files away from
    // file 3, and the nearer one counts; an empty set gives 0.
    EXPECT_EQ(kingPawnFileDistance(3, 0x81), 3);
    EXPECT_EQ(kingPawnFileDistance(3, 0x08), 0);
}

// The squares strictly between every pair, from a walk along the line.
TEST(Geometry, BitsBetweenEveryPair) {
    testSetup();
    for (int s1 = 0; s1 < 64; s1++) {
        for (int s2 = 0; s2 < 64; s2++) {
            int dr = rankOf(s2) - rankOf(s1), df = fileOf(s2) - fileOf(s1);
            Bitboard want = 0;
            // The walk below stops only on s2, so it may run only for aligned pairs; from a1
            // towards b3 it would step past the target and off the board.
            bool line = (dr == 0 || df == 0 || std::abs(dr) == std::abs(df)) && s1 != s2;
            if (line) {
                int sr = (dr > 0) - (dr < 0), sf = (df > 0) - (df < 0);
                // Starting one step beyond s1 leaves both ends out; for neighbours the first
                // square is already s2 and the set stays empty.
                for (int r = rankOf(s1) + sr, f = fileOf(s1) + sf; square(r, f) != s2; r += sr, f += sf)
                    want |= 1ull << square(r, f);
            }
            ASSERT_EQ(bitsBetweenMasks(s1, s2), want) << s1 << " " << s2;
            ASSERT_EQ(distanceBetween(s1, s2), std::max(std::abs(dr), std::abs(df)));
        }
    }
}

// Attack blocks lie one after another in square order and fill the arrays.
TEST(Geometry, SliderTableLayout) {
    testSetup();
    Bitboard *rook = RookAttacks, *bishop = BishopAttacks;
    for (int sq = 0; sq < 64; sq++) {
        ASSERT_EQ(RookTable[sq].offset, rook) << sq;
        ASSERT_EQ(BishopTable[sq].offset, bishop) << sq;
        // The shift keeps as many top bits as the mask has squares: a1 has 12, so shift 52 and
        // 4096 entries.
        ASSERT_EQ(RookTable[sq].shift, 64u - popcount(RookTable[sq].mask));
        ASSERT_EQ(BishopTable[sq].shift, 64u - popcount(BishopTable[sq].mask));
        ASSERT_EQ(RookTable[sq].magic, RookMagics[sq]);
        ASSERT_EQ(BishopTable[sq].magic, BishopMagics[sq]);
        rook += 1ull << popcount(RookTable[sq].mask);
        bishop += 1ull << popcount(BishopTable[sq].mask);
    }
    // Rook blocks add up to 4 * 4096 for the corners, 24 * 2048 for the other edge squares and 36
    // * 1024 inside, which is 102400.
    EXPECT_EQ(rook, RookAttacks + 102400);
    EXPECT_EQ(bishop, BishopAttacks + 5248);
}
